// cupom_redecard: the print buffer of the receipts and how a line becomes print items.
//
// Every receipt line goes through InsereLinhaCupom: bilingual rewrite when the company asks for
// it, trailing blanks cut (an empty line prints one blank), a line longer than 38 characters in
// items of 38, every item cut at the column width (L0503: a line of 40 or more broken at its
// first blank, items never cut), and the last item copied after an '@' into the current copy
// text (the reprint store keeps the copy texts). A line that does not fit the
// 4000-byte buffer is dropped with "Overflow Buffer de Impressao" and the receipt goes on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "contexto_resposta_redecard.h"

namespace redecard {

constexpr size_t TAM_LINHA_BILINGUE = 100;
constexpr uint32_t COLUNAS_CUPOM_20 = 20;
constexpr uint32_t COLUNAS_CUPOM_40 = 40;

// Empties the print buffer and both copy texts; the first copy text becomes current.
void EsvaziaCupom(RespostaRedecard *resposta);
void InsereLinhaCupom(RespostaRedecard *resposta, const char *texto, size_t tamanho);
// InsereLinhaCupom of a NUL-terminated text.
void InsereTextoCupom(RespostaRedecard *resposta, const char *texto);
// Adds the copy separator [1]['/'] unless the buffer holds 3999 bytes or more (overflow).
void InsereSeparadorCupom(RespostaRedecard *resposta);
// The line as the company prints it (bilingual rewrite when ModoBilingue is on) into saida of
// `tamSaida` bytes, terminated; its length.
size_t TraduzLinhaCupomBilingue(const RespostaRedecard *resposta, const char *texto,
                                size_t tamanho, char *saida, size_t tamSaida);
// The company's column width: the 8 hexadecimal characters at byte 18 of its configuration
// record read lowest byte first, bits 9-16, at most `maximo` (the layout's: 38 or 41); 38
// without a record or with a zero or unreadable width.
uint32_t ColunasCupomEmpresa(const EmpresaRedecard *empresa,
                             uint32_t maximo = COLUNAS_CUPOM_PADRAO);
// The width of the answer's company under the answer's layout limit.
uint32_t ColunasCupomResposta(const RespostaRedecard *resposta);
// The company's header lines, each cut at the width (20 or 40), and one empty line after them
// when there was at least one.
void ImprimeCabecalhoEstabelecimento(RespostaRedecard *resposta, uint32_t largura);
// The text (blanks trimmed at both ends, at most 38) centred in 38 characters into saida (39
// bytes, terminated); the left margin.
size_t CentralizaTexto(char *saida, const char *texto);
// 1 when the company of the answer prints bilingual receipts.
int CupomBilingue(const RespostaRedecard *resposta);

}  // namespace redecard
