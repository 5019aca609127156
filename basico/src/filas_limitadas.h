/* filas_limitadas: shortcuts to the bounded queue of the support library (arguments and statuses
 * of bm_queue.h). */
#ifndef BASICO_FILAS_LIMITADAS_H
#define BASICO_FILAS_LIMITADAS_H

#include <stdint.h>

#include "bm_queue.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

QD_STATUS FilaCria(BM_Queue_st **fila, uint32_t tamItem, uint32_t capacidade, uint32_t flags);
QD_STATUS FilaRedimensiona(BM_Queue_st **fila, uint32_t capacidade);
/* Closes without waiting for the queue to drain. */
QD_STATUS FilaFecha(BM_Queue_st **fila);
QD_STATUS FilaDestroi(BM_Queue_st **fila);
QD_STATUS FilaInsere(BM_Queue_st **fila, const void *item, int32_t ms);
QD_STATUS FilaRetira(BM_Queue_st **fila, void *item, int32_t ms);

#ifdef __cplusplus
}
#endif

#endif
