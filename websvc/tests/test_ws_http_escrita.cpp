// The request writer on the wire, and the form and path encoders.
#include <gtest/gtest.h>

#include <string>

#include "ws_erros.h"
#include "ws_http.h"
#include "ws_teste_apoio.h"

namespace {

using ws_teste::Cliente;
using ws_teste::Roteiro;
using ws_teste::Servidor;

// Most of these tests send a request to a loopback peer that plays this answer, then compare what
// the peer received with the expected text. The zero Content-Length lets the reader finish at
// once, with no body to wait for. no_fio does the round trip for tests that need the raw bytes;
// others drive the client themselves to see its return codes and byte count. The encoder test
// works on a buffer alone.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// The bytes the peer received for one request.
std::string no_fio(WS_PEDIDO_HTTP pedido, int *rc, unsigned short *porta = nullptr) {
  Servidor s(ws_teste::Responde(kOk));
  if (porta) *porta = s.porta();
  Cliente c(s.porta(), 5);
  // Port 0 stands for the peer's own port, known only once it listens. The request is passed by
  // value, so the caller learns the number through porta, not from its own copy. A port already
  // set is kept and shows up only in the text sent, since the connection goes to the peer either
  // way.
  if (pedido.porta == 0) pedido.porta = s.porta();
  *rc = WS_HttpEnviaPedido(c.get(), &pedido);
  // The answer is read only after a good send; otherwise the send's own code is returned.
  if (*rc == WS_OK) *rc = WS_HttpLeResposta(c.get(), pedido.metodo);
  return s.pedido();
}

TEST(HttpEscrita, PostCarriesTheHeaderExactlyThenTheBody) {
  const std::string corpo(1234, 'x');
  WS_PEDIDO_HTTP p{};
  p.metodo = WS_METODO_POST;
  p.host = "localhost";
  p.caminho = "/base/Authorize";
  p.corpo = corpo.data();
  p.tamanhoCorpo = corpo.size();
  p.tipoConteudo = "text/xml";
  int rc = -1;
  unsigned short porta = 0;
  std::string fio = no_fio(p, &rc, &porta);
  ASSERT_EQ(WS_OK, rc);
  // The whole stream is compared, so a moved, doubled or missing header line fails as well as a
  // wrong one. The plain "text/xml" of the request goes out with "; charset=utf-8" added, and the
  // 1234 bytes of body set Content-Length.
  EXPECT_EQ("POST /base/Authorize HTTP/1.1\r\nHost: localhost:" + std::to_string(porta) +
                "\r\nAccept-Encoding: identity\r\nUser-Agent: QuillonarDextro HTTP 1.0\r\n"
                "Connection: Keep-Alive\r\nContent-Type: text/xml; charset=utf-8\r\n"
                "Content-Length: 1234\r\n\r\n" + corpo,
            fio);
}

TEST(HttpEscrita, HostPortAgentAndExtraLines) {
  // Each contem begins with the line break before it and runs to the end of the line, so "Host:
  // localhost" with a port after it would not match. The extra line is expected right before the
  // blank line that ends the header. In the last row both content types are set: the fixed one
  // wins and gets no charset.
  struct Caso {
    const char *nome;
    int porta;
    const char *agente;
    const char *extras;
    const char *fixo;
    int rc;
    const char *contem;
  } casos[] = {
      {"porta 443 sem porta no Host", 443, nullptr, nullptr, nullptr, WS_OK, "\r\nHost: localhost\r\n"},
      {"porta 80 sem porta no Host", 80, nullptr, nullptr, nullptr, WS_OK, "\r\nHost: localhost\r\n"},
      {"agente do chamador", 0, "Agente/2", nullptr, nullptr, WS_OK, "\r\nUser-Agent: Agente/2\r\n"},
      {"linhas extras", 0, nullptr, "X-Um: 1\r\n", nullptr, WS_OK, "\r\nX-Um: 1\r\n\r\n"},
      {"tipo fixo", 0, nullptr, nullptr, "application/json", WS_OK,
       "\r\nContent-Type: application/json\r\n"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    WS_PEDIDO_HTTP p{};
    p.metodo = WS_METODO_POST;
    p.host = "localhost";
    p.porta = c.porta;
    p.caminho = "/x";
    p.corpo = "{}";
    p.tamanhoCorpo = 2;
    p.tipoConteudo = "text/xml";
    p.tipoConteudoFixo = c.fixo;
    p.agente = c.agente;
    p.linhasExtras = c.extras;
    // Ports 80 and 443 are not the peer's: the Host line is read off the wire all the same, by
    // sending to the peer's port with the header written for the given one.
    Servidor s(ws_teste::Responde(kOk));
    Cliente cli(s.porta(), 5);
    if (p.porta == 0) p.porta = s.porta();
    EXPECT_EQ(c.rc, WS_HttpEnviaPedido(cli.get(), &p));
    EXPECT_EQ(WS_OK, WS_HttpLeResposta(cli.get(), p.metodo));
    EXPECT_NE(std::string::npos, s.pedido().find(c.contem)) << s.pedido();
  }
}

TEST(HttpEscrita, RefusedBeforeAnythingIsSent) {
  // This one line is 9 + 4096 + 2 = 4107 bytes, so the header is too large whatever else it holds.
  const std::string longas = "X-Longa: " + std::string(4096, 'a') + "\r\n";
  struct Caso {
    int metodo;
    const char *extras;
    int rc;
  } casos[] = {{WS_METODO_POST, longas.c_str(), WS_ERRO_CABECALHO_GRANDE}, {77, nullptr, WS_ERRO_METODO}};
  for (const Caso &c : casos) {
    Servidor s(ws_teste::Responde(kOk));
    Cliente cli(s.porta(), 5);
    WS_PEDIDO_HTTP p{};
    p.metodo = c.metodo;
    p.host = "localhost";
    p.porta = s.porta();
    p.linhasExtras = c.extras;
    EXPECT_EQ(c.rc, WS_HttpEnviaPedido(cli.get(), &p));
    // The count of bytes sent must still be zero: both refusals have to come before the first
    // write, or the peer would be left with half a request.
    EXPECT_EQ(0u, cli->enviados);
  }
}

TEST(HttpEscrita, ProxyAndConnectLines) {
  // Through a proxy the request line carries the absolute URL, with port 8443. CONNECT names just
  // host and port, so the path set below must not appear in it.
  struct Caso {
    int metodo;
    int viaProxy;
    const char *linha;
  } casos[] = {
      {WS_METODO_GET, 1, "GET http://host.example:8443/a?b=1 HTTP/1.1\r\n"},
      {WS_METODO_CONNECT, 0, "CONNECT host.example:8443 HTTP/1.1\r\n"},
  };
  for (const Caso &c : casos) {
    WS_PEDIDO_HTTP p{};
    p.metodo = c.metodo;
    p.viaProxy = c.viaProxy;
    p.host = "host.example";
    p.porta = 8443;
    p.caminho = "/a?b=1";
    p.linhasExtras = "X-Nao-No-Connect: 1\r\n";
    int rc = -1;
    std::string fio = no_fio(p, &rc);
    EXPECT_EQ(WS_OK, rc);
    EXPECT_EQ(0u, fio.find(c.linha)) << fio;
    // Both sides are booleans: the extra line must be absent for CONNECT and present for GET.
    EXPECT_EQ(c.metodo == WS_METODO_CONNECT, fio.find("X-Nao-No-Connect") == std::string::npos);
  }
}

TEST(HttpCodifica, QueryAndPathForms) {
  const WS_ELEMENTO_URL elementos[] = {{"nome", "a b&c"}, {"grande", nullptr}, {"v", "é-._~"}};
  const std::string grande(700, 'z');
  // The null value in elementos is only a placeholder; the encoder gets this copy, with the long
  // value in its place.
  WS_ELEMENTO_URL comGrande[3] = {elementos[0], {"grande", grande.c_str()}, elementos[2]};
  // The "?" or "/" after the base is added only when the URL does not already end in it, and a
  // separator also follows the last value. "a b&c" becomes a%20b%26c, the two UTF-8 bytes of "é"
  // become %C3%A9, and "-._~" passes unchanged.
  struct Caso {
    const char *url;
    int forma;
    const char *esperado;
  } casos[] = {
      {"http://h/s", WS_FORMA_CONSULTA, "http://h/s?nome=a%20b%26c&v=%C3%A9-._~&"},
      {"http://h/s?", WS_FORMA_CONSULTA, "http://h/s?nome=a%20b%26c&v=%C3%A9-._~&"},
      {"http://h/s", WS_FORMA_CAMINHO, "http://h/s/nome/a%20b%26c/v/%C3%A9-._~/"},
      {"http://h/s/", WS_FORMA_CAMINHO, "http://h/s/nome/a%20b%26c/v/%C3%A9-._~/"},
  };
  for (const Caso &c : casos) {
    WS_BUFFER url;
    WS_BufferInicia(&url, 0, 0);
    // The base goes in first because the encoder appends to what the buffer already holds.
    WS_BufferAcrescenta(&url, c.url, strlen(c.url));
    // The 700-byte value takes 2100 bytes encoded: that element is dropped.
    EXPECT_EQ(WS_OK, WS_HttpCodificaUrl(&url, comGrande, 3, c.forma));
    EXPECT_STREQ(c.esperado, url.dados);
    WS_BufferLibera(&url);
  }
}

}  // namespace
