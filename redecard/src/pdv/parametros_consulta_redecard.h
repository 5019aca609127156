// parametros_consulta_redecard: the parameter builders of the queries: the AVS query (code 22)
// and the 9080 request (code 109). 1, or 0 with the refusal text and its 2-character code.
#pragma once

#include "layout_redecard.h"

namespace redecard {

int ObtemParamConsultaAvs(ContextoRedecard *ctx, char *texto, char *codigo);
int ObtemParamTrn9080(ContextoRedecard *ctx, char *texto, char *codigo);

}  // namespace redecard
