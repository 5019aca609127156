/* link_modulo: the queues between the manager and the authorizer modules: the forwarding of a
 * request to a network's module, the reopening of a module's queue after a failed write, the
 * alternative routing between a primary and a secondary network and the re-entry link through
 * which a module hands a request back.
 *
 * Queues of network n (n in lower-case base 36): the module creates and reads
 * "\queues\pdvwr." + n (requests, the bare PDV message), the manager creates and reads
 * "\queues\pdvrd." + n (replies, ElementoFilaTilbex). A re-entry network also has
 * "\queues\morvord." + n (created and read by the manager: a 2-byte word and a PDV request) and
 * "\queues\morvowr." + n (created by the module: the replies to those requests).
 *
 * The write handles of a network are shared by every thread that forwards to it; a failed
 * write takes the link down, closes them and starts the reopening thread. So does the end of
 * the module's process, as it happens (vigia_processos.h): the PDVs that waited on it are
 * answered then, and the link comes back as soon as the restarted module's queue is there,
 * rather than after the first request's failed writes. A handle is never closed while another
 * thread writes with it. Confirmations that arrive while the link is down, or whose write
 * fails, are kept (guarda_rede.h) and written once it is back, before new requests; so are
 * those written that the module had not given its receipt for when it ended (sem_recibo.h).
 * While the module lives, one whose receipt has not come a period after it was written is
 * written again by the link thread (ReenviaSemRecibo), which never waits for room in the
 * module's queue: it is the thread that hands the network's replies to their PDVs. */
#ifndef TILBEX_LINK_MODULO_H
#define TILBEX_LINK_MODULO_H

#include <stdint.h>

#include "fila.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one PDV request to the request queue of network `rede`'s module: 1 written, 0 not.
 * `mensagem` holds `tamanho` bytes in a buffer of `capacidade` bytes; the version-3 preparation
 * may grow the message in place, never past `capacidade`. `pdv` is the requester's slot, or
 * null for requests of the manager's own (table loads, broadcasts). With `sem_reconexao` set a
 * failed write does not take the link down. A failed write tells the operator
 * "Erro gravacao QUEUE(<error>) - Rede: <the network written to>". A PDV's confirmation (types
 * 128 to 131) whose first try fails is kept for the module at once (guarda_rede.h), and the
 * further tries deliver it through that record: EnvioFicouGuardado then says whether it ended
 * kept rather than written. */
int envia_msg_morvo(int32_t rede, uint8_t *mensagem, int32_t tamanho, int32_t capacidade,
                    RegPdv *pdv, int sem_reconexao);

/* envia_msg_morvo for a PDV's request, called holding the slot-table semaphore: the message is
 * prepared with the slot under it, and the semaphore is let go before the write. A slot marked
 * as awaiting an answer (rede_em_curso) gets the network the request goes to. The write is
 * bound to the link as it was while the semaphore was held: when that link breaks before the
 * request went out, it is not written to the next one. Returns with the semaphore let go:
 * 1 written, 0 not. */
int EnviaMsgMorvoForaDaTabela(int32_t rede, uint8_t *mensagem, int32_t tamanho,
                              int32_t capacidade, RegPdv *pdv);

/* 1 when the calling thread's last envia_msg_morvo or EnviaMsgMorvoForaDaTabela did not write
 * its PDV's confirmation but kept it for the module after a failed try, or the module's end
 * moved it into the store meanwhile (sem_recibo.h): the caller keeps nothing more. 0 otherwise
 * (written, or not kept). */
int EnvioFicouGuardado(void);

/* Writes a reply (`mensagem`, `tamanho` bytes) to the re-entry reply queue of the slot's
 * re-entry network: 1 written, 0 not. Detaches the slot afterwards. */
int EnviaMsgMorvoReentrada(const uint8_t *mensagem, int32_t tamanho, RegPdv *pdv);

/* The way out of a reply to a re-entered request (the entry of ORIGEM_PDV_REENTRADA,
 * saida_pdv.h): the message after the length word of `buffer` (`total` bytes) goes to the
 * slot's re-entry reply queue (EnviaMsgMorvoReentrada): 0, or EIO when it was not written. */
int SaidaRespostaReentrada(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

/* Writes a message kept while the network's link was down (guarda_rede.h) to its request
 * queue, as envia_msg_morvo writes the manager's own requests: 1 written; 0 not (the failed
 * write took the link down and started the reopening). */
int EscreveMensagemGuardada(int32_t rede, uint8_t *mensagem, int32_t tamanho);

/* Writes again, in the order kept, every message of network `rede`'s keep (sem_recibo.h) that
 * is due (no receipt a period after it was last written), while the link is up: the number
 * written. Called by the network's link thread between two reads of its replies, so a write
 * never waits for room: one try (DosWriteQueueSemEspera); a queue without room ends the round
 * and leaves the message due for the keep's next look (AdiaSemRecibo), with the link up. Each
 * write is bound to the link that was up when it was taken: should that link break first, the
 * message goes to the next module from the store. A failed write takes the link down (the
 * module's end then moves the keep into the store) and ends the round. */
int ReenviaSemRecibo(int32_t rede);

/* The refusal of the requests left without their answer when a failed write finds a network's
 * link broken: called with the network by the reopening thread before it reopens anything.
 * Installed by the dispatcher, which marks those requests; null removes it. */
typedef int (*TLX_RECUSA_EM_CURSO_FN)(int32_t rede);
void DefineRecusaPedidosEmCurso(TLX_RECUSA_EM_CURSO_FN recusa);

/* An operator message that ends the process: the message, audit event 71 with the fields
 * `origem` and `texto`, exit status 1. */
void FalhaFatalLink(const char *origem, const char *texto) __attribute__((noreturn));

/* ---- Constants ------------------------------------------------------------------------------ */

#define LINK_TENTATIVAS_ESCRITA 5        /* tries of one queue write */
#define LINK_PAUSA_ESCRITA_MS 500        /* between two tries */
#define LINK_PAUSA_ABERTURA_MS 200       /* between two openings of a module's queue */
#define LINK_PAUSA_INICIO_MS 200         /* a link thread waits for its start record */
#define LINK_PAUSA_REABERTURA_MS 500     /* the reopening thread waits for its start record */
#define LINK_INTERVALO_ALARME_MS 60000u  /* slow-queue alarm: at most once in this time */
#define LINK_INTERVALO_CARGA_MS 100      /* between two table-load requests */
#define LINK_FOLGA_REENTRADA 214         /* a re-entry element's buffer: its length + this */
#define LINK_PILHA_THREAD 18432
#define LINK_REDE_SEM_ANEXOS 40          /* version-3 requests to it get nothing appended */
#define LINK_REDE_MAXIMA_V3 240          /* above it a network takes version-3 requests whole */
#define LINK_TAM_ZEROS_V3 10             /* zero bytes appended to a version-3 request */

/* Audit events of the link. */
#define LINK_EVENTO_DEPURACAO_ADM 65
#define LINK_EVENTO_FATAL 71
#define LINK_EVENTO_FALHA_ESCRITA 72
#define LINK_EVENTO_ROTA 82
#define LINK_EVENTO_FILA 104

/* PreparaRequisicaoV3's answer when the appended fields do not fit the buffer. */
#define PREPARA_V3_SEM_ESPACO (-2)

/* ---- Test hook ------------------------------------------------------------------------------ */

/* The queue write the link uses (DosWriteQueue has this shape); tests install one that fails a
 * given number of times or takes a given time. Null puts back DosWriteQueue. */
typedef int (*TLX_ESCREVE_FILA_FN)(HQUEUE fila, uint32_t requisicao, uint32_t tamanho,
                                   const void *mensagem, uint32_t prioridade);
void DefineEscritaFilaLink(TLX_ESCREVE_FILA_FN escreve);
/* The write that does not wait for room, used by the resends (DosWriteQueueSemEspera has this
 * shape); null puts it back. */
typedef int (*TLX_ESCREVE_FILA_SEM_ESPERA_FN)(HQUEUE fila, uint32_t tamanho, const void *mensagem);
void DefineEscritaSemEsperaLink(TLX_ESCREVE_FILA_SEM_ESPERA_FN escreve);

/* ---- Link threads --------------------------------------------------------------------------- */

/* The start record of a link thread: {ready word, network}. The starter allocates it with
 * AlocaMemoria, starts the thread, then sets `pronto` to 1; the thread waits for that and frees
 * the record. */
typedef struct RegInicioLink {
  int32_t pronto;   /* written and read atomically */
  int32_t rede;
} RegInicioLink;

/* Marks a start record ready (release store) and reads the mark (acquire load). */
void MarcaInicioLinkPronto(RegInicioLink *registro);
int InicioLinkPronto(const RegInicioLink *registro);

/* Opens the queues of network `rede` (the re-entry ones with `reentrada`): with `leitura` the
 * reply queue is created ("Criou HQueueRd %s\n" on the console); with `escrita` the request
 * queue is opened, retried every 200 ms until the module has created it ("Abriu HQueueWr %s\n").
 * 1, or 0 when the reply queue cannot be created. */
int AbreQueuesRede(int32_t rede, HQUEUE *leitura, HQUEUE *escrita, uint32_t *dono,
                   int reentrada);

/* The link thread of a network (argument: its RegInicioLink): opens both queues (failure:
 * MsgErroCriaQueue, the reason on the console whatever the trace switch, exit 1), delivers what
 * an earlier run kept for the network and sets the link-up and started flags
 * (InstalaFilaEscritaRede), then reads replies for ever and writes again what the module has
 * not given its receipt for (LacoRespostasModulo, entrega.h). */
void ConectaMorvo(void *registro);

/* The re-entry link thread of a network (argument: its RegInicioLink): sets the re-entry flag,
 * installs SaidaRespostaReentrada as the way out of re-entry replies, opens the re-entry queues
 * (failure as for ConectaMorvo with MsgErroCriaQueueReent) and hands every request read from "morvord." to the
 * dispatcher with the network as re-entry network. */
void ConectaMorvoReentrada(void *registro);

/* The reopening thread (argument: a RegInicioLink): moves what the module had not given the
 * receipt for into the network's store (PassaSemReciboParaGuarda), refuses the requests the
 * broken link left without their answer (DefineRecusaPedidosEmCurso), reopens the network's request queue,
 * delivers what was kept while it was down and sets the link up (InstalaFilaEscritaRede),
 * reopens its re-entry reply queue, tells the operator MsgQueuereconectada and, unless
 * tilbex.ini [SolicitaCargaEmpresasAtivas] NaoEnviaCarga is set, asks the module for the tables
 * of every open merchant. When a kept message's write fails, the reopening that failure started
 * takes over. */
void ReabreQueueRede(void *registro);

/* One element read from a re-entry queue (`elemento`, `tamanho` bytes, in a block of
 * `capacidade` bytes that the dispatcher may use to grow the request): audit event 53 (a copy
 * with the card data masked) under the slot-table semaphore, then the dispatcher, as a request
 * from no connection with the re-entry network `rede`. An element shorter than a word and a header is dropped (0); 1 dispatched. */
int DespachaElementoReentrada(int32_t rede, uint8_t *elemento, uint32_t tamanho,
                              uint32_t capacidade);

/* 1 once a re-entry link thread has started in this process. */
int ReentradaAtiva(void);
/* Sets (1) or clears (0) that flag; the re-entry link thread sets it, tests clear it. */
void DefineReentradaAtiva(int ativa);

/* ---- Forwarding ----------------------------------------------------------------------------- */

/* Prepares a request for network `rede` in place (`*tamanho` bytes in a buffer of
 * `capacidade`): for message types 1 and 2 with at least 4 data bytes. Version 3: reads the
 * administration data (into the slot when given); with `retira` removes the first two data
 * fields; unless the network is 40 appends 10 zero bytes, "OPR:" + the slot's operator text
 * (with `retira` and such a text), the "ParmsTilbex:" text and "TimeStamp:<seconds>", each
 * field ended by NUL, the data length and *tamanho growing with them. Returns `rede` when it
 * is 1..399, else the network the administration data names (or -1). Other versions: copies
 * the first "OPR:" field's text into the slot and returns -1. -1 for other message types;
 * PREPARA_V3_SEM_ESPACO (nothing changed) when the result would not fit `capacidade`. */
int32_t PreparaRequisicaoV3(int32_t rede, uint8_t *mensagem, int32_t *tamanho,
                            int32_t capacidade, RegPdv *pdv, int retira);

/* Installs an already opened request queue for a network (what the link thread and the
 * reopening do once it is open), watches the end of the process that reads it (the end takes
 * the link down: "Fim do modulo - Rede: %d" to the operator and the audit, then the reopening),
 * writes to it the messages kept while the link was down and sets the link up
 * (EntregaGuardadasELigaRede, guarda_rede.h), then wakes the link thread, which hands nothing
 * again while the link is down (AcordaLeitorSemRecibo): 1. 0 when a kept message's write failed,
 * or the reader had ended already (the link stays down; the reopening was started). The link
 * owns the handle from then on. */
int InstalaFilaEscritaRede(int32_t rede, HQUEUE fila, uint32_t dono);
/* Closes every write handle the link holds and clears the link state of every network
 * (tests; the process itself never does this). */
void EncerraFilasEscritaLink(void);

/* ---- Table loads ---------------------------------------------------------------------------- */

/* Copies the code and terminal key of every open merchant under the routing-table semaphore
 * (allocation failure: operator message "Erro SolicitaCargaEmpresasAtivas", nothing sent), then
 * sends SolicitaCarga(rede, code, terminal key) for each, 100 ms apart, stopping at the first
 * that fails. Returns the requests written. */
int SolicitaCargaEmpresasAtivas(int32_t rede);

/* ---- Alternative routing --------------------------------------------------------------------- */

#define ROTA_PRIMARIA 0          /* primary in use */
#define ROTA_PRIMARIA_FALHANDO 1 /* primary failing since T1 */
#define ROTA_SECUNDARIA 2        /* secondary in use since T2 */

/* The network for a request addressed to the primary (only while the routing is enabled): the
 * secondary while it is in use, except one request every NumerotransacoesTestaPrimario of class
 * 0x30 or every TempoTestaPrimario seconds, which tests the primary. */
int32_t EscolheRedeAlternativa(const uint8_t *mensagem);
/* Follows a reply of the primary (class 0x30 only): result 131 for TempoEntradaSecundario
 * seconds moves to the secondary; any other result moves back to the primary. */
void AtualizaRotaAlternativa(const uint8_t *resposta);
/* The state (ROTA_*) and puts it back to the start (tests). */
int EstadoRotaAlternativa(void);
void ReiniciaRotaAlternativa(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_LINK_MODULO_H */
