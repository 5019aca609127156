// virada_dia_redecard: the day change and the daily transition of the Redecard module, and the
// deletion of old control and receipt files. Time is read from the process clock (qd_relogio).
#pragma once

#include <stdint.h>

#include "processo_redecard.h"

namespace redecard {

// Once per main-loop pass: a new day recomputes the pre-dated limits of the open companies;
// at HoraTransicao (once a day) the local-configuration interval is re-read, the reopen counter
// reset, every open company marked for reload and the old-file pass started.
void TrataViradaDia(ProcessoRedecard *processo);
// The thread body of the old-file pass (argument: the process state): control files older than
// DiasArqEmv days and, with HabilitaReimpressao 1, receipt files older than DiasReimpressao.
int32_t ApagaLogReimpressao(void *argumento);
// Every "log/tck_MMDD.005" of a day before the cut-off "YYYYMMDD" is overwritten with zeros and
// deleted (pausing 100 ms after each entry).
void ApagaRecibosAntigos(const char *corte);
// 1 when the day "DDMM" (completed with its year as the receipt names are) is not older than
// today minus `dias` days.
int DataDentroDoPrazo(int32_t dias, const char *ddmm);

}  // namespace redecard
