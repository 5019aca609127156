// fuzz_http_resposta: libFuzzer target for the web-service client's answer reader. The input
// is what the host sends: it is written to one end of a socket pair, that end is closed, and
// the reader takes the answer off the other end (status line, header, body by length, chunked
// or up to the close). The body it accepts is then masked as XML and JSON, as the trace does.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "ws_conexao.h"
#include "ws_erros.h"
#include "ws_http.h"
#include "ws_mascara.h"

namespace {

const WS_MASCARA kMascarasResposta[] = {{"PAN", 6}, {"Track2", 0}, {nullptr, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  // A socket pair holds this much without a reader.
  if (tamanho > 0x10000) return 0;
  int par[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) return 0;
  int buffer = 0x40000;
  setsockopt(par[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(par[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (tamanho > 0 && write(par[1], dados, tamanho) != static_cast<ssize_t>(tamanho)) {
    close(par[0]);
    close(par[1]);
    return 0;
  }
  close(par[1]);
  std::unique_ptr<WS_CONEXAO> c(new WS_CONEXAO);
  WS_ConexaoInicia(c.get(), par[0], 1);
  int rc = WS_HttpLeResposta(c.get(), WS_METODO_POST);
  if (rc == WS_OK || rc > WS_BASE_HTTP) {
    if (c->resposta.tamanho > WS_RESPOSTA_MAXIMA || c->resposta.dados == nullptr ||
        c->resposta.dados[c->resposta.tamanho] != '\0')
      __builtin_trap();
    WS_MascaraXml(c->resposta.dados, c->resposta.tamanho, kMascarasResposta);
    WS_MascaraJson(c->resposta.dados, c->resposta.tamanho, kMascarasResposta);
  }
  WS_ConexaoFecha(c.get());  // closes par[0]
  return 0;
}
