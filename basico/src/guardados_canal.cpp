// guardados_canal: the frames a module's link keeps until their receipt (see guardados_canal.h).
#include "guardados_canal.h"

#include <new>

#include "qd_inifile.h"
#include "qd_status.h"
#include "raiz_produto.h"

namespace {

// Read as signed so that a negative setting is caught by the test below; cast straight to
// unsigned, -1 would become 4294967295. With padrao 1000, settings of 0 and -1 both give 1000.
uint32_t LeConfig(const char *chave, uint32_t padrao) {
  const int32_t valor = QD_InifileGetInt(GUARDADOS_CANAL_SECAO, chave, static_cast<int32_t>(padrao),
                                         PathRelativoRaiz(GUARDADOS_CANAL_ARQUIVO));
  return valor >= 1 ? static_cast<uint32_t>(valor) : padrao;
}

// A copy of a kept frame through one of the outbox's copies (`copia`: 1 copied, 0 none, -1 the
// buffer was short, the length in *tamanho): the buffer grows to fit and never shrinks, so that
// its owner wipes every byte it ever held.
template <typename Copia>
bool CopiaGuardado(std::vector<uint8_t> *bytes, uint32_t *tamanho, Copia copia) {
  // The first try learns the length, the second copies: with an empty buffer and a 300-byte frame,
  // copia answers -1 with *tamanho at 300, the buffer grows, and the next call returns 1. Both
  // callers hold the keep's lock across the two tries, so the frame cannot leave in between.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    const int r = copia(bytes->data(), static_cast<uint32_t>(bytes->size()), tamanho);
    if (r == 1) return true;
    if (r == 0) return false;
    try {
      bytes->resize(*tamanho);
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  return false;
}

}  // namespace

void LeConfigGuardadosCanal(uint32_t *limite, uint32_t *segundosReenvio) {
  *limite = LeConfig("LimiteGuardados", GUARDADOS_CANAL_LIMITE);
  *segundosReenvio = LeConfig("SegundosReenvioGuardados", GUARDADOS_CANAL_SEGUNDOS_REENVIO);
}

// Whatever an earlier outbox still held is dropped before the new one is made. If BM_SaidaCria
// gives null, the other functions answer as an empty keep does, except GuardaQuadroCanal, which
// returns BM_SAIDA_SEM_MEMORIA.
int32_t IniciaGuardadosCanal(GuardadosCanal *g, uint32_t limite, uint32_t segundosReenvio) {
  std::lock_guard<std::mutex> trava(g->trava);
  BM_SaidaDestroi(&g->saida);
  g->limite = limite;
  g->saida = BM_SaidaCria(limite, segundosReenvio * 1000u);
  return g->saida != nullptr ? 0 : QD_ENOMEM;
}

int GuardaQuadroCanal(GuardadosCanal *g, const void *frame, uint32_t tamanho, uint64_t *numero) {
  *numero = 0;
  // The digest is computed before the lock is taken, so that hashing a long frame does not hold up
  // the thread that takes receipts.
  uint8_t digesto[INTERCOM_TAM_DIGESTO];
  DigestoQuadro(frame, tamanho, digesto);
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida == nullptr) return BM_SAIDA_SEM_MEMORIA;
  return BM_SaidaGuarda(g->saida, digesto, frame, tamanho, numero);
}

void EsqueceGuardadoCanal(GuardadosCanal *g, uint64_t numero) {
  // 0 is what GuardaQuadroCanal leaves in *numero when nothing was kept, so a writer can pass it
  // here untested.
  if (numero == 0) return;
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida != nullptr) BM_SaidaEsquece(g->saida, numero);
}

uint32_t RecibosGuardadosCanal(GuardadosCanal *g, const uint8_t *digestos, uint32_t n) {
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida == nullptr) return 0;
  uint32_t removidos = 0;
  // digestos must hold n * INTERCOM_TAM_DIGESTO bytes: digest i starts at i times that size.
  for (uint32_t i = 0; i < n; ++i)
    removidos +=
        static_cast<uint32_t>(BM_SaidaRecibo(g->saida, digestos + i * INTERCOM_TAM_DIGESTO));
  return removidos;
}

bool ProximoGuardadoCanal(GuardadosCanal *g, uint64_t desde, uint64_t ate,
                          std::vector<uint8_t> *bytes, uint32_t *tamanho, uint64_t *numero) {
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida == nullptr) return false;
  return CopiaGuardado(bytes, tamanho, [&](void *buffer, uint32_t capacidade, uint32_t *n) {
    return BM_SaidaProxima(g->saida, desde, ate, buffer, capacidade, n, numero);
  });
}

bool VencidoGuardadoCanal(GuardadosCanal *g, std::vector<uint8_t> *bytes, uint32_t *tamanho,
                          uint64_t *numero) {
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida == nullptr) return false;
  return CopiaGuardado(bytes, tamanho, [&](void *buffer, uint32_t capacidade, uint32_t *n) {
    return BM_SaidaVencida(g->saida, buffer, capacidade, n, numero);
  });
}

void EntregueGuardadoCanal(GuardadosCanal *g, uint64_t numero) {
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida != nullptr) BM_SaidaEntregue(g->saida, numero);
}

// VencidoGuardadoCanal has already counted the frame as written, so without this call a failed
// write would leave it waiting a whole period.
void VenceGuardadoCanal(GuardadosCanal *g, uint64_t numero) {
  std::lock_guard<std::mutex> trava(g->trava);
  if (g->saida != nullptr) BM_SaidaVence(g->saida, numero);
}

// Without an outbox the answer is -1, none will fall due; 0 would tell the caller that a frame is
// due now.
int64_t ProximoVencimentoGuardadosCanal(GuardadosCanal *g) {
  std::lock_guard<std::mutex> trava(g->trava);
  return g->saida != nullptr ? BM_SaidaProximoVencimento(g->saida) : -1;
}

uint64_t UltimoGuardadoCanal(GuardadosCanal *g) {
  std::lock_guard<std::mutex> trava(g->trava);
  return g->saida != nullptr ? BM_SaidaUltimo(g->saida) : 0;
}

uint32_t QuantidadeGuardadosCanal(GuardadosCanal *g) {
  std::lock_guard<std::mutex> trava(g->trava);
  return g->saida != nullptr ? BM_SaidaQuantidade(g->saida) : 0;
}
