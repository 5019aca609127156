// reenvio_canal: the link's kept frames written again (see reenvio_canal.h).
#include "reenvio_canal.h"

#include "qd_mem.h"

void ReenviaTodosCanal(ReenvioCanal *r, GuardadosCanal *g) {
  r->proximo = 1;
  r->ate = UltimoGuardadoCanal(g);
}

bool ReenvioTodosPendente(const ReenvioCanal *r) { return r->proximo <= r->ate; }

int ReenviaCanal(ReenvioCanal *r, GuardadosCanal *g, EscritaReenvio escreve, void *contexto) {
  const bool todos = ReenvioTodosPendente(r);
  uint64_t numero = 0;
  uint32_t tamanho = 0;
  if (todos) {
    if (!ProximoGuardadoCanal(g, r->proximo, r->ate, &r->bytes, &tamanho, &numero)) {
      r->ate = 0;
      return REENVIO_NADA;
    }
  } else if (!VencidoGuardadoCanal(g, &r->bytes, &tamanho, &numero)) {
    return REENVIO_NADA;
  }
  const QD_STATUS st = escreve(contexto, r->bytes.data(), tamanho, todos ? 0 : 1);
  QD_MemWipe(r->bytes.data(), r->bytes.size());
  if (st == 0) {
    EntregueGuardadoCanal(g, numero);
    if (todos) r->proximo = numero + 1;
    return REENVIO_ESCRITO;
  }
  // A due frame the driver's queue could not take now waits for its next period, or for the
  // driver's return, which sends everything again.
  if (st == QD_ENOTCONN) return REENVIO_NADA;
  if (!todos) VenceGuardadoCanal(g, numero);
  return st == QD_ECONNREFUSED ? REENVIO_FIM_LEITOR : REENVIO_FALHOU;
}
