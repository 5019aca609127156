// parametros_estorno_redecard: the parameter builders of the refunds and reversals: credit
// refunds by document (54, 55) and by NSU (58), the debit refund (35), the reversal of a
// pre-authorisation and the cancellation of its confirmation (18 types '2' and '4') and the
// private-label refund (240 type '5'). Each finds the referenced transaction in the company's
// log (into the module's referenced-record buffers), checks that it may be cancelled and carries
// its identifiers into the new log record. 1, or 0 with the refusal text and its 2-character
// code; the bill-payment switch is 1 when a bill-payment refund calls the builder.
#pragma once

#include "layout_redecard.h"
#include "passos_parametro_redecard.h"

namespace redecard {

int ObtemParamCancelamentoCredito(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCancelamentoCreditoTarja(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCancelamentoCreditoNsu(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCancelamentoDebito(ContextoRedecard *ctx, char *texto, char *codigo);
// The bill-payment refunds' entries: the request fields from the reader's position on.
int CancelamentoCreditoConta(ContextoRedecard *ctx, int tarja, LeitorCampos *leitor,
                             char *texto, char *codigo);
int CancelamentoDebitoConta(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto,
                            char *codigo);
int ObtemParamEstornoPreAutorizacao(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamEstornoConfirmacaoPre(ContextoRedecard *ctx, char *texto, char *codigo);
// The private-label refund on the fields after the operation type.
int ObtemParamEstornoPrivate(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto,
                             char *codigo);

// The referenced transaction of a document (1 to 9 characters, zero-filled to 9) and a date
// "DDMM" (today's when empty or longer than 4), that day then the one before, of the current
// company: 1 with the module's referenced buffers filled; 0 with "DOC inexistente" "S3" when
// not found or found for another company.
int ProcuraReferenciada(ContextoRedecard *ctx, const char *documento, const char *ddmm, char *texto,
                        char *codigo);

// The referenced transaction found may be cancelled: state 2, 4, 132 or 135, else "DOC
// inexistente" "S4"; approved ("00"), else "Trn orig. negada" "S4".
int ReferenciadaCancelavel(ContextoRedecard *ctx, char *texto, char *codigo);

// Whether the card number matches the referenced record's (its masked digits match any), in
// its first `primeiros` characters only when not 0.
bool MesmoCartao(ContextoRedecard *ctx, const char *numero, size_t primeiros);

}  // namespace redecard
