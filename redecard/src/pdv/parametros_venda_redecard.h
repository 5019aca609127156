// parametros_venda_redecard: the parameter builders of the credit sales: the swiped sale
// (code 48), the typed sale (50) and the sale by plan type (56). Each reads the request's data
// fields, checks them against the company's tables and fills the transaction data and the new
// log record for the host message; 1, or 0 with the refusal text and its 2-character code.
#pragma once

#include "layout_redecard.h"
#include "passos_parametro_redecard.h"

namespace redecard {

int ObtemParamCreditoVista(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCreditoDigitado(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamCreditoParcelado(ContextoRedecard *ctx, char *texto, char *codigo);
// The sale by plan type on the request fields from the reader's position on (a bill paid by
// credit).
int CreditoParceladoCampos(ContextoRedecard *ctx, LeitorCampos *leitor, char *texto, char *codigo);

// The transaction kind and processing code of a sale by plan type: 1 for a known plan ('1',
// '2', '3', '4', '6', '7'), else 0.
int CodigoTrnPorPlano(char plano, int parcelas, int digitado, uint8_t *codigoTrn,
                      const char **processamento);

}  // namespace redecard
