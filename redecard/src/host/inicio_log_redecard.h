// inicio_log_redecard: the start-up scan of the transaction log for transactions an earlier run
// left in progress: a transaction still at the host is cancelled and reversed, an offline send
// whose answer never came is sent again, every reversal not finished goes back into the retry
// table, a confirmation the driver link may not have taken (ESTADO_CONFIRMADA_A_ENVIAR, or
// ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR for the manager's) is sent again and its record finished,
// as is the reversal of the manager's refusal that only its frame carries
// (ESTADO_PENDENTE_NAO_CONFIRMADA_A_ENVIAR), and a sale left approved without the PDV's word is
// named to the operator. The scan runs on a thread of its own beside the readers, once the driver
// link is open, taking the transaction mutex only around each change. After the driver's return
// the reversals of the retry table go out at once.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Opens the search over today's log (yesterday's when today has none) and starts the thread
// "LeTodoLog" with it; failures are reported and the scan skipped.
void TrataLeTodoLog();
// The driver link is open: the scan may send its reversals. From then on, each return of the
// driver after requests to it were lost (the link's notice) makes every reversal of the retry
// table due at once (on a thread of its own, under the transaction mutex).
void LiberaLeTodoLog();
// Every reversal of the retry table due now, with a new round of attempts (the caller holds the
// transaction mutex).
void AntecipaDesfazimentos();
// The link's notice of the driver's return: starts AntecipaDesfazimentos's thread.
void AvisoRetornoDriver(int16_t rede);
int32_t AntecipaDesfazimentosThread(void *argumento);
// Thread body over the search block: batches of 100 records, 100 ms apart.
int32_t ProcessaLogInicio(void *bloco);
// 1 while a scan started by TrataLeTodoLog has not ended.
int LeTodoLogEmCurso();
// The stop: the scan ends at its next record; waits for it and for a resend after the driver's
// return (without the transaction mutex).
void AguardaFimLeTodoLog();

// The work on one record the scan read (mmdd its day), under the transaction mutex: 1 when
// something was done. A sale an earlier run left approved and unconfirmed (state 2) is named
// to the operator and in the audit trail ("Transacao aprovada sem confirmacao do PDV: ...") and
// left as it is.
int TrataRegistroInicio(ContextoRedecard *ctx, const RegLogRedecard *lido, const char *mmdd);

}  // namespace redecard
