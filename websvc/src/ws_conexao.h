/* One connection of the web-service client (or of its server side): the socket, the TLS
 * session when the link is secure, the work buffer a header is read and written in, the
 * answer buffer a body is gathered in, the parsed header, and the byte counters. */
#ifndef WS_CONEXAO_H
#define WS_CONEXAO_H

#include <stddef.h>
#include <stdint.h>

#include "ws_buffer.h"
#include "ws_mascara.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_TAM_TRABALHO 4096   /* the work buffer: a header never exceeds it */

typedef struct WS_SESSAO_TLS WS_SESSAO_TLS;

/* Request methods: the server's numbering, which the client shares. */
enum {
  WS_METODO_GET = 1,
  WS_METODO_POST = 2,
  WS_METODO_CONNECT = 3, /* the client's proxy tunnel */
  WS_METODO_HEAD = 4,    /* server side only */
  WS_METODO_PUT = 5,
  WS_METODO_DELETE = 6,
  WS_METODO_PRONTO = 98  /* the caller supplies the whole header */
};

typedef struct WS_CABECALHO {
  int chunked;            /* Transfer-Encoding: chunked */
  int ateFechar;          /* no Content-Length and not chunked: the body runs to the close */
  int64_t contentLength;  /* -1 = none */
  int keepAlive;          /* 1 unless a Connection header says otherwise */
  int status;             /* client: the answer's status */
  int metodo;             /* server: WS_METODO_* */
  char caminho[WS_TAM_TRABALHO]; /* server: decoded and cleaned path */
  char consulta[WS_TAM_TRABALHO]; /* server: the text after '?' */
  char ifNoneMatch[WS_TAM_TRABALHO]; /* server: quotes removed */
  char autorizacao[WS_TAM_TRABALHO];
  char soapAction[WS_TAM_TRABALHO];
  WS_BUFFER texto;        /* copy of the raw header text */
} WS_CABECALHO;

typedef struct WS_CONEXAO {
  int socket;             /* -1 = none */
  WS_SESSAO_TLS *tls;     /* null for plain HTTP */
  int timeoutResposta;    /* seconds every receive and send may wait */
  uint64_t prazoMs;       /* the exchange's deadline on the process clock's milliseconds
                           * (QD_RelogioMilissegundos); 0 = none */
  char trabalho[WS_TAM_TRABALHO + 1];
  size_t tamTrabalho;     /* bytes in trabalho */
  WS_BUFFER resposta;     /* the body, NUL-terminated; at most WS_RESPOSTA_MAXIMA bytes */
  WS_CABECALHO cabecalho;
  uint64_t enviados;
  uint64_t recebidos;
  const WS_MASCARA *mascaras; /* masking list of the current request, or null */
} WS_CONEXAO;

/* A connection over socket (-1 = none yet), no TLS, empty buffers. */
void WS_ConexaoInicia(WS_CONEXAO *conexao, int socket, int timeoutResposta);
/* Ends the TLS session (close notify), closes the socket and frees the buffers. */
void WS_ConexaoFecha(WS_CONEXAO *conexao);

/* Gives the connection the deadline of the exchange it now serves: `segundos` from now (0 or
 * less: none). Until it is cleared every wait takes what is left of it, and once it has passed
 * every send and receive fails with 10 without waiting. */
void WS_ConexaoDefinePrazo(WS_CONEXAO *conexao, int segundos);
/* *espera <- seconds a wait may last under the deadline prazoMs (0 = none): `segundos` without
 * one, else the time left rounded up to a whole second, never more than a positive `segundos`.
 * 0 (and *espera 0) once the deadline has passed, else 1. */
int WS_EsperaPrazo(uint64_t prazoMs, int segundos, int *espera);

/* Sends length bytes whole: 0, 10 when the peer stops reading for the time-out (or the
 * deadline passes), a TCP code, or a TLS code - 1000. */
int WS_Envia(WS_CONEXAO *conexao, const void *dados, size_t length);
/* Receives what arrives within timeoutSeconds (and before the deadline), at most length bytes
 * (and at most 0x7FFF): 0 with *recebido > 0, 10 time-out, 11 closed by the peer, a TCP code,
 * or a TLS code - 1000. */
int WS_Recebe(WS_CONEXAO *conexao, void *buffer, size_t length, int timeoutSeconds,
              size_t *recebido);

#ifdef __cplusplus
}
#endif

#endif /* WS_CONEXAO_H */
