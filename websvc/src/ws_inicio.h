/* Start of the web-service client library. */
#ifndef WS_INICIO_H
#define WS_INICIO_H

#include "ws_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_VERSAO "1.22"

/* Registers the trace sink and level query, starts the TCP library, makes the JSON library
 * allocate through the runtime (once per process) and traces the banner: 0, or 14 with the
 * trace "QD_MEMMALLOC_0 nao habilitado" when the runtime's allocations are not zero-filled
 * (the binding relies on it). */
int WS_Inicia(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel);
/* The same for a program that only speaks HTTP: no JSON allocator, a banner of its own. */
int WS_IniciaHttp(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel);

#ifdef __cplusplus
}
#endif

#endif /* WS_INICIO_H */
