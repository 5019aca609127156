/* tab_pdvs: the PDV slot table TabPdvs, its high-water mark pdvAt and the slot-table semaphore
 * that guards both (and the audit writes and replies of the dispatcher); and the routing-table
 * semaphore, which guards the routing tables (open merchants, BIN tables and lists, IP caches).
 * Where the slot-table and the routing-table semaphores are both held, the slot-table one is
 * taken first. */
#ifndef TILBEX_TAB_PDVS_H
#define TILBEX_TAB_PDVS_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TLX_MAX_PDVS 20000

/* The slots; slot i holds PDV number i. A slot is free when its socket is below 1 and its
 * re-entry network is 0. */
extern RegPdv TabPdvs[TLX_MAX_PDVS];
/* Slots in use: a high-water mark (slots below it may be free). */
extern int32_t pdvAt;

/* Creates the slot-table semaphore (once; later calls do nothing): 0, or the creation's
 * error. */
int CriaSemaforoTabPdvs(void);
/* Takes it (creating it first when the start-up has not), waiting without limit: 0, or the
 * creation's error (a failure of the monitor ends the process). */
int ObtemSemaforoTabPdvs(void);
/* Releases it: 0. */
int LiberaSemaforoTabPdvs(void);

/* The routing-table semaphore. Creates it (once; later calls do nothing): 0, or the creation's
 * error. */
int CriaSemaforoRoteamento(void);
/* Takes it (creating it first when the start-up has not), waiting without limit: 0 (a failure
 * of the monitor ends the process). */
int ObtemSemaforoRoteamento(void);
/* Releases it: 0. */
int LiberaSemaforoRoteamento(void);
/* 1 when the calling thread holds it (through ObtemSemaforoRoteamento), else 0. */
int SemaforoRoteamentoPossuido(void);

/* Detaches the slots of a closed connection: for a socket above 0, under the slot-table
 * semaphore, every slot below pdvAt with that socket and connection sequence gets socket -1 and
 * sequence 0, so a late reply for it is dropped. Returns the slots detached. */
int LiberaPdvsConexao(int32_t socket, uint16_t sequencia);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_TAB_PDVS_H */
