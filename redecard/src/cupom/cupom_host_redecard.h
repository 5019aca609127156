// cupom_host_redecard: the receipt the host sends in bit 62 (kind 'F') made into print lines,
// with the company header, a second copy, the "002" lines of bit 47, the reduced ticket first
// when the company asks for it, and the small look-ups the receipts share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "contexto_resposta_redecard.h"

namespace redecard {

constexpr size_t TAM_SALDO_DISPONIVEL = 40;
constexpr size_t TAM_CODIGO_AUTORIZACAO_CUPOM = 9;  // "A:" and six characters
constexpr size_t TAM_NOME_PRODUTO_CUPOM = 21;
constexpr uint32_t MAX_TEXTO_CUPOM_COMPLETO = 2047;

// Bit 47 as [id, 3 characters][length, 3 digits][data]...: the data of the first sub-field of
// that id that lies whole in the field, into saida (cut at tamSaida - 1, terminated) and its
// length into *tamanhoSaida. 1 when found; 0 (empty output) otherwise or at a length that is
// not digits.
int ProcuraSubcampo47(const char *dados, size_t tamanho, const char *id, char *saida,
                      size_t tamSaida, size_t *tamanhoSaida);
constexpr size_t TAM_SEGMENTO_CUPOM = 128;  // room for a segment of the widest print (80)

// Copies up to the first '@' and at most 38 characters into saida (tamSaida bytes,
// terminated): the characters consumed (the '@' counted). Under L0503 at most the answer's
// column width is kept and the rest of the segment, up to its '@', is consumed unprinted.
size_t CopiaSegmento(const RespostaRedecard *resposta, const char *texto, size_t tamanho,
                     char *saida, size_t tamSaida);
// The data of sub-field "002" of bit 47 as '@'-separated lines, each through CopiaSegmento.
// Under L0503 only when bit 47 begins with sub-field "002" of a length above 0 that the field
// holds.
void ImprimeSubcampo002(RespostaRedecard *resposta);
// The text after the first '@' of bit 62 in pieces of the width.
void ImprimeTextoContinuacao(RespostaRedecard *resposta, uint32_t largura);
// The host's receipt text as print lines (place holders filled) and the trailer when anything
// was printed; the second copy leaves out the balance lines.
void FormataTextoCupomHost(RespostaRedecard *resposta, const char *texto, size_t tamanho,
                           int segundaCopia);
// The host receipt of an approved answer; the text begins with its kind character. Mode 1: a
// copy after a cut line. Under L0503 only a voucher sale is a voucher receipt, no balance is
// kept for the PDV and the "002" lines that close the receipt end with the trailer line.
void MontaCupomHost(RespostaRedecard *resposta, const char *texto, size_t tamanho, int modo);
// Bit 62 alone, or for transaction codes 71 and 72 with bit 63, both joined (at most 2047).
void MontaCupomHostCompleto(RespostaRedecard *resposta, const char *bit62, size_t tam62,
                            const char *bit63, size_t tam63, int modo);
// The available balance: sub-field "033" of bit 47, else the text of bit 62 from "SALDO DISP."
// to the next '@' (at most 39). `digitos` (or null) gets its digits without leading zeros ("0"
// when none). Both TAM_SALDO_DISPONIVEL bytes. 1 when there was a balance. Under L0503 only
// bit 62's text from "SALDO DISP" on, and `digitos` stays "0".
int ObtemSaldoDisponivel(const RespostaRedecard *resposta, char *saida, char *digitos);
// "A:" and the authorisation code of the log record, else the six characters after
// "AUTORIZACAO:" (one blank skipped) in bit 62, then stored in the log record.
void ObtemCodigoAutorizacao(RespostaRedecard *resposta, char *saida);
// The product label of the receipts (TAM_NOME_PRODUTO_CUPOM bytes).
void ObtemNomeProdutoCupom(const RespostaRedecard *resposta, char *saida);
// The reduced ticket into the second copy text; the first is current again afterwards.
void GeraTicketReduzido(RespostaRedecard *resposta, int32_t linhas);
// The reduced ticket into the current copy text. Under L0503 its first two lines are those of
// a card sale for every code and receipt kind 'G' gets no "002" lines.
void MontaTicketReduzido(RespostaRedecard *resposta, int32_t linhas);
// 1 when the company of the answer has the reduced ticket on.
int TicketReduzidoLigado(const RespostaRedecard *resposta);
// An amount field of up to 12 digits printed as currency ("0,00" for an empty or bad one).
void FormataValorCupom(const char *valor, size_t tamanho, char *saida, size_t tamSaida);

}  // namespace redecard
