// fila_desfaz_redecard: the undo requests the PDV reader could not settle (their terminal has no
// last transaction in this run): a bounded queue of request headers, 2000 at most, filled
// without waiting, and the thread "ConsomeFilaDesfaz" that looks each one up in the log.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "qd_process.h"

namespace redecard {

// Creates the queue (30-byte items, room for 2000): its status.
QD_STATUS CriaFilaDesfazimento();
// Puts the 30-byte request header in without waiting; a full queue writes the audit record
// "Estouro da fila de desfazimentos limitada a 2000 itens". 1 queued.
int InsereFilaDesfazimento(const uint8_t *cabecalho);
// The stop of the consumer: the queue closed without draining, the thread joined (when it was
// created), the queue destroyed.
void ParaConsomeFilaDesfaz(QD_THREAD **thread);

// One queued undo (a request header): the terminal's latest transaction in the log (today's,
// else yesterday's), looked up and settled under the transaction mutex, and its reply.
void ProcuraTrnDesfazimento(ContextoRedecard *ctx, const uint8_t *cabecalho);
// Thread body: takes undos until the queue is closed or a stop is asked for.
int32_t ConsomeFilaDesfaz(void *argumento);

}  // namespace redecard
