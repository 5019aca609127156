/* pinpad: the link to the PIN-pad monitor, a program outside the system that exchanges PDV
 * messages with the manager over the queue pair of the reserved network 901 ("p1" in base 36).
 *
 *  - The dispatcher leaves copies of some requests in the capture buffer (GuardaDadosPinPad):
 *    requests routed to network 901, PIN-pad data requests, and, while the PIN-pad data switch
 *    is on, the requests of network 5. The send thread TxMorvoPinPad empties the buffer from the
 *    front into the monitor's queue "\queues\pdvwr.p1".
 *  - The receive thread RxMorvoPinPad creates and reads "\queues\pdvrd.p1"; a monitor message
 *    (a 16-bit word, then a PDV message addressed by merchant and terminal) goes to the first PDV
 *    slot of that merchant and terminal, with the version item, protected with the slot's flags.
 *
 * The capture buffer: a count of the bytes in use and entries, each a 16-bit little-endian
 * length and that many bytes of a PDV message (header and data, without the PDV length word),
 * at most 16,384 bytes in all. It is guarded by the process-wide critical section (sistema.h);
 * the capture switch and the time it was last read by a monitored mutex of their own, which is
 * taken inside the critical section.
 *
 * Settings: "/morvo/config/CtrlPinPad.ini" [Geral] HabilitaCapturaDadosPinPad (default 0, the
 * capture switch, re-read when the last reading is more than 300 s old by the process clock,
 * qd_relogio) and HabilitaEnvioDPinMonitPinPad (default 0, the PIN-pad data switch).
 *
 * Start-up: step 3 calls LeHabilitaEnvioDPin; step 24 calls IniciaCapturaPinPad, which also
 * installs GuardaDadosPinPad into its ServicosTilbex entry (servicos.h). Both threads run for
 * the life of the process. */
#ifndef TILBEX_PINPAD_H
#define TILBEX_PINPAD_H

#include <stdint.h>

#include "fila.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PINPAD_REDE 901                          /* the monitor's network number */
#define PINPAD_FILA_ESCRITA "\\queues\\pdvwr.p1"  /* created by the monitor, written here */
#define PINPAD_FILA_LEITURA "\\queues\\pdvrd.p1"  /* created and read here */
#define PINPAD_CTRL_INI "/morvo/config/CtrlPinPad.ini"
#define PINPAD_TAM_BUFFER 16384                  /* bytes of the capture buffer */
#define PINPAD_RELEITURA_S 300                   /* age after which the capture switch is re-read */
#define PINPAD_PILHA_THREAD 18432
#define PINPAD_FOLGA_RECEPCAO 193                /* room beyond a monitor message for the reply */

/* ---- Start-up -------------------------------------------------------------------------------- */

/* Start step 3, and the settings refresh: reads [Geral] HabilitaEnvioDPinMonitPinPad of
 * CtrlPinPad.ini (default 0), puts it in force as the PIN-pad data switch and returns it. It
 * also installs EnvioDPinHabilitado as ServicosTilbex.LeHabilitaEnvioDPin, so the dispatcher's
 * test of every network-5 request reads the switch in force, not the file. */
int LeHabilitaEnvioDPin(void);
/* The PIN-pad data switch in force (the dispatcher's test): the last value read. */
int EnvioDPinHabilitado(void);

/* Start step 24, once (later calls do nothing and return 0): empties the buffer, reads the
 * capture switch, creates the capture mutex (failure: operator message "Erro criacao
 * SemaforoControleTabelas" and the process ends with exit code 1), installs GuardaDadosPinPad
 * into ServicosTilbex, then starts TxMorvoPinPad and RxMorvoPinPad, waiting in 200 ms steps until
 * each reports that it runs (the receive thread reports after it tried to create its queue).
 * A thread that cannot be started: operator message "Erro criacao TxMorvoPinPad" or "Erro
 * criacao RxMorvoPinPad", the capture switch becomes 0 and the result is 1; otherwise 0. */
int IniciaCapturaPinPad(void);

/* ---- Capture buffer ------------------------------------------------------------------------- */

/* Queues a copy of the PDV message (`tamanho` bytes, header and data) for the monitor: 0 when
 * stored; 1 when not (capture switch off, monitor link down, the entry would pass 16,384 bytes
 * with the bytes in use, or a message of no bytes). Any thread. */
int GuardaDadosPinPad(const uint8_t *mensagem, int32_t tamanho);

/* 1 when the capture switch is on (re-read first when due), the monitor link is up and
 * `necessarios` more bytes fit the buffer; else 0. With 0 it tells whether capture is
 * available at all (the PIN-pad capture reply item). */
int CapturaPinPadDisponivel(int32_t necessarios);

/* Bytes of the buffer in use (entries with their length words), read under the critical
 * section. */
int32_t BytesBufferPinPad(void);
/* 1 while the send thread holds the monitor's queue open and its last write succeeded. */
int LinkPinPadAtivo(void);

/* ---- Queue link ----------------------------------------------------------------------------- */

/* Writes one message to the monitor's queue: a queue block of `tamanho` bytes (failure:
 * operator message "Erro DosAllocSharedMem EnviaMsgMorvoPinPad", 0), given to the owner
 * (failure: "Erro DosGiveSharedMem EnviaMsgMorvoPinPad", 0), the message copied and written with
 * DosWriteQueue, at most 5 tries 500 ms apart; the block freed ("Erro DosFreeMem
 * EnviaMsgMorvoPinPad" when that fails). 1 when a write succeeded, else 0. */
int EnviaMsgMorvoPinPad(HQUEUE fila, uint32_t dono, const void *dados, uint32_t tamanho);

/* Thread bodies (IniciaThread). `palavra_inicio` is the address of an int32_t start word that
 * the starter set to 1; the thread sets it to 2 once it runs.
 *
 * TxMorvoPinPad, forever: opens the monitor's queue (retried every 200 ms until the monitor
 * has created it), sets the link-up flag, and sends the buffer's first entry (an empty buffer is
 * looked at again 100 ms later); a sent entry is removed from the front; a failed send clears
 * the link-up flag and closes the queue, to be opened again.
 *
 * RxMorvoPinPad: creates the reply queue (failure: operator message "Erro criacao queue
 * RxMorvoPinPad" and the thread ends), then reads forever; a read or free failure of the queue
 * layer ends the process (operator message, audit event 71 "ConectaMorvo RxMorvoPinPad", exit
 * code 1). A message too short for a header, or one that would not fit a PDV message with the
 * version item and the protection, is dropped; so is one for a merchant and terminal without a
 * slot. */
void TxMorvoPinPad(void *palavra_inicio);
void RxMorvoPinPad(void *palavra_inicio);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_PINPAD_H */
