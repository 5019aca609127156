// parametros_preautorizacao_redecard: the parameter builders of the pre-authorisations (codes
// 16, 17 and 18 with its types '0', '3' and '5'; types '2' and '4' are refunds) and of code 63.
// 1, or 0 with the refusal text and its 2-character code.
#pragma once

#include "layout_redecard.h"

namespace redecard {

int ObtemParmPreAutorizacao(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamPreAutorizacaoDigitada(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParmPreAutorizacaoTipo(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamTrn63(ContextoRedecard *ctx, char *texto, char *codigo);

}  // namespace redecard
