/* The web-service client's trace: one sink and one level query for the whole process.
 *
 * A line reaches the sink when a sink is registered and its level is not above what the level
 * query answers (99 when no query is registered). Lines are formatted into 255 bytes; a longer
 * text keeps what fits. */
#ifndef WS_LIGACAO_TRACE_H
#define WS_LIGACAO_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels: 0 errors, 1 start-up, 5 payloads and failed results, 7 request flow, 8 details. */
typedef void (*WS_TRACE_SINK)(int nivel, const char *categoria, int tamanho, const char *texto);
typedef int (*WS_TRACE_NIVEL)(void);

void WS_RegistraTrace(WS_TRACE_SINK sink, WS_TRACE_NIVEL nivel);
void WS_Trace(int nivel, const char *categoria, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
