/* The request executor: one HTTP request and its answer over a new or pooled connection,
 * directly or through a proxy, optionally moved along the URLs of a contingency set. */
#ifndef WS_REQUISICAO_H
#define WS_REQUISICAO_H

#include <stddef.h>
#include <stdint.h>

#include "ws_certificado.h"
#include "ws_mascara.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConjuntoContingencia ConjuntoContingencia;
typedef struct WS_POOL WS_POOL;

/* Told of every attempt of a contingency round: the URL's index in the set, the full URL
 * tried and the attempt's result. */
typedef void (*WS_FUNCAO_TENTATIVA)(void *usuario, int indice, const char *url, int resultado);

/* Options of one request, copied by value when the request starts. A zeroed record asks for
 * the defaults. */
typedef struct OpcoesRequisicao {
  const char *linhasExtras;     /* extra header lines, each ending "\r\n", or null */
  int timeoutConexao;           /* connect time-out in seconds (0 = 5) */
  int timeoutResposta;          /* answer time-out in seconds (0 = 15): the deadline of each
                                 * exchange (a URL's attempt), from its start to the answer's
                                 * end, connect and handshake included */
  const char *proxy;            /* "host" or "host:port" (port 8080 when none); null or "" = none */
  const char *agente;           /* User-Agent (null = the library's) */
  const char *tipoConteudo;     /* Content-Type sent as given instead of "<type>; charset=utf-8" */
  uint64_t enviados;            /* out: bytes sent */
  uint64_t recebidos;           /* out: bytes received */
  const WS_MASCARA *mascaras;   /* names whose values are masked in the trace, or null */
  const WS_CERTIFICADO *confiavel;  /* chain the HTTPS host must lead to (null = system bundle) */
  const WS_CHAVE_PROPRIA *propria;  /* own certificate and key shown to the host, or null */
  ConjuntoContingencia *contingencia; /* null = the URL argument is the whole URL */
  WS_FUNCAO_TENTATIVA tentativa;      /* called after each attempt of a set, or null */
  void *usuarioTentativa;
  WS_POOL *pool;                /* connections kept open between requests, or null */
  int guardaResposta;           /* hand the answer's body over even when the request failed */
  int semCorpoNoTrace;          /* the request's body carries nothing to log */
} OpcoesRequisicao;

/* What is sent: body bytes and their type (a body needs both); for the raw method the whole
 * header text and its length. */
typedef struct WS_CORPO {
  const char *dados;
  size_t tamanho;
  const char *tipo;             /* "text/xml", "application/json" ... */
  const char *cabecalho;        /* WS_METODO_PRONTO only */
  size_t tamanhoCabecalho;
} WS_CORPO;

/* What came back: the body (NUL-terminated, the length without the NUL) and, for the raw
 * method, the answer's header text. Free with WS_LiberaResposta. */
typedef struct WS_RESPOSTA {
  char *corpo;
  size_t tamanho;
  char *cabecalho;
  size_t tamanhoCabecalho;
} WS_RESPOSTA;

/* Executes one request. metodo: 1 GET, 2 POST, 5 PUT, 6 DELETE, 98 raw (corpo carries the
 * whole header); any other, or 98 without its header, gives 2. url is "http://" or
 * "https://" (any case, blanks around it ignored), optional "user@", host, optional ":port",
 * path; with a contingency set in the options it is the path appended to each URL of the
 * set. corpo and resposta may be null. Result: 0, 2, 8 bad URL, 9-16, a TCP code (-107
 * refused, -116 connect time-out), a TLS code - 1000, 2000 + an HTTP status other than 200
 * and 201; with a set, the last attempt's result. */
int WS_Executa(int metodo, const char *url, const WS_CORPO *corpo, WS_RESPOSTA *resposta,
               OpcoesRequisicao *opcoes);

/* Frees what WS_Executa handed over and zeroes the record. */
void WS_LiberaResposta(WS_RESPOSTA *resposta);

/* A URL split into its parts. */
typedef struct WS_URL {
  int tls;                /* "https://" */
  char host[256];
  int porta;
  const char *caminho;    /* points into the URL given: from the first '/' after the host */
  size_t tamanhoCaminho;  /* 0 when the URL has no path ("/" is meant) */
} WS_URL;

/* 0, or 8 for a URL that is empty, of another scheme, without a host, with a host longer than
 * 255 characters or a port that is not a number from 1 to 65535. */
int WS_SeparaUrl(const char *url, WS_URL *partes);

#ifdef __cplusplus
}
#endif

#endif /* WS_REQUISICAO_H */
