// inicio_log_redecard: the start-up scan of the transaction log for transactions an earlier run
// left in progress: a transaction still at the host is cancelled and reversed, an offline send
// whose answer never came is sent again, and every reversal not finished goes back into the
// retry table. The scan runs on a thread of its own beside the readers, once the driver link is
// open, taking the transaction mutex only around each change.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Opens the search over today's log (yesterday's when today has none) and starts the thread
// "LeTodoLog" with it; failures are reported and the scan skipped.
void TrataLeTodoLog();
// The driver link is open: the scan may send its reversals.
void LiberaLeTodoLog();
// Thread body over the search block: batches of 100 records, 100 ms apart.
int32_t ProcessaLogInicio(void *bloco);
// 1 while a scan started by TrataLeTodoLog has not ended.
int LeTodoLogEmCurso();
// The stop: the scan ends at its next record; waits for it (without the transaction mutex).
void AguardaFimLeTodoLog();

// The work on one record the scan read (mmdd its day), under the transaction mutex: 1 when
// something was done.
int TrataRegistroInicio(ContextoRedecard *ctx, const RegLogRedecard *lido, const char *mmdd);

}  // namespace redecard
