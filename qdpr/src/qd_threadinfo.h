// qd_threadinfo: the calling thread's stack bounds.
#pragma once

#include <stddef.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The calling thread's system information block; this system offers none: null.
void* QD_ThreadTeb(void);
// Size of the calling thread's stack (base minus limit); 38 (QD_ENOSYS) when the bounds are
// not available or inverted.
QD_STATUS QD_ThreadStackSize(size_t* size);

#ifdef __cplusplus
}
#endif
