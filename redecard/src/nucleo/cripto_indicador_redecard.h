// cripto_indicador_redecard: how the card data of a request travel, told to the host by the
// 2-character indicator inside bit 48 ("0N" clear, "S3", "S5", "S6", "S7", "S8", "SP"), chosen
// from the request's "TCRIP:" data or from the company's key flags, and the rule that refuses a
// typed card when the company demands enciphered card data it cannot have. Nothing is
// enciphered here.
#pragma once

#include "areas_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// The kind '6' (card number enciphered) exists only where the layout has it
// (`temCartaoCifradoSeis`); elsewhere a '6' is read as any other unknown character.
// The encryption kind of the request: '0', '1', '2', '4' or '6'.
char RetornaTipoCriptografia(const LayoutRedecard *layout, const DadosTrnPdv *dados);
// The card flag of the request: '0', '1', '2' or '6'.
char RetornaFlagCartaoCriptografado(const LayoutRedecard *layout, const DadosTrnPdv *dados);
// The indicator of a kind and a card flag into saida (2 characters and NUL).
void RetornaStringCripto(const LayoutRedecard *layout, char tipo, char flagCartao, char saida[3]);
// The indicator of the request's "TCRIP:" data.
void ObtemStringCriptoTransacao(const LayoutRedecard *layout, const DadosTrnPdv *dados, char saida[3]);
// The indicator of the company's marked keys (reversals): "0N" without a company.
void ObtemStringCriptoEmpresa(const EmpresaRedecard *empresa, char saida[3]);
// 1 when a card number may be sent: the terminal record does not demand enciphered card data
// (T[52] not '1'), or the company has a data key and either the request carries the enciphered
// card number or the company's typed-card terminal is not "PDV".
int CartaoPodeSerEnviado(const EmpresaRedecard *empresa, const DadosTrnPdv *dados);

}  // namespace redecard
