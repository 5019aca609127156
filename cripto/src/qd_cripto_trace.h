/* Trace category and levels shared by the crypto helpers (internal). */
#ifndef QD_CRIPTO_TRACE_H
#define QD_CRIPTO_TRACE_H

#include "qd_trace.h"

#define QD_CRIPTO_CATEGORY "qdpr/cripto"
/* A caller's mistake that the helper refused (nothing was done). */
#define QD_CRIPTO_LEVEL_ERROR QD_TRACE_LEVEL_CALLFAIL
/* The last record before the process is ended. */
#define QD_CRIPTO_LEVEL_FATAL 10

#endif /* QD_CRIPTO_TRACE_H */
