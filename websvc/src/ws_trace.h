/* The client's trace: every line goes to one process-wide sink, filtered by one level query.
 * Levels: 0 errors, 1 start-up and TLS level-1 messages, 5 payloads and failed requests,
 * 7 request flow, 8 pool and TLS details. */
#ifndef WS_TRACE_H
#define WS_TRACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WS_CAT_WEBSVC "WEBSVC"
#define WS_CAT_HTTP_TX "HTTP-TX"
#define WS_CAT_HTTP_RX "HTTP-RX"
#define WS_CAT_WEBS_TX "WEBS-TX"
#define WS_CAT_WEBS_RX "WEBS-RX"
#define WS_CAT_HTTP_SRV "HTTP-SRV"
#define WS_CAT_HTTP_CLI "HTTP-CLI"
#define WS_CAT_MBEDSSL "MBEDSSL"

#define WS_NIVEL_ERRO 0
#define WS_NIVEL_INICIO 1
#define WS_NIVEL_DADOS 5
#define WS_NIVEL_FLUXO 7
#define WS_NIVEL_DETALHE 8

/* A formatted trace line is cut to this many characters. */
#define WS_TRACE_TAMANHO 255
/* Masked XML and JSON texts reach the sink in records of at most this many bytes. */
#define WS_TRACE_PEDACO 8192

typedef void (*WS_TRACE_SINK)(int nivel, const char *categoria, size_t tamanho,
                              const char *texto);
typedef int (*WS_TRACE_NIVEL)(void);

/* Registers the sink (null = none) and the level query (null = every level up to 99). Set
 * once at start-up, before any request. */
void WS_TraceRegistraSink(WS_TRACE_SINK sink);
void WS_TraceRegistraNivel(WS_TRACE_NIVEL consulta);
/* 1 when a line of this level reaches a sink. */
int WS_TraceAtivo(int nivel);
/* One formatted line (cut to WS_TRACE_TAMANHO characters). */
void WS_Trace(int nivel, const char *categoria, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));
/* length bytes of text as one record, unchanged. */
void WS_TraceTexto(int nivel, const char *categoria, const char *texto, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* WS_TRACE_H */
