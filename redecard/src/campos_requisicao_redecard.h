// campos_requisicao_redecard: the numbered data fields of the request in the module's request
// area, as the BIN queries, the fleet routines and the reprint read them.
#pragma once

#include <stddef.h>

#include "layout_redecard.h"

namespace redecard {

// The n-th NUL-ended data field of the request (from 1), never past the request's length;
// null when the request has fewer fields.
const char *CampoRequisicao(const ContextoRedecard *ctx, int n);
// The field copied into saida (tamanho bytes, terminated, cut); "" when absent. Its length.
size_t CopiaCampoRequisicao(const ContextoRedecard *ctx, int n, char *saida, size_t tamanho);

}  // namespace redecard
