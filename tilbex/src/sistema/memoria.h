/* memoria: the heap blocks of Tilbex's services, taken and released under one monitored mutex
 * (the heap semaphore). Blocks come zero-filled and are wiped before they go back to the heap,
 * as many of them held PDV messages. */
#ifndef TILBEX_MEMORIA_H
#define TILBEX_MEMORIA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the heap semaphore (once; later calls do nothing): 1; 0 when it cannot be created,
 * after telling the operator "Erro criando semaf. malloc rc = <code>". Until it exists the
 * three calls below go to the heap without it. */
int CriaSemaforoMemoria(void);

/* A zero-filled block, or null when the heap has no room. */
void *AlocaMemoria(size_t tamanho);
/* The block resized (its contents kept, new bytes zero, the old place wiped); a null block is
 * allocated; null when the heap has no room, and the old block is then still the caller's. */
void *RealocaMemoria(void *bloco, size_t tamanho);
/* Wipes the whole block and frees it; null is ignored. */
void LiberaMemoria(void *bloco);

#ifdef __cplusplus
}
#endif

#endif
