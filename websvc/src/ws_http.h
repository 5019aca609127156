/* HTTP/1.1 messages of the web-service client: writing a request, reading an answer (length-
 * delimited, chunked or up to the close), reading a request on the server side, and the form
 * and path encoders of GET and DELETE URLs. */
#ifndef WS_HTTP_H
#define WS_HTTP_H

#include <stddef.h>

#include "ws_buffer.h"
#include "ws_conexao.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WS_AGENTE_PADRAO "QuillonarDextro HTTP 1.0"

typedef struct WS_PEDIDO_HTTP {
  int metodo;                   /* WS_METODO_GET, _POST, _PUT, _DELETE, _CONNECT or _PRONTO */
  const char *host;
  int porta;
  const char *caminho;          /* path and query; CONNECT ignores it */
  int viaProxy;                 /* plain HTTP through a proxy: absolute URL on the request line */
  const char *corpo;            /* body or null */
  size_t tamanhoCorpo;
  const char *tipoConteudo;     /* "text/xml" etc.; "; charset=utf-8" is added */
  const char *tipoConteudoFixo; /* Content-Type sent as given (wins over tipoConteudo) */
  const char *agente;           /* User-Agent, null = WS_AGENTE_PADRAO */
  const char *linhasExtras;     /* extra header lines, each ending "\r\n", or null */
  const char *cabecalhoPronto;  /* WS_METODO_PRONTO: the whole header, sent as given */
  size_t tamanhoCabecalhoPronto; /* its length (0 = up to its NUL) */
} WS_PEDIDO_HTTP;

/* Writes the header into the work buffer and sends it, then the body: 0, 2 unknown method,
 * (a CONNECT carries "Pragma: no-cache" and "Proxy-Connection: Keep-Alive" after its request
 * line, and neither body nor extra lines),
 * 16 when the header does not fit in WS_TAM_TRABALHO bytes, or the send's code. */
int WS_HttpEnviaPedido(WS_CONEXAO *conexao, const WS_PEDIDO_HTTP *pedido);

/* Reads one answer: 0 for status 200 or 201, 2000 + the status otherwise, or 9 bad status line
 * or header, 10, 11, 13 (answer past WS_RESPOSTA_MAXIMA, refused before it is read), 14, 16
 * (header past WS_TAM_TRABALHO), a TCP or TLS code. The body stays NUL-terminated in
 * conexao->resposta; conexao->cabecalho holds the parsed header. metodo is the request's:
 * after a CONNECT a 200/201 ends the answer. */
int WS_HttpLeResposta(WS_CONEXAO *conexao, int metodo);

/* Server side. Parses a request header (request line and header lines) into cabecalho:
 * 0, 100 bad request line, 101 unknown method, 9 bad header line, 13 announced body too
 * large. The path is %XX-decoded and cleaned of repeated separators and "..". */
int WS_HttpAnalisaRequisicao(const char *texto, size_t tamanho, WS_CABECALHO *cabecalho);
/* Reads one request from the connection (header, then its body into conexao->resposta):
 * as WS_HttpAnalisaRequisicao, or 10, 11, 14, 16, a TCP or TLS code. */
int WS_HttpLeRequisicao(WS_CONEXAO *conexao);

/* Form and path encoding of a URL built from (name, value) elements. */
typedef struct WS_ELEMENTO_URL {
  const char *nome;
  const char *valor;
} WS_ELEMENTO_URL;

enum { WS_FORMA_CONSULTA = 0, WS_FORMA_CAMINHO = 1 };

/* Appends '?' (query form) or '/' (path form) to url unless it ends with it, then each element
 * as name=value& (query) or name/value/ (path); letters, digits and "-._~" are copied, any
 * other byte becomes %XX. An element longer than 2048 encoded bytes is dropped (traced).
 * 0, 13 or 14 (as WS_BufferAcrescenta). */
int WS_HttpCodificaUrl(WS_BUFFER *url, const WS_ELEMENTO_URL *elementos, size_t quantidade,
                       int forma);

#ifdef __cplusplus
}
#endif

#endif /* WS_HTTP_H */
