/* fila: Tilbex's queue layer towards the authorizer modules and the PIN-pad monitor, with the
 * names and calling shapes of the OS/2 queue calls.
 *
 * A queue is the mailslot "\\.\mailslot\Morvo" + the name the caller gives (for example
 * "\queues\pdvrd.7d"), the same endpoint the modules open as "Morvo/queues/pdvrd.7d"
 * (plat_mailslot.h). Messages use the legacy split and join (plat_mailslot_legacy.h): up to
 * 16,384 bytes as one mailslot message, longer ones as 0xFF 0xFF fragments and a last piece.
 * The long messages written to one queue by this process go out one after the other, whatever
 * handle and thread write them, so their fragments never interleave.
 *
 * Results are 0 or 1, but where a call says otherwise. */
#ifndef TILBEX_FILA_H
#define TILBEX_FILA_H

#include <stdint.h>

#include "sistema.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TLX_PREFIXO_FILA "\\\\.\\mailslot\\Morvo"

typedef struct TLX_FILA *HQUEUE;

/* Ignored by the calls that take it. */
typedef struct REQUESTDATA {
  uint32_t pid;
  uint32_t ulData;
} REQUESTDATA;

/* Creates the queue for reading (the flags are ignored): 0, or 1 when it cannot be created
 * (among others when another reader holds the name). */
int DosCreateQueue(HQUEUE *fila, uint32_t flags, const char *nome);
/* Opens an existing queue for writing (the owner is ignored and set to 0): 0, or 1 while it
 * has no reader. The callers retry. */
int DosOpenQueue(uint32_t *dono, HQUEUE *fila, const char *nome);
/* Closes the handle: 0 (1 for a null handle). */
int DosCloseQueue(HQUEUE fila);
/* A descriptor that becomes readable once the process reading the queue (a handle from
 * DosOpenQueue) has ended, for vigia_processos.h; the caller owns it. 0 with *descritor; ESRCH
 * when that process has ended already; another error number when its end cannot be watched
 * (its process is not known). */
int DescritorFimLeitorFila(HQUEUE fila, int *descritor);
/* Why the last failed create or open of this thread failed (for example the IPC directory's
 * mode or owner refused), or "" when no reason was given. */
const char *MotivoFalhaFila(void);

/* Waits for the next message and joins its fragments: 0 with a new block of *tamanho bytes in
 * *mensagem (freed with DosFreeMem); 1 with length 0 and no block on any failure (what was
 * gathered is wiped and dropped). The further arguments are ignored. */
int DosReadQueue(HQUEUE fila, REQUESTDATA *requisicao, uint32_t *tamanho, void **mensagem,
                 uint32_t elemento, int espera, uint8_t *prioridade, HEV evento);

/* Reader: DosReadQueue with a wait that may end early: EINTR when the queue's wake-up rang
 * (AcordaQueue), ETIMEDOUT when `tempo_ms` passed first (negative: no limit; 0 only looks);
 * nothing is read then. One ring ends one wait; rings made while nobody waits are kept, as one,
 * for the next wait. Otherwise as DosReadQueue: 0 with the block, or 1. */
int DosReadQueueAte(HQUEUE fila, int32_t tempo_ms, uint32_t *tamanho, void **mensagem);
/* Rings the wake-up of the thread that reads the queue (a handle from DosCreateQueue), from any
 * thread: 0, or 1 for another handle. */
int AcordaQueue(HQUEUE fila);

/* Writes one message: 0 when every piece was written; otherwise 1 after the console line
 * "WriteFile = %u, nEscritos = %u" (a single piece), "WriteFile(Fracionado) = ..." (a 0xFF 0xFF
 * fragment) or "WriteFile(Fracionado/Final) = ..." (the last piece) with the error and the
 * bytes of that piece written; pieces already written stay in the queue. A message that begins
 * 0xFF 0xFF is refused (its reader would take it for a fragment). The caller keeps the
 * message. */
int DosWriteQueue(HQUEUE fila, uint32_t requisicao, uint32_t tamanho, const void *mensagem,
                  uint32_t prioridade);

/* Writes one message without waiting for room, for a writer that must not stop while the
 * reader is behind: 0 written; EAGAIN, with nothing written and nothing said, when the queue
 * has no room now (its reader takes nothing) or another thread of this process is writing to it;
 * otherwise 1 as DosWriteQueue fails (the reader has gone, among others). The handle's own
 * waiting writes keep their send time-out. A message longer than one mailslot message is written
 * as DosWriteQueue writes it: its pieces must reach the queue back to back, and pieces left in
 * the queue without the rest, for want of room, would join the next message. */
int DosWriteQueueSemEspera(HQUEUE fila, uint32_t tamanho, const void *mensagem);

#ifdef __cplusplus
}
#endif

#endif
