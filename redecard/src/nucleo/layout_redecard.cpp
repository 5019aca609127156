// layout_redecard: the module context (see layout_redecard.h).
#include "layout_redecard.h"

#include "qd_mem.h"
#include "tabempresa.h"

namespace redecard {

ContextoRedecard *CriaContextoRedecard(const LayoutRedecard *layout) {
  if (layout == nullptr) return nullptr;
  // Zeroed memory already means no current company, range or issuer; only fields that need another
  // value are set below.
  auto *ctx = static_cast<ContextoRedecard *>(QD_MemMallocZero(sizeof(ContextoRedecard)));
  if (ctx == nullptr) return nullptr;
  ctx->layout = layout;
  // Zero would read as a valid link index.
  ctx->linkDriver = -1;
  ctx->empresas = static_cast<EmpresaRedecard *>(
      InicializaTabEmpresas(&ctx->numEmpresas, &ctx->capEmpresas, sizeof(EmpresaRedecard)));
  QD_RandomSeed(&ctx->aleatorio, QD_RandomSeedValue());
  return ctx;
}

void DestroiContextoRedecard(ContextoRedecard **contexto) {
  if (contexto == nullptr || *contexto == nullptr) return;
  ContextoRedecard *ctx = *contexto;
  if (ctx->empresas != nullptr) {
    // Each company's own tables go first, while the array holding them still exists.
    for (int i = 0; i < ctx->numEmpresas; ++i) LiberaEmpresa(&ctx->empresas[i]);
    QD_MemFree(ctx->empresas);
  }
  // The context still holds the last request's transaction data, so it is wiped before release.
  QD_MemWipe(ctx, sizeof *ctx);
  QD_MemFree(ctx);
  *contexto = nullptr;
}

}  // namespace redecard
