/* The one entry through which the support library and the module framework emit trace
 * records. */
#ifndef BM_TRACE_H
#define BM_TRACE_H

#include <stdint.h>

#include "qd_status.h"
#include "qd_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Emits one record with the level, category and text through the trace dispatch. Without an
 * extension (null) a source-location frame is built from function, file and line; otherwise
 * the caller's extension chain is attached. Always 0. */
QD_STATUS BM_RegistraTrace(QD_TRACEMSG_EXT *ext, QD_TRACE_LEVEL level, const char *category,
                           const char *function, const char *file, int32_t line,
                           const char *text);

/* Call-site form: function, file and line of the caller. */
#define BM_REGISTRA_TRACE(level, category, text) \
  BM_RegistraTrace(NULL, (level), (category), __func__, __FILE__, __LINE__, (text))

#ifdef __cplusplus
}
#endif

#endif
