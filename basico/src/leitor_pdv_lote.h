/* leitor_pdv_lote: the PDV reader of an authorizer module that handles its requests in batches.
 * A reader thread queues the requests of the PDV link while the handler works, so the handler
 * sees which are waiting; the handler takes up to 32 of them under the module's lock, the sales
 * among them sharing one batch (their log commit, then their sends), any other request closing
 * the batch before it is handled. Without a queue or a thread, requests are read and handled one
 * at a time. The module's own held requests, once due, are handed back to the handler's thread
 * in the same way: the handler runs them under the lock, after the batch. The receipt of each
 * confirmation-type request (as EnviaReciboPdv, interpdv.h, gives it) goes once its batch's
 * writes are committed (LoteGravadoPdv), at the latest after the batch's close; one at a time,
 * once its handling returned. */
#ifndef BASICO_LEITOR_PDV_LOTE_H
#define BASICO_LEITOR_PDV_LOTE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRATADORES_LOTE_PDV {
  void *dados; /* given back to trava, destrava, trata and aviso */
  void (*trava)(void *dados);
  void (*destrava)(void *dados);
  /* Handles one request as read; its copy is wiped after. */
  void (*trata)(void *dados, const uint8_t *requisicao, uint16_t tamanho);
  /* Whether the request joins a batch of sales. */
  int (*entraLote)(const uint8_t *requisicao, uint16_t tamanho);
  /* Opens the batch (1; 0 without one: each sale then goes alone) and closes it. */
  int (*abreLote)(void);
  void (*fechaLote)(void);
  /* The operator line of a reader that falls back to one request at a time. */
  void (*aviso)(void *dados, const char *texto);
  /* Handles the module's held requests that became due (null: the module holds none), under the
   * lock: after every batch, and whenever the module woke the handler (AcordaTratadorPdvLote). */
  void (*retomados)(void *dados);
} TRATADORES_LOTE_PDV;

/* Reads and handles the PDV requests (each at most `tamanhoRequisicao` bytes) until the link
 * stops; then 0. One such reader per process (the PDV link is the process's). */
int32_t LePdvEmLotes(uint16_t tamanhoRequisicao, const TRATADORES_LOTE_PDV *tratadores);

/* Wakes the handler so that it runs `retomados` although no request arrives: a module calls it
 * once it made a held request due (under its lock, from another thread). It never waits: when
 * the queue is full, the handler is busy and runs `retomados` after its batch anyway. Without a
 * queue (one request at a time), the due requests wait for the next request. */
void AcordaTratadorPdvLote(void);

/* The writes of the batch are on disk: the receipts of the confirmations handled so far go now.
 * A module whose batch close goes on after its commit (the host sends, a wait for the driver
 * link) calls it right after the commit, so that the manager does not keep those confirmations
 * for that long; the reader calls it after every close. Any thread. */
void LoteGravadoPdv(void);

#ifdef __cplusplus
}
#endif

#endif
