// filas_limitadas: bounded-queue shortcuts (see filas_limitadas.h).
#include "filas_limitadas.h"

#include "vinculo_tracebasico.h"

// Passes each call straight to the support library's bounded queue and returns its status
// unchanged. No state is kept and no argument is checked here, so the queue's own rules apply.
VINCULA_TRACEBASICO;

extern "C" QD_STATUS FilaCria(BM_Queue_st **fila, uint32_t tamItem, uint32_t capacidade,
                              uint32_t flags) {
  return BM_QueueCria(fila, tamItem, capacidade, flags);
}
extern "C" QD_STATUS FilaRedimensiona(BM_Queue_st **fila, uint32_t capacidade) {
  return BM_QueueRedimensiona(fila, capacidade);
}
// The fixed 0 is the one argument these shortcuts choose for the caller.
extern "C" QD_STATUS FilaFecha(BM_Queue_st **fila) { return BM_QueueFecha(fila, 0); }
extern "C" QD_STATUS FilaDestroi(BM_Queue_st **fila) { return BM_QueueDestroi(fila); }
extern "C" QD_STATUS FilaInsere(BM_Queue_st **fila, const void *item, int32_t ms) {
  return BM_QueueInsere(fila, item, ms);
}
extern "C" QD_STATUS FilaRetira(BM_Queue_st **fila, void *item, int32_t ms) {
  return BM_QueueRetira(fila, item, ms);
}
