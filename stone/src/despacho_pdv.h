/* despacho_pdv: the module's side of the PDV link once it is open. One reader thread takes each
 * request from the request queue and hands it to a worker of its own (on the thread pool),
 * which sorts it by message type: transactions, terminal openings and closings, confirmations,
 * non-confirmations and undo requests. */
#ifndef STONE_DESPACHO_PDV_H
#define STONE_DESPACHO_PDV_H

#include <stdint.h>

#include "qd_process.h"
#include "registros_stone.h"

namespace stone {

#define TAM_BUFFER_REQUISICAO 2048u

/* Reader thread: runs until the reading is interrupted at the stop of the process. */
int32_t RecebeMsgPdv(void *argumento);
/* Worker over one request (a buffer of QD_MemMalloc, owned and freed here). */
int32_t TrataMsgPdv(void *requisicao);
/* Starts a worker over a request buffer, which it takes over: 0 started, else the buffer is
 * still the caller's. Also the worker of the requests parked while a company opened. */
int IniciaTrataMsgPdv(uint8_t *requisicao, uint32_t tamanho);
/* Runs the function on a thread of its own (the pool's, after the start-up), counted among the
 * work a stop lets finish: 0 started. */
int IniciaTrabalhoContado(QD_THREAD_FUNC funcao, void *argumento);
/* Waits up to `segundos` for the counted work that is running to end: 1 none left, 0 some
 * still runs. */
int AguardaTrabalhadoresPdv(int segundos);

/* Type-1 requests by transaction code: openings, closings, everything else to TrataTrnPdv. */
void TrataTransacaoPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                       ComplementoLogStone *complemento, DadosTransacaoStone *dados);
void TrataAberturaPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                      ComplementoLogStone *complemento, DadosTransacaoStone *dados);
void TrataFechamentoPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                        ComplementoLogStone *complemento, DadosTransacaoStone *dados);

}  // namespace stone

#endif
