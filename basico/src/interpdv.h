/* interpdv: the module side of the PDV link with the PDV interface manager.
 *
 * One link per module process over two named message queues (msgqueue.h): the module creates
 * and reads "Morvo/queues/pdvwr." + its number in lower-case base 36 (requests), and opens and
 * writes "Morvo/queues/pdvrd." + the same number (replies), which the manager creates. A reply
 * travels as an ElementoFilaTilbex (pdv_layout.h): the PDV number of its header (bytes 12-14,
 * decimal) as a 16-bit little-endian word, then the message.
 *
 * The 6.x build ("producao") opens both queues with the chunk codec (0x41) and announces the
 * link with a control chunk FC; the 5.x build ("legado") reads with 3 and writes with 5 (legacy
 * codec, where the announce answers 38 and counts as sent). Every request and reply is copied
 * into the audit trail: requests as type '2' (the header only, or the whole request when the
 * message trace mode is 3 or 5, its card field masked), replies as type '1'.
 *
 * Concurrency: recebe_pdv belongs to one reader thread; replies may come from any thread, every
 * write to the reply queue running under the link mutex. */
#ifndef BASICO_INTERPDV_H
#define BASICO_INTERPDV_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PDV_PREFIXO_FILA_REQUISICAO "Morvo/queues/pdvwr."
#define PDV_PREFIXO_FILA_RESPOSTA "Morvo/queues/pdvrd."

/* Base-36 digits of the module number: at most 4, and the NUL. */
#define PDV_TAM_NUMERO_FILA 5
/* Room for a queue name of the link. */
#define PDV_TAM_NOME_FILA (sizeof(PDV_PREFIXO_FILA_REQUISICAO) - 1 + PDV_TAM_NUMERO_FILA)

/* Tries of one reply and the pause after each failed try (ms). */
#define PDV_TENTATIVAS_ENVIO 20
#define PDV_PAUSA_ENVIO_MS 200
/* Pause between the start's attempts to open the reply queue (ms). */
#define PDV_PAUSA_ABERTURA_MS 200

/* Audit record types of the traffic. */
#define PDV_AUDIT_REQUISICAO 50 /* '2' */
#define PDV_AUDIT_RESPOSTA 49   /* '1' */

/* Control codes of EnviaPdvQueue (0: data). */
#define PDV_CONTROLE_ANUNCIO 4096u  /* chunk type FC */
#define PDV_CONTROLE_RESPOSTA 8192u /* chunk type FD */

/* Starts the link: legacy flag 1 in the 5.x build, 0 in the 6.x build; the module number
 * (1 to 1679615); the message trace mode of the module's identity record. Returns once the
 * reply queue is open; ends the process with exit code 0 when a stop is requested while it
 * waits for the manager. The request queue or the link mutex that cannot be made is a broken
 * invariant (the process aborts). */
void inicia_comunicacao_pdv(int legado, int32_t modulo, int32_t modoTrace);

/* Reads the next request into the buffer (zero-filled first) and returns its length; blocks
 * until one arrives. The header's data length is lowered to the data bytes actually read.
 * Announces of the peer are answered (FD) and skipped; a request too long for the buffer or
 * refused by the codec is reported and skipped; 0 once InterrompeRecebePdv was called; any other
 * read failure aborts the process. */
uint16_t recebe_pdv(void *buffer, uint16_t tamanho);
/* Ends the reading for good: the current wait of recebe_pdv, and every later call, answer 0.
 * Meant for the stop of the process, from any thread. */
void InterrompeRecebePdv(void);

/* Sends one reply (a PDV message beginning with its header). Failures are logged; a reply that
 * cannot be written in 20 tries is dropped. */
void EnviaMensagemPdv(const void *mensagem, uint16_t tamanho);
/* EnviaMensagemPdv, then zero-fills the message over the length. */
void EnviaMensagemPdvLimpa(void *mensagem, uint16_t tamanho);

/* The receipt of a confirmation-type request (128 to 131, 134, 135; recibo_pdv.h) as read by
 * recebe_pdv (`tamanho` bytes), sent as a reply: 1 sent; 0 for any other message (nothing
 * sent, as without a started link). The caller gives it once the handling of the request is over and what the handling
 * wrote is on disk, whatever the handling found: until then the manager keeps the request to
 * write it again to the next module should this one end. */
int EnviaReciboPdv(const void *mensagem, uint16_t tamanho);

/* Under the link mutex, up to 20 tries of EnviaPdvQueue 200 ms apart; the last status. */
QD_STATUS EnviaPdvQueueTentativas(const void *dados, uint32_t tamanho, uint32_t controle);
/* One write to the reply queue (a control message when `controle` is not 0), reopening the
 * queue first after a failure. A failed write closes the queue and marks it for reopening. */
QD_STATUS EnviaPdvQueue(const void *dados, uint32_t tamanho, uint32_t controle);

/* Closes both queues and destroys the link mutex; the link may be started again. */
void FinalizaComunicacaoPdv(void);

/* The prefix and the module number in lower-case base 36 into the buffer. 0; 22 for a null
 * argument or a number that is negative or needs more than 4 digits; 36 when the buffer is too
 * small (the buffer then holds an empty text). */
QD_STATUS MontaNomeFilaPdv(char *buffer, size_t tamanho, const char *prefixo, int32_t modulo);

#ifdef __cplusplus
}
#endif

#endif
