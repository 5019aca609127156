// leitor_campos_redecard: the request's fields in order (see the header).
#include "leitor_campos_redecard.h"

#include <string.h>

#include "pdv_layout.h"

namespace redecard {

void IniciaLeitorCampos(const ContextoRedecard *ctx, LeitorCampos *leitor) {
  const char *base = reinterpret_cast<const char *>(ctx->areas.requisicao);
  const HeaderPdv *h = reinterpret_cast<const HeaderPdv *>(base);
  size_t fim = PDV_TAM_HEADER;
  if (ctx->areas.tamRequisicao > PDV_TAM_HEADER) {
    fim = PDV_TAM_HEADER + PdvTamDados(h);
    if (fim > ctx->areas.tamRequisicao) fim = ctx->areas.tamRequisicao;
  }
  leitor->proximo = base + PDV_TAM_HEADER;
  leitor->fim = base + fim;
}

const char *ProximoCampo(LeitorCampos *leitor) {
  if (leitor->proximo == nullptr || leitor->proximo >= leitor->fim) {
    leitor->proximo = nullptr;
    return "";
  }
  const char *campo = leitor->proximo;
  const void *z = memchr(campo, '\0', static_cast<size_t>(leitor->fim - campo));
  // A last field without its NUL is not a field: the request ends before it.
  if (z == nullptr) {
    leitor->proximo = nullptr;
    return "";
  }
  leitor->proximo = static_cast<const char *>(z) + 1;
  return campo;
}

const char *PosicaoLeitor(const LeitorCampos *leitor) {
  return leitor->proximo != nullptr && leitor->proximo < leitor->fim ? leitor->proximo : nullptr;
}

}  // namespace redecard
