// The request header writer. The header is assembled in the connection's work buffer; the
// body follows it in the same send when both fit there, so a small request leaves as one
// segment.

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ws_erros.h"
#include "ws_http.h"
#include "ws_trace.h"

namespace {

// WS_METODO_PRONTO also gets null, so WS_HttpEnviaPedido must test for it before it treats a null
// name as an unknown method.
const char *nome_do_metodo(int metodo) {
  switch (metodo) {
    case WS_METODO_GET: return "GET";
    case WS_METODO_POST: return "POST";
    case WS_METODO_PUT: return "PUT";
    case WS_METODO_DELETE: return "DELETE";
    case WS_METODO_CONNECT: return "CONNECT";
    default: return nullptr;
  }
}

// Appends to the work buffer; false when the text does not fit whole.
struct Escritor {
  // capacidade counts the NUL that vsnprintf writes, so the 4097-byte work buffer takes 4096 bytes
  // of text. Once cheio is set, later calls do nothing; a short line therefore cannot follow one
  // that was cut, and the caller needs a single check at the end.
  char *dados;
  size_t capacidade;
  size_t tamanho = 0;
  bool cheio = false;

  // The format sits at position 2 because the hidden this pointer counts as the first argument.
  void printf(const char *formato, ...) __attribute__((format(printf, 2, 3))) {
    if (cheio) return;
    va_list args;
    va_start(args, formato);
    int n = vsnprintf(dados + tamanho, capacidade - tamanho, formato, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs. A result equal to the space left already
    // means a cut, since the NUL took the last place.
    if (n < 0 || static_cast<size_t>(n) >= capacidade - tamanho)
      cheio = true;
    else
      tamanho += static_cast<size_t>(n);
  }
};

}  // namespace

extern "C" {

int WS_HttpEnviaPedido(WS_CONEXAO *conexao, const WS_PEDIDO_HTTP *pedido) {
  Escritor w{conexao->trabalho, sizeof conexao->trabalho};
  const char *metodo = nome_do_metodo(pedido->metodo);
  // A body without either content type is not sent. This holds for WS_METODO_PRONTO too, although
  // the type is then not written into the header.
  const bool comCorpo = pedido->metodo != WS_METODO_CONNECT && pedido->corpo != nullptr &&
                        pedido->tamanhoCorpo > 0 &&
                        (pedido->tipoConteudo != nullptr || pedido->tipoConteudoFixo != nullptr);
  if (pedido->metodo == WS_METODO_PRONTO) {
    if (pedido->cabecalhoPronto == nullptr) return WS_ERRO_METODO;
    const size_t n = pedido->tamanhoCabecalhoPronto ? pedido->tamanhoCabecalhoPronto
                                                    : strlen(pedido->cabecalhoPronto);
    // The precision of "%.*s" is an int, so a larger length would not survive the cast. With a
    // length given, the text needs no NUL of its own.
    if (n > static_cast<size_t>(INT32_MAX)) return WS_ERRO_CABECALHO_GRANDE;
    w.printf("%.*s", static_cast<int>(n), pedido->cabecalhoPronto);
  } else if (metodo == nullptr || pedido->host == nullptr) {
    return WS_ERRO_METODO;
  } else {
    const char *caminho = pedido->caminho && pedido->caminho[0] ? pedido->caminho : "/";
    if (pedido->metodo == WS_METODO_CONNECT)
      w.printf("%s %s:%d HTTP/1.1\r\nPragma: no-cache\r\nProxy-Connection: Keep-Alive\r\n",
               metodo, pedido->host, pedido->porta);
    else if (pedido->viaProxy)
      w.printf("%s http://%s:%d%s HTTP/1.1\r\n", metodo, pedido->host, pedido->porta, caminho);
    else
      w.printf("%s %s HTTP/1.1\r\n", metodo, caminho);
    if (pedido->porta == 80 || pedido->porta == 443)
      w.printf("Host: %s\r\n", pedido->host);
    else
      w.printf("Host: %s:%d\r\n", pedido->host, pedido->porta);
    // The answer reader stores body bytes as they arrive and undoes only chunking, so the server
    // is asked not to compress.
    w.printf("Accept-Encoding: identity\r\n");
    w.printf("User-Agent: %s\r\n", pedido->agente ? pedido->agente : WS_AGENTE_PADRAO);
    w.printf("Connection: Keep-Alive\r\n");
    if (comCorpo) {
      if (pedido->tipoConteudoFixo)
        w.printf("Content-Type: %s\r\n", pedido->tipoConteudoFixo);
      else
        w.printf("Content-Type: %s; charset=utf-8\r\n", pedido->tipoConteudo);
      w.printf("Content-Length: %zu\r\n", pedido->tamanhoCorpo);
    }
    // Each extra line must bring its own "\r\n"; otherwise the line end written next would merely
    // close it and the header would lack its blank line.
    if (pedido->linhasExtras && pedido->metodo != WS_METODO_CONNECT)
      w.printf("%s", pedido->linhasExtras);
    w.printf("\r\n");
  }
  if (w.cheio) {
    WS_Trace(WS_NIVEL_ERRO, WS_CAT_HTTP_TX, "Header Http nao cabe em %zu bytes",
             sizeof conexao->trabalho - 1);
    return WS_ERRO_CABECALHO_GRANDE;
  }
  WS_Trace(WS_NIVEL_FLUXO, WS_CAT_HTTP_TX, "Header Http - Tamanho: %zu", w.tamanho);
  // Runs before the body is copied in behind the header, so only header bytes reach this trace.
  WS_TraceUrl(WS_NIVEL_FLUXO, WS_CAT_HTTP_TX, w.dados, w.tamanho, conexao->mascaras);

  size_t corpo = comCorpo ? pedido->tamanhoCorpo : 0;
  // What the work buffer held is no answer: the next read starts empty.
  conexao->tamTrabalho = 0;
  // After a 300-byte header, a body of up to 3797 bytes shares the send; it needs no room for a
  // NUL because lengths are passed.
  if (corpo > 0 && corpo <= sizeof conexao->trabalho - w.tamanho) {
    memcpy(w.dados + w.tamanho, pedido->corpo, corpo);
    int rc = WS_Envia(conexao, w.dados, w.tamanho + corpo);
    memset(w.dados, 0, w.tamanho + corpo);  // the body may carry card data
    return rc;
  }
  // A larger body goes out straight from the caller's memory, and only if the header was sent
  // whole.
  int rc = WS_Envia(conexao, w.dados, w.tamanho);
  if (rc == WS_OK && corpo > 0) rc = WS_Envia(conexao, pedido->corpo, corpo);
  return rc;
}

}  // extern "C"
