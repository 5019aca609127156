// bm_relogio: the one calendar clock of the support library's timed services. The scheduler
// reads its due times from it and the keyed cache stamps its entries with its seconds; a test
// replaces it to check due times and expiry without waiting for the real clock.
#pragma once

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads the calendar time: seconds since 1970 (UTC) and nanoseconds within that second
// (0 to 999,999,999). Returns 0 or a QD_STATUS.
typedef QD_STATUS (*BM_RELOGIO_FN)(int64_t* segundos, int32_t* nanos);

// Installs fn as the calendar clock of the process (null restores the system clock) and
// returns the function that was installed before (null for the system clock).
BM_RELOGIO_FN BM_RelogioDefine(BM_RELOGIO_FN fn);

// The current calendar time through the installed clock. On a failure of a replaced clock,
// or an answer out of range, the system clock answers instead.
QD_STATUS BM_RelogioAgora(int64_t* segundos, int32_t* nanos);

// The seconds part of BM_RelogioAgora.
int64_t BM_RelogioSegundos(void);

#ifdef __cplusplus
}
#endif
