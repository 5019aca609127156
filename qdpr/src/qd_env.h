// qd_env: environment reads of the runtime, serialised by one process-wide lock.
#pragma once

#include <stddef.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets up the environment lock; part of the process start-up. Idempotent and safe to call
// from several threads; the reads below also work when it was never called.
QD_STATUS QD_EnvLockInit(void);
// 304 (QD_NOTFOUND) when the variable is not set (buffer emptied when size > 0); otherwise
// QD_StrCopy of the value (0; 22 for size 0; 34 when cut). 22 for a null name.
QD_STATUS QD_EnvGet(char* buffer, size_t size, const char* name);
// Heap copy of the value in *out (free with QD_MemFree): 304 when not set, 12 without
// memory, 22 for a null out or name.
QD_STATUS QD_EnvGetAlloc(char** out, const char* name);

#ifdef __cplusplus
}
#endif
