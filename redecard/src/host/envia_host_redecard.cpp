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

EnviaMsgHostFn g_enviaMsgHostRedecard = envia_msg_host;

// Stored as 0 or 1, whatever nonzero value is passed.
void DefineSubRedeRedecard(int habilitada) { g_subRede = habilitada != 0; }
int SubRedeRedecard() { return g_subRede.load(); }

void EnviaMsgHostRedecard(const char *codigoRede, int semResposta, const char *id,
                          const void *mensagem, uint16_t tamanho) {
  uint8_t tipo = semResposta ? 1 : 0;
  // In sub-network mode the caller's id is discarded. An awaited answer with network code "999"
  // leaves as type 5, id "00000002"; a null code takes "00000001".
  if (g_subRede) {
    tipo = semResposta ? 6 : 5;
    id = codigoRede != nullptr && strncmp(codigoRede, "999", 3) == 0 ? "00000002" : "00000001";
  }
  g_enviaMsgHostRedecard(tipo, id, mensagem, tamanho);
}

void envia_host(ContextoRedecard *ctx, const char *codigoRede, int semResposta, const char *id,
                const void *mensagem, uint16_t tamanho) {
  EnviaMsgHostRedecard(codigoRede, semResposta, id, mensagem, tamanho);
  // Wiped only after the send, so codigoRede, id and mensagem may point into this data.
  QD_MemWipe(&ctx->dados, sizeof ctx->dados);
}

}  // namespace redecard
