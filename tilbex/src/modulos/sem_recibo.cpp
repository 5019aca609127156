// The confirmation-type messages a module has not given its receipt for: see sem_recibo.h.
#include "sem_recibo.h"

#include <string.h>

#include <deque>
#include <mutex>
#include <vector>

#include "configuracao.h"
#include "guarda_rede.h"
#include "pdv_layout.h"

namespace {

struct SemRecibo {
  uint64_t numero;
  uint8_t digesto[PDV_TAM_DIGESTO];
  std::vector<uint8_t> mensagem;
};

struct RedeSemRecibo {
  std::mutex trava;
  std::deque<SemRecibo> mensagens;
};

RedeSemRecibo g_redes[TLX_NUM_REDES];
std::mutex g_numeracao;
uint64_t g_ultimo_numero = 0;

bool RedeValida(int32_t rede) { return rede >= 1 && rede < TLX_NUM_REDES; }

uint64_t ProximoNumero() {
  std::lock_guard<std::mutex> trava(g_numeracao);
  return ++g_ultimo_numero;
}

}  // namespace

extern "C" {

uint64_t GuardaAteRecibo(int32_t rede, const uint8_t *mensagem, int32_t tamanho) {
  if (!RedeValida(rede) || mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER) ||
      !PdvTipoComRecibo(mensagem[PDV_POS_TIPO_MSG]))
    return 0;
  SemRecibo novo;
  DigestoMsgPdv(mensagem, static_cast<uint32_t>(tamanho), novo.digesto);
  RedeSemRecibo &r = g_redes[rede];
  {
    std::lock_guard<std::mutex> trava(r.trava);
    for (const SemRecibo &m : r.mensagens)
      if (memcmp(m.digesto, novo.digesto, PDV_TAM_DIGESTO) == 0) return 0;
    if (r.mensagens.size() < SEM_RECIBO_LIMITE) {
      novo.numero = ProximoNumero();
      novo.mensagem.assign(mensagem, mensagem + tamanho);
      r.mensagens.push_back(std::move(novo));
      return r.mensagens.back().numero;
    }
  }
  AnotaConfirmacaoRede("sem recibo alem do limite", rede, mensagem, "");
  return 0;
}

void DesisteSemRecibo(int32_t rede, uint64_t numero) {
  if (!RedeValida(rede) || numero == 0) return;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  for (auto it = r.mensagens.begin(); it != r.mensagens.end(); ++it) {
    if (it->numero == numero) {
      r.mensagens.erase(it);
      return;
    }
  }
}

int RetiraComRecibo(int32_t rede, const uint8_t digesto[PDV_TAM_DIGESTO]) {
  if (!RedeValida(rede) || digesto == nullptr) return 0;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  for (auto it = r.mensagens.begin(); it != r.mensagens.end(); ++it) {
    if (memcmp(it->digesto, digesto, PDV_TAM_DIGESTO) == 0) {
      r.mensagens.erase(it);
      return 1;
    }
  }
  return 0;
}

int PassaSemReciboParaGuarda(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  std::deque<SemRecibo> pendentes;
  {
    std::lock_guard<std::mutex> trava(g_redes[rede].trava);
    pendentes.swap(g_redes[rede].mensagens);
  }
  // The store keeps each on disk (or tells the operator of one it could not keep) before the
  // next: the order written is the order they are written again.
  for (const SemRecibo &m : pendentes)
    GuardaMensagemRede(rede, m.mensagem.data(), static_cast<int32_t>(m.mensagem.size()));
  return static_cast<int>(pendentes.size());
}

int ContaSemRecibo(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  std::lock_guard<std::mutex> trava(g_redes[rede].trava);
  return static_cast<int>(g_redes[rede].mensagens.size());
}

void EsqueceSemRecibo(void) {
  for (RedeSemRecibo &r : g_redes) {
    std::lock_guard<std::mutex> trava(r.trava);
    r.mensagens.clear();
  }
}

}  // extern "C"
