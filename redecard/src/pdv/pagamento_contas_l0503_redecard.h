// pagamento_contas_l0503_redecard: the L0503 bill-payment service of transaction code 242: the
// sub-service dispatcher and its handlers. Bills are paid in cash (a "9200") or with a debit
// card (kind 64), a card payment is cancelled (kind 65), the service message goes out as kind
// 100 and a bill is validated without a host message (kind 104); the service list, the amount
// query and the bar-code query are answered at once. Each handler follows the parameter
// builders' contract: 1, or 0 with the refusal text (at most 40 characters) and its code.
#pragma once

#include "layout_redecard.h"

namespace redecard {
namespace l0503 {

// The request's data fields by their number (1 to kCamposConta - 1); "" where the request ends.
constexpr int kCamposConta = 17;
using CamposConta = const char *[kCamposConta];

// Code 242: field 2 is the sub-service (0, 16, 18, 32, 33, 50, 65, 70); any other is refused
// with "Trans. invalida" "S2".
int ObtemParamPagamentoContas(ContextoRedecard *ctx, char *texto, char *codigo);

// The sub-services; 0, 32 and 33 send their answer to the PDV themselves.
int ObtemParamServicosPagamento(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamPagamentoDinheiro(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamPagamentoDebito(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamConsultaValor(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamConsultaCodigoBarras(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamEstornoPagamento(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);
int ObtemParamValidaPagamento(ContextoRedecard *ctx, const CamposConta campos, char *texto, char *codigo);

}  // namespace l0503
}  // namespace redecard
