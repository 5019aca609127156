// envia_host_redecard: sending to the host (see the header).
#include "envia_host_redecard.h"

#include <string.h>

#include <atomic>

#include "intercom.h"
#include "qd_mem.h"

namespace redecard {

namespace {
std::atomic<int> g_subRede{0};
}  // namespace

void DefineSubRedeRedecard(int habilitada) { g_subRede = habilitada != 0; }
int SubRedeRedecard() { return g_subRede.load(); }

void envia_host(ContextoRedecard *ctx, const char *codigoRede, int semResposta, const char *id,
                const void *mensagem, uint16_t tamanho) {
  uint8_t tipo = semResposta ? 1 : 0;
  // In sub-network mode the caller's id is replaced: a network code starting with "999" goes to
  // "00000002", any other or a null one to "00000001".
  if (g_subRede) {
    tipo = semResposta ? 6 : 5;
    id = codigoRede != nullptr && strncmp(codigoRede, "999", 3) == 0 ? "00000002" : "00000001";
  }
  envia_msg_host(tipo, id, mensagem, tamanho);
  // The request data is gone after each send, so callers must take what they need from it
  // beforehand.
  QD_MemWipe(&ctx->dados, sizeof ctx->dados);
}

}  // namespace redecard
