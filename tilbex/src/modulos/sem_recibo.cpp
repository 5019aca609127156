// The confirmation-type messages a module has not given its receipt for: see sem_recibo.h.
#include "sem_recibo.h"

#include <stdio.h>

#include <mutex>
#include <vector>

#include "bm_saida.h"
#include "configuracao.h"
#include "console.h"
#include "guarda_rede.h"
#include "pdv_layout.h"
#include "qd_relogio.h"

static_assert(PDV_TAM_DIGESTO == BM_SAIDA_DIGESTO, "a receipt's digest names a kept message");

namespace {

struct RedeSemRecibo {
  std::mutex trava;
  BM_Saida *saida = nullptr;  // made at the network's first keep
  HQUEUE leitura = nullptr;   // the reply queue of the thread that writes the due ones again
  uint64_t adiamento_ms = 0;  // a tenth of the period: the next look after a queue without room
  uint64_t adiada_ate = 0;    // no look before this time (ms), after a queue without room
};

RedeSemRecibo g_redes[TLX_NUM_REDES];

bool RedeValida(int32_t rede) { return rede >= 1 && rede < TLX_NUM_REDES; }

// The network's outbox with the settings of now, made when it has none. Caller holds its lock.
BM_Saida *Saida(RedeSemRecibo &r) {
  if (r.saida == nullptr) {
    const ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
    const uint32_t limite = c.limite_sem_recibo > 0 ? static_cast<uint32_t>(c.limite_sem_recibo)
                                                    : TLX_LIMITE_SEM_RECIBO;
    const uint64_t segundos = c.segundos_reenvio_sem_recibo > 0
                                  ? static_cast<uint64_t>(c.segundos_reenvio_sem_recibo)
                                  : TLX_SEGUNDOS_REENVIO_SEM_RECIBO;
    const uint64_t periodo = segundos * 1000u;
    r.saida = BM_SaidaCria(limite, periodo > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(periodo));
    r.adiamento_ms = periodo / TLX_FRACAO_ADIAMENTO_SEM_RECIBO;
  }
  return r.saida;
}

void Acorda(RedeSemRecibo &r) {
  if (r.leitura != nullptr) AcordaQueue(r.leitura);
}

// Milliseconds from now until `quando` (ms of the process clock), 0 once it has passed.
int64_t MsAte(uint64_t quando) {
  const uint64_t agora = QD_RelogioMilissegundos();
  return quando > agora ? static_cast<int64_t>(quando - agora) : 0;
}

}  // namespace

extern "C" {

uint64_t GuardaAteRecibo(int32_t rede, const uint8_t *mensagem, int32_t tamanho) {
  if (!RedeValida(rede) || mensagem == nullptr || tamanho < static_cast<int32_t>(PDV_TAM_HEADER) ||
      !PdvTipoComRecibo(mensagem[PDV_POS_TIPO_MSG]))
    return 0;
  uint8_t digesto[PDV_TAM_DIGESTO];
  DigestoMsgPdv(mensagem, static_cast<uint32_t>(tamanho), digesto);
  RedeSemRecibo &r = g_redes[rede];
  uint64_t numero = 0;
  int guardou = BM_SAIDA_SEM_MEMORIA;
  {
    std::lock_guard<std::mutex> trava(r.trava);
    BM_Saida *s = Saida(r);
    if (s != nullptr) {
      const bool vazia = BM_SaidaQuantidade(s) == 0;
      guardou = BM_SaidaGuarda(s, digesto, mensagem, static_cast<uint32_t>(tamanho), &numero);
      // Its reader may be waiting with no due time at all: it now has one.
      if (numero != 0 && vazia) Acorda(r);
    }
  }
  if (guardou == BM_SAIDA_ENCHEU) {
    AnotaConfirmacaoRede("sem recibo alem do limite", rede, mensagem, "");
  } else if (guardou == BM_SAIDA_SEM_MEMORIA && TraceConsoleTilbex()) {
    printf("Confirmacao sem recibo nao guardada (sem memoria) [%d]\n", rede);
    fflush(stdout);
  }
  return numero;
}

int DesisteSemRecibo(int32_t rede, uint64_t numero) {
  if (!RedeValida(rede) || numero == 0) return 0;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  if (r.saida == nullptr) return 0;
  const uint32_t antes = BM_SaidaQuantidade(r.saida);
  BM_SaidaEsquece(r.saida, numero);
  return BM_SaidaQuantidade(r.saida) < antes ? 1 : 0;
}

int RetiraComRecibo(int32_t rede, const uint8_t digesto[PDV_TAM_DIGESTO]) {
  if (!RedeValida(rede) || digesto == nullptr) return 0;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  return r.saida != nullptr ? BM_SaidaRecibo(r.saida, digesto) : 0;
}

int PassaSemReciboParaGuarda(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  std::vector<std::vector<uint8_t>> pendentes;
  {
    RedeSemRecibo &r = g_redes[rede];
    std::lock_guard<std::mutex> trava(r.trava);
    std::vector<uint8_t> m(PDV_TAM_HEADER + 0xFFFFu);
    uint32_t n = 0;
    int lida = 0;
    while (r.saida != nullptr &&
           (lida = BM_SaidaRetiraPrimeira(r.saida, m.data(), static_cast<uint32_t>(m.size()), &n)) != 0) {
      if (lida < 0) {
        m.resize(n);
        continue;
      }
      pendentes.emplace_back(m.begin(), m.begin() + n);
    }
  }
  // Outside the keep's lock: the store's delivery writes with the store's lock held and keeps
  // what it writes here. The store keeps each on disk before the next: the order written is
  // the order they are written again.
  int guardadas = 0;
  std::vector<const std::vector<uint8_t> *> recusadas;
  for (const std::vector<uint8_t> &m : pendentes) {
    if (GuardaMensagemRedeOuMantem(rede, m.data(), static_cast<int32_t>(m.size())) == 0)
      ++guardadas;
    else
      recusadas.push_back(&m);
  }
  // What the store could not take (a full disk) stays here, in order: it is written again to
  // the module that comes back once its period passes, and goes to the store at the next end.
  for (const std::vector<uint8_t> *m : recusadas)
    GuardaAteRecibo(rede, m->data(), static_cast<int32_t>(m->size()));
  return guardadas;
}

int64_t ProximoVencimentoSemRecibo(int32_t rede) {
  if (!RedeValida(rede)) return -1;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  if (r.saida == nullptr) return -1;
  const int64_t vence = BM_SaidaProximoVencimento(r.saida);
  const int64_t adiada = MsAte(r.adiada_ate);
  return vence >= 0 && adiada > vence ? adiada : vence;
}

int VencidaSemRecibo(int32_t rede, uint8_t *buffer, uint32_t capacidade, uint32_t *tamanho,
                     uint64_t *numero) {
  if (!RedeValida(rede) || tamanho == nullptr || numero == nullptr) return 0;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  if (r.saida == nullptr || MsAte(r.adiada_ate) > 0) return 0;
  return BM_SaidaVencida(r.saida, buffer, capacidade, tamanho, numero);
}

void AdiaSemRecibo(int32_t rede, uint64_t numero) {
  if (!RedeValida(rede)) return;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  if (r.saida == nullptr) return;
  BM_SaidaVence(r.saida, numero);
  r.adiada_ate = QD_RelogioMilissegundos() + r.adiamento_ms;
}

void DefineLeitorSemRecibo(int32_t rede, HQUEUE leitura) {
  if (!RedeValida(rede)) return;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  r.leitura = leitura;
}

void AcordaLeitorSemRecibo(int32_t rede) {
  if (!RedeValida(rede)) return;
  RedeSemRecibo &r = g_redes[rede];
  // Under the lock: a reader being let go (DefineLeitorSemRecibo) is not rung after.
  std::lock_guard<std::mutex> trava(r.trava);
  Acorda(r);
}

int ContaSemRecibo(int32_t rede) {
  if (!RedeValida(rede)) return 0;
  RedeSemRecibo &r = g_redes[rede];
  std::lock_guard<std::mutex> trava(r.trava);
  return r.saida != nullptr ? static_cast<int>(BM_SaidaQuantidade(r.saida)) : 0;
}

void EsqueceSemRecibo(void) {
  for (RedeSemRecibo &r : g_redes) {
    std::lock_guard<std::mutex> trava(r.trava);
    BM_SaidaDestroi(&r.saida);
    r.leitura = nullptr;
    r.adiada_ate = 0;
  }
}

}  // extern "C"
