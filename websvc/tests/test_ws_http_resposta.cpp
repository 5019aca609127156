// The answer reader against a loopback peer playing each answer.
#include <gtest/gtest.h>

#include <string>

#include "ws_erros.h"
#include "ws_http.h"
#include "ws_teste_apoio.h"

namespace {

using ws_teste::Cliente;
using ws_teste::Roteiro;
using ws_teste::Servidor;

// Each row is an answer played byte for byte by a loopback peer, with what the reader must make of
// it: the return code, the body, whether the connection may be kept, and whether a refusal came
// before memory was taken for the body. The table test gives each row its own peer and client, so
// nothing read for one answer is left over for the next. The last test covers a peer that never
// answers.
struct Caso {
  const char *nome;
  std::string resposta;
  int rc;
  std::string corpo;  // checked when rc is 0 or 2000 + status
  int keepAlive;      // -1 = not checked
  bool semAlocar;     // refused before any body memory was taken
};

TEST(HttpResposta, Table) {
  // One byte past the limit and exactly at it. The rows below spell the same limit out as 5242880
  // and 5242881, so a change to the constant must be carried into those texts too.
  const std::string enorme(WS_RESPOSTA_MAXIMA + 1, 'b');
  const std::string exato(WS_RESPOSTA_MAXIMA, 'c');
  // Statuses 200 and 201 give WS_OK, while 204 and 404 give 2000 plus the status, with the body
  // still delivered. In the row with an extension, chunks of 3 and 2 bytes join to "abcde", and
  // the trailer is left out. Keep-alive is 0 when the answer says close, even on a folded line, or
  // when only the close marks the end of the body.
  const Caso casos[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", WS_OK, "hello", 1, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", WS_OK,
       "hello", 1, false},
      {"chunked with extension and trailer",
       "HTTP/1.1 201 Created\r\ntransfer-encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n",
       WS_OK, "abcde", 1, false},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nhello", WS_OK, "hello", 0, false},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       WS_OK, "ok", 1, false},
      {"404 keeps the body", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnada", 2404, "nada", 1,
       false},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 2204, "", 1, false},
      {"bare line feeds and folded header", "http/1.1 200 OK\nConnection:\n  close\nContent-Length: 1\n\nz",
       WS_OK, "z", 0, false},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", WS_OK, "",
       0, false},
      {"header over 4096", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       WS_ERRO_CABECALHO_GRANDE, "", -1, true},
      {"body over the limit until close", "HTTP/1.1 200 OK\r\n\r\n" + enorme, WS_ERRO_GRANDE, "", -1,
       false},
      {"body at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\n\r\n" + exato, WS_OK, exato, 1,
       false},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", WS_ERRO_CABECALHO, "", -1, true},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", WS_ERRO_CABECALHO, "", -1, true},
      {"content-length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1a\r\n\r\n", WS_ERRO_CABECALHO,
       "", -1, true},
      {"content-length too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
       WS_ERRO_GRANDE, "", -1, true},
      {"content-length one past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 5242881\r\n\r\n",
       WS_ERRO_GRANDE, "", -1, true},
      {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\n",
       WS_ERRO_GRANDE, "", -1, true},
      {"chunk size not a number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       WS_ERRO_CABECALHO, "", -1, true},
      {"short body then close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", WS_ERRO_FECHADA, "",
       -1, false},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Servidor s(ws_teste::Responde(c.resposta));
    Cliente cli(s.porta(), 5);
    WS_PEDIDO_HTTP p{};
    p.metodo = WS_METODO_GET;
    p.host = "localhost";
    p.porta = s.porta();
    p.caminho = "/";
    ASSERT_EQ(WS_OK, WS_HttpEnviaPedido(cli.get(), &p));
    EXPECT_EQ(c.rc, WS_HttpLeResposta(cli.get(), p.metodo));
    // Other codes leave the body unspecified, so it is looked at only for WS_OK and for HTTP
    // statuses such as 2404.
    if (c.rc == WS_OK || c.rc > WS_BASE_HTTP) {
      ASSERT_NE(nullptr, cli->resposta.dados);
      EXPECT_EQ(c.corpo.size(), cli->resposta.tamanho);
      // Compared as a boolean, so a mismatch in the row of 5242880 bytes does not print both
      // bodies.
      EXPECT_TRUE(std::string(cli->resposta.dados, cli->resposta.tamanho) == c.corpo);
      // A NUL follows the body and is not counted in tamanho. This holds for the empty body of a
      // 204 too, which is why dados may not be null there.
      EXPECT_EQ('\0', cli->resposta.dados[cli->resposta.tamanho]);
    }
    if (c.keepAlive >= 0) {
      EXPECT_EQ(c.keepAlive, cli->cabecalho.keepAlive);
    }
    if (c.semAlocar) {
      // A declared length or chunk size over the limit must be refused on the number alone. A body
      // that runs to the close shows its size only as it arrives, so that row does not ask for
      // this.
      EXPECT_EQ(0u, cli->resposta.alocado);
    }
  }
}

TEST(HttpResposta, SilentPeerGivesTimeOut) {
  Roteiro r;
  r.silencioso = true;
  Servidor s(r);
  Cliente cli(s.porta(), 1);
  WS_PEDIDO_HTTP p{};
  p.metodo = WS_METODO_GET;
  p.host = "localhost";
  p.porta = s.porta();
  // The path is left null here, and the send must still succeed; the time-out has to come from the
  // read.
  ASSERT_EQ(WS_OK, WS_HttpEnviaPedido(cli.get(), &p));
  EXPECT_EQ(WS_ERRO_TIMEOUT, WS_HttpLeResposta(cli.get(), p.metodo));
}

}  // namespace
