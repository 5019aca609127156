// confirmacao_redecard: the PDV's word on an answered transaction. Confirmations (message
// types 128 and 130) move the log record to its final state and send the host confirmation;
// non-confirmations (129, 131) record the reversal of an approved transaction; the pending
// messages (134 confirm, 135 do not confirm) settle a transaction the PDV lost track of. A
// confirmed record reaches its final state only once the driver link has its frame; a refused
// one only once its reversal is kept (its record written, or its only frame taken).
// Offline-stored transactions are sent, released or dropped from their queue instead. The PDV
// gets no reply to any of them.
//
// The request data: "MMDD" of the transaction, then its NSU (6 characters); "DPCHIP:" chip
// results and "VLDISP:" may follow. Everything runs under the transaction mutex. Handled in the
// PDV reader's batch (lote_envio_redecard), the rewrites join the batch's commit and the host
// confirmations leave after it; a reversal, and the removal of a stored offline copy, follow
// the commit of what the request rewrote before them.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

void trata_confirmacao_pdv(ContextoRedecard *ctx);
void trata_nao_confirmacao_pdv(ContextoRedecard *ctx);
void TrataConfirmacaoPendencia(ContextoRedecard *ctx);
void TrataNaoConfirmacaoPendencia(ContextoRedecard *ctx);

// A PDV's confirmation keeps its record in state ESTADO_CONFIRMADA_A_ENVIAR until the driver
// link has taken the host confirmation (then 4), the manager's (134) in
// ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR (then 132). The start-up scan ends one a run left so:
// the record (with its complement, of the company's log of the day `mmdd`) gets its company
// (loaded when not in the table yet), its confirmation built and sent again (the host ignores
// a repeated one), a confirmed bill refund's bill moved, its receipt marked for reprint and,
// once the link has the frame, its final state. 1 when the record reached it; 0 when the
// company or its tables are missing or the message cannot be built (nothing sent) or the link
// did not take it in time (the record keeps its state for the next start). Under the
// transaction mutex.
int ReenviaConfirmacaoPendente(ContextoRedecard *ctx, const RegLogRedecard *registro,
                               const ComplementoLogRedecard *complemento, const char *mmdd);
// The manager's refusal (135) of a transaction whose reversal only its frame carries keeps the
// record in ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR until the driver link has taken that frame
// (then 134). The start-up scan ends one a run left so: the reversal recorded and sent again
// (the host takes a repeated one as the repeat it is) and, once the link has the frame, state
// 134. 1 when the record reached 134; 0 when the link did not take the frame in time (the
// record keeps its state for the next start). Under the transaction mutex.
int ReenviaNaoConfirmacaoPendente(ContextoRedecard *ctx, const RegLogRedecard *registro,
                                  const ComplementoLogRedecard *complemento, const char *mmdd);

// The end of a chip pre-authorisation or declined chip transaction: its chip results stored
// in the company's control file and queued in its EMV send table, the current log record
// rewritten. 0, or 1 when the results could not be stored.
int TrataFinishChipPreAutorizOuNegada(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                                      const char *emv, const char *isr);

}  // namespace redecard
