// modulo_fuzz: the module link of the targets that wrap envia_msg_morvo and the dispatcher's
// write made outside the slot table, EnviaMsgMorvoForaDaTabela (not a target itself; linked
// into every fuzz program and the corpus replay, which wrap them once for all).
//
// A recorder instead of the module queues: every message handed to a module must lie within
// its buffer, name a network of the table and never begin FF FF (a module's queue would read
// that as the start of a fragment). The whole buffer is read, so a capacity larger than the
// block is caught, and the message is counted (FuzzEncaminhados).
#include <stdint.h>

#include "configuracao.h"
#include "fuzz_util.h"
#include "reg_pdv.h"
#include "tab_pdvs.h"

namespace {

int g_encaminhados = 0;

void Confere(bool condicao) {
  if (!condicao) __builtin_trap();
}

}  // namespace

namespace fuzz_util {

int FuzzEncaminhados() { return g_encaminhados; }
void FuzzZeraEncaminhados() { g_encaminhados = 0; }

}  // namespace fuzz_util

extern "C" int __wrap_envia_msg_morvo(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                                      int32_t capacidade, RegPdv *pdv, int sem_reconexao) {
  (void)pdv;
  (void)sem_reconexao;
  Confere(rede > 0 && rede < TLX_NUM_REDES);
  Confere(mensagem != nullptr && tamanho > 0 && tamanho <= capacidade);
  Confere(!(tamanho >= 2 && mensagem[0] == 0xFF && mensagem[1] == 0xFF));
  volatile uint8_t soma = 0;
  for (int32_t i = 0; i < capacidade; ++i) soma = static_cast<uint8_t>(soma + mensagem[i]);
  ++g_encaminhados;
  return 1;
}

// The dispatcher's write of a PDV's request, called holding the slot-table semaphore: recorded
// as above, and the semaphore let go as the real one does.
extern "C" int __wrap_EnviaMsgMorvoForaDaTabela(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                                                int32_t capacidade, RegPdv *pdv) {
  const int r = __wrap_envia_msg_morvo(rede, mensagem, tamanho, capacidade, pdv, 0);
  LiberaSemaforoTabPdvs();
  return r;
}
