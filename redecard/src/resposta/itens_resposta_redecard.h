// itens_resposta_redecard: the PDV reply of a host answer, built from the answered
// transaction's log record (the request is no longer there) in the answer's own reply buffer.
//
// Each builder writes at a position and returns the new one; the header's data length follows
// every item. A short item holds at most 254 characters: longer display texts are cut there.
// The print items are taken whole, up to the room that keeps the result block 'H', 'Z' and the
// chip record sure to fit after them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "analise_resposta_redecard.h"

namespace redecard {

constexpr uint32_t RESERVA_ITENS_FINAIS = 2048;

// Header from the log record, 'D', the optional 'e' and the print items: the position after
// them. An approval with a referral text becomes the referral "77" ("77 Refaca Trans.").
uint32_t MontaRespostaPdvHost(AnaliseRespostaRedecard *a);
// Header from the log record with the result and transaction code, and one 'D' with the text:
// the position after it.
uint32_t MontaRespostaTextoHost(AnaliseRespostaRedecard *a, uint8_t resultado, uint8_t codigoTrn,
                                const char *texto);
// The "wait" reply of a table load going on: result 0, code 15, 'D' "Aguarde..." (42 bytes).
constexpr uint8_t CODIGO_RESPOSTA_AGUARDE = 15;
constexpr char TEXTO_AGUARDE[] = "Aguarde...";
uint32_t MontaRespostaAguarde(AnaliseRespostaRedecard *a);
// Result block 'H' of the transaction: bit 127 of the answer as host NSU.
uint32_t MontaCampoHTransacao(AnaliseRespostaRedecard *a, uint32_t posicao);
// 'Z' when the answer approves, is a chip answer with tag 91, or a refused withdrawal whose
// purchase the terminal record approves; otherwise nothing.
uint32_t MontaCampoZ(AnaliseRespostaRedecard *a, uint32_t posicao);
// 'Q': "010" and the log record's amount in 12 digits.
uint32_t MontaCampoQ(AnaliseRespostaRedecard *a, uint32_t posicao);
// 'A' of a pre-authorisation approval: pre-authorisation data, authorisation code, host NSU.
uint32_t MontaCampoAPre(AnaliseRespostaRedecard *a, uint32_t posicao);
// The long record ['0'][text] of the print text of bit 62 kind 'S'.
uint32_t MontaCampoXTexto(AnaliseRespostaRedecard *a, uint32_t posicao);
// A short item [n + 1][type][text], cut at 254 characters; nothing when it does not fit.
uint32_t AcrescentaItemResposta(AnaliseRespostaRedecard *a, uint32_t posicao, char tipo,
                                const char *texto, size_t tamanho);
// The chip items of the answer: with bit 55's tag 91, "R11" with the chip data for a chip
// transaction (whose request data, when at hand, name application version "106" or above),
// else "03"/"04"; without it, an "R11" without data for a chip transaction. Kind and code are
// the handler's.
uint32_t MontaItensChip(AnaliseRespostaRedecard *a, uint32_t posicao, char tipo,
                        const char *codigo);
// 1 when bit 55 of the answer holds tag 91.
int TemTagEmv91(const AnaliseRespostaRedecard *a);
// Sets the header's data length for a reply ending at `posicao`.
void FechaRespostaPdvHost(AnaliseRespostaRedecard *a, uint32_t posicao);

}  // namespace redecard
