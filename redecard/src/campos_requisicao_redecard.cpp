// campos_requisicao_redecard: numbered request fields (see the header).
#include "campos_requisicao_redecard.h"

#include <string.h>

#include "pdv_layout.h"

namespace redecard {

// Walks the NUL-ended strings after the header in place, and the copy routine builds on it. With
// the data "A", "", "B", field 2 is an empty string, not null, and field 4 is null.
const char *CampoRequisicao(const ContextoRedecard *ctx, int n) {
  const uint16_t tam = ctx->areas.tamRequisicao;
  if (n < 1 || tam <= PDV_TAM_HEADER) return nullptr;
  const char *p = reinterpret_cast<const char *>(ctx->areas.requisicao) + PDV_TAM_HEADER;
  const char *fim = reinterpret_cast<const char *>(ctx->areas.requisicao) + tam;
  for (int i = 1; p < fim; ++i) {
    const char *z = static_cast<const char *>(memchr(p, '\0', static_cast<size_t>(fim - p)));
    // A tail without its NUL is no field, so a returned pointer can be read as a string.
    if (z == nullptr) return nullptr;
    if (i == n) return p;
    p = z + 1;
  }
  return nullptr;
}

size_t CopiaCampoRequisicao(const ContextoRedecard *ctx, int n, char *saida, size_t tamanho) {
  if (tamanho == 0) return 0;
  saida[0] = '\0';
  const char *c = CampoRequisicao(ctx, n);
  if (c == nullptr) return 0;
  // Keeps one byte for the NUL: "ABCDE" into 4 bytes gives "ABC" and returns 3.
  const size_t t = strnlen(c, tamanho - 1);
  memcpy(saida, c, t);
  saida[t] = '\0';
  return t;
}

}  // namespace redecard
