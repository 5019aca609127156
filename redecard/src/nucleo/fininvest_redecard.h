// fininvest_redecard: private-label cards of the Fininvest product arrive as credit sales and
// refunds; with the module switch ConverteCreditoEmFininvest on they become the host's
// private-label transactions (kinds 160, 162, 175) within the company's private-label limits,
// with the switch off they are refused.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// The outcome of a refused conversion: the text and the 2-character reply code.
struct RecusaFininvest {
  const char *texto;
  char codigoResposta[3];
};

// The module switch (read with the module configuration at start).
int LeConverteCreditoEmFininvest(const ContextoRedecard *ctx);
// 1 when the switch is on and the current issuer is private label.
int ConverteFininvestHabilitado(const ContextoRedecard *ctx);
// 1 when the company has no private-label maximum amount or the amount does not exceed it.
int ValorDentroLimiteFininvest(const ContextoRedecard *ctx);
// The parameter builders' last step: 1 go on (converted or untouched; *codigoTemplate is the
// template code to build), 0 refused (*recusa filled).
int TrataConversaoFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate, RecusaFininvest *recusa);
int ConverteCompraFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate, RecusaFininvest *recusa);
int ConverteCancelamentoFininvest(ContextoRedecard *ctx, uint8_t *codigoTemplate);

}  // namespace redecard
