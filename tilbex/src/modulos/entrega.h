/* entrega: the replies of the modules on their way back to the PDVs. A network's link thread
 * reads its reply queue (LacoRespostasModulo), takes the receipts for confirmations
 * (sem_recibo.h) and, between two reads, writes again the confirmations whose receipt is
 * overdue; it takes table pushes, AGT answers and administration answers aside, finds the PDV
 * slot of every other reply by merchant and terminal and hands it to a delivery
 * (EntregaRespostaPdv), which adds the manager's own reply items, protects the message and
 * sends it.
 *
 * Deliveries run on delivery threads while the link thread goes back to its queue; at most 250
 * run at once per network, beyond that the link thread delivers by itself. A link thread's
 * delivery threads are started as its deliveries need them, each with its first record, and are
 * then kept: an idle one waits for the next record the link thread queues for it. A delivery
 * works on a copy of the slot, so a PDV that sends its next request meanwhile does not disturb
 * it; a reply whose connection is gone is dropped by the sender. */
#ifndef TILBEX_ENTREGA_H
#define TILBEX_ENTREGA_H

#include <stddef.h>
#include <stdint.h>

#include "conexoes.h"
#include "fila.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENTREGA_FOLGA_ELEMENTO 183     /* a reply's buffer: the element's length + this */
#define ENTREGA_MAX_THREADS 250        /* deliveries on delivery threads at once, per network */
#define ENTREGA_PILHA_THREAD 18432
#define ENTREGA_TAM_ITEM_VERSAO 17     /* the 'v' item */
#define ENTREGA_TAM_ITEM_Z 14          /* the 'Z' item */
#define ENTREGA_TAM_ITEM_VISANET 45    /* the 'A' item */
#define ENTREGA_REDE_AGT 243
#define ENTREGA_CODIGO_CARGA 0xFE      /* Codigo_trn of a table pushed by a module */

/* The kept delivery threads of one link thread (entrega.cpp). */
struct EquipeEntregas;

/* Deliveries in progress of one link thread and its delivery threads; both fields under the
 * slot-table semaphore. */
typedef struct ContadorEntregas {
  int32_t em_andamento;
  struct EquipeEntregas *equipe;  /* made when its first delivery thread goes idle; kept */
} ContadorEntregas;

/* One reply in delivery. The record and its buffer belong to the delivery. */
typedef struct RegEntrega {
  ContadorEntregas *contador;     /* the link thread's count */
  int32_t numero;                 /* this delivery's number (the count when it began) */
  RegPdv pdv;                     /* a copy of the slot taken at lookup */
  int32_t indice_pdv;             /* the slot it came from */
  uint32_t tamanho;               /* element length: 16-bit word + message */
  uint8_t *buffer;                /* the element; AlocaMemoria'd, freed by the delivery */
  uint32_t capacidade;            /* the buffer's size */
  int32_t rede;
  int32_t reentrada;              /* the reply goes to the re-entry requester */
  int32_t codigo15;               /* Codigo_trn 15 with result 0 went to the PDV's own slot */
  int32_t espera_ms;              /* between the end of the previous queue read and this one */
} RegEntrega;

/* What TrataRespostaModulo did with an element. */
#define RESPOSTA_DESCARTADA 0        /* invalid, no slot, no memory */
#define RESPOSTA_CARGA 1             /* a table push, applied */
#define RESPOSTA_AGT 2               /* an AGT answer, taken */
#define RESPOSTA_ADMINISTRACAO 3     /* written as the administration tool's answer */
#define RESPOSTA_ENTREGUE_THREAD 4   /* handed to a delivery thread */
#define RESPOSTA_ENTREGUE_LINK 5     /* delivered on the calling (link) thread */
#define RESPOSTA_RECIBO 6            /* a module's receipt for a confirmation (sem_recibo.h) */

/* What a network's link thread carries from one turn of its loop to the next. */
typedef struct LeituraModulo {
  int32_t rede;
  HQUEUE leitura;              /* its reply queue */
  ContadorEntregas contador;   /* its deliveries */
  uint64_t fim_anterior;       /* when its last read ended (ms) */
} LeituraModulo;

/* Readies the loop of network `rede`'s link thread on its reply queue, and names that queue as
 * the one to wake when the keep of what the module has not receipted changes (sem_recibo.h). */
void IniciaLeituraModulo(LeituraModulo *leitura, int32_t rede, HQUEUE fila);
/* One turn: with the link up and a kept message due again, writes the due ones again
 * (ReenviaSemRecibo, link_modulo.h); otherwise sleeps on the reply queue until a reply comes,
 * the next kept message falls due or the thread is woken (AcordaLeitorSemRecibo), and handles
 * the reply that came (TrataRespostaModulo). A read or free failure ends the process
 * (MsgErroLeituraQueue / MsgErroLiberaMemoria, audit event 71, exit 1). */
void VoltaLeituraModulo(LeituraModulo *leitura);

/* The loop of network `rede`'s link thread on its reply queue (IniciaLeituraModulo, then
 * VoltaLeituraModulo for ever): never returns. */
void LacoRespostasModulo(int32_t rede, HQUEUE leitura) __attribute__((noreturn));

/* One element read from network `rede`'s reply queue: `elemento` (`tamanho` bytes, the 16-bit
 * word and the message) in a block of `capacidade` bytes from AlocaMemoria; `espera_ms` the
 * time the link waited for it. The block passes to the delivery when the result is
 * RESPOSTA_ENTREGUE_*; otherwise it stays the caller's. */
int TrataRespostaModulo(int32_t rede, uint8_t *elemento, uint32_t tamanho, uint32_t capacidade,
                        int32_t espera_ms, ContadorEntregas *contador);

/* The delivery (thread body, or called directly): the record's buffer becomes a send buffer
 * (its word the message length), gets the version item, loses the disabled item types, gets
 * the second receipt copy, the 'Z' item and, for the PDV's own slot, the optional items; is
 * converted back for an old-layout PDV, audited (event 49, or 53 to a re-entry requester with
 * its tracks masked as event 49's are), protected (not for a re-entry requester) and sent with
 * EnviaRespostaPdv. Then lowers the link's count and frees record and buffer. */
void EntregaRespostaPdv(void *registro);

/* How TrataRespostaModulo starts a delivery thread when none of its link thread's is idle
 * (IniciaThread has this shape): the argument is the thread's first record, which is the
 * starter's to deliver when it returns nonzero. Tests install one that counts the starts, keeps
 * the records or refuses. Null puts back IniciaThread. */
void DefineIniciaThreadEntrega(TLX_INICIA_THREAD_FN inicia);

/* Appends the 'v' item (the 15-character version text) to a reply element
 * ([16-bit word][message], *total bytes, in a block of `capacidade` bytes): the data length,
 * *total and the word grow by 17. 1, or 0 (nothing written) when the block has no room. */
int IncluiItemVersao(uint8_t *elemento, uint32_t *total, uint32_t capacidade);

/* When the reply holds an 'H' item and no 'Z' item, and the 'H' data begins "00" or the
 * reply's tipo_msg is 1: appends the 'Z' item with 12 data bytes, 'H' data bytes 2-5, 77-82
 * and 83-84 (an 'H' item shorter than that gives zeros for the missing bytes); data length,
 * *total and the word grow by 14. 1 appended; 0 not (no room counts as not). */
int IncluiItemZ(uint8_t *elemento, uint32_t *total, uint32_t capacidade);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ENTREGA_H */
