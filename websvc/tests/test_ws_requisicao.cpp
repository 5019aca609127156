// The executor: URL split, refused methods and URLs, a refused port, HTTPS with the scheme in
// upper case, the raw method, and one deadline for an exchange with a peer that trickles.
#include <gtest/gtest.h>

#include <string>

#include "morvo_test_time.h"
#include "ws_erros.h"
#include "ws_requisicao.h"
#include "ws_servidor_teste.h"

namespace {

using ws_teste::Http;
using ws_teste::Recebido;
using ws_teste::ServidorHttp;

// Checks how a URL is split and then runs whole requests through WS_Executa against loopback
// servers. The split is tested alone first because the executor depends on it for TLS, host, port
// and path. The later tests follow a request from early refusal, through TLS and error statuses,
// to a raw header and a deadline, reading results from the return code, the answer and the
// counters in the options.
TEST(Url, Split) {
  struct Caso {
    const char *url;
    int rc, tls;
    const char *host;
    int porta;
    const char *caminho;
  } casos[] = {
      {"HTTPS://localhost:8443/p", WS_OK, 1, "localhost", 8443, "/p"},
      {" http://user@h/x ", WS_OK, 0, "h", 80, "/x"},
      {"http://h", WS_OK, 0, "h", 80, ""},
      {"https://h:443/a/b?c=1", WS_OK, 1, "h", 443, "/a/b?c=1"},
      {"ftp://h/x", WS_ERRO_URL, 0, "", 0, ""},
      {"", WS_ERRO_URL, 0, "", 0, ""},
      {"http://", WS_ERRO_URL, 0, "", 0, ""},
      {"http://h:0/x", WS_ERRO_URL, 0, "", 0, ""},
      {"http://h:99999/x", WS_ERRO_URL, 0, "", 0, ""},
      {"http://h:8a/x", WS_ERRO_URL, 0, "", 0, ""},
      {"http://h/x\r\nX-Injetado: 1", WS_ERRO_URL, 0, "", 0, ""},
      {"http://h/a b", WS_ERRO_URL, 0, "", 0, ""},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.url);
    WS_URL u;
    ASSERT_EQ(c.rc, WS_SeparaUrl(c.url, &u));
    // After a refusal the fields of u are not checked.
    if (c.rc != WS_OK) continue;
    EXPECT_EQ(c.tls, u.tls);
    EXPECT_STREQ(c.host, u.host);
    EXPECT_EQ(c.porta, u.porta);
    EXPECT_EQ(c.caminho, std::string(u.caminho ? u.caminho : "", u.tamanhoCaminho));
  }
}

// A port nothing listens on.
unsigned short porta_livre() {
  // Port 0 makes the system choose one. Its number has to be read before the socket is closed.
  int s = WS_Escuta("127.0.0.1", 0);
  unsigned short p = ws_teste::PortaDe(s);
  TCP_Disconnect(s);
  return p;
}

TEST(Executa, RefusedRequests) {
  // Nothing listens here, so a request that got as far as connecting would give -107. The rows
  // expecting WS_ERRO_METODO therefore also show that the method is checked before any connection.
  const std::string recusada = "http://127.0.0.1:" + std::to_string(porta_livre()) + "/x";
  // The raw method takes its header from the body structure; this one has none, which must be
  // refused just like a null body.
  WS_CORPO semCabecalho{"a", 1, "text/plain", nullptr, 0};
  struct Caso {
    int metodo;
    std::string url;
    const WS_CORPO *corpo;
    int rc;
  } casos[] = {
      {WS_METODO_GET, "ftp://h/x", nullptr, WS_ERRO_URL},
      {WS_METODO_GET, "", nullptr, WS_ERRO_URL},
      {WS_METODO_GET, recusada, nullptr, -107},
      {3, recusada, nullptr, WS_ERRO_METODO},
      {4, recusada, nullptr, WS_ERRO_METODO},
      {7, recusada, nullptr, WS_ERRO_METODO},
      {WS_METODO_PRONTO, recusada, &semCabecalho, WS_ERRO_METODO},
      {WS_METODO_PRONTO, recusada, nullptr, WS_ERRO_METODO},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.metodo));
    WS_RESPOSTA r;
    EXPECT_EQ(c.rc, WS_Executa(c.metodo, c.url.c_str(), c.corpo, &r, nullptr));
    // r is not initialized above, so the executor has to clear it even when it refuses at once.
    EXPECT_EQ(nullptr, r.corpo);
  }
}

TEST(Executa, HttpsWithTheSchemeInUpperCase) {
  ServidorHttp srv([](const Recebido &r) { return Http(200, "ok:" + r.caminho + ":" + r.corpo); },
                   true);
  OpcoesRequisicao o{};
  o.confiavel = ws_teste::Pki().confiavel;
  WS_CORPO corpo{"<a/>", 4, "text/xml", nullptr, 0};
  WS_RESPOSTA r;
  // The server speaks only TLS, so the request succeeds only if the upper-case scheme still
  // selects it.
  const std::string url = "HTTPS://localhost:" + std::to_string(srv.porta()) + "/p";
  ASSERT_EQ(WS_OK, WS_Executa(WS_METODO_POST, url.c_str(), &corpo, &r, &o));
  // The handler echoes path and body, which shows that both arrived whole.
  EXPECT_EQ("ok:/p:<a/>", std::string(r.corpo, r.tamanho));
  EXPECT_EQ('\0', r.corpo[r.tamanho]);
  // The executor writes its byte counts back into the caller's options.
  EXPECT_GT(o.enviados, 0u);
  EXPECT_GT(o.recebidos, 0u);
  ASSERT_EQ(1u, srv.pedidos().size());
  EXPECT_NE(std::string::npos,
            srv.pedidos()[0].cabecalho.find("Content-Type: text/xml; charset=utf-8"));
  WS_LiberaResposta(&r);
}

TEST(Executa, ErrorStatusKeepsTheBodyOnlyWhenAsked) {
  ServidorHttp srv([](const Recebido &) { return Http(404, "nada"); });
  // The return code is 2404 either way; guardaResposta decides only whether the body "nada" is
  // handed over. The answer is released in both cases.
  for (int guarda : {0, 1}) {
    OpcoesRequisicao o{};
    o.guardaResposta = guarda;
    WS_RESPOSTA r;
    EXPECT_EQ(2404, WS_Executa(WS_METODO_GET, srv.url("/x").c_str(), nullptr, &r, &o));
    EXPECT_EQ(guarda ? "nada" : "", std::string(r.corpo ? r.corpo : ""));
    WS_LiberaResposta(&r);
  }
}

TEST(Executa, RawMethodSendsTheHeaderAsGivenAndHandsBackTheAnswerHeader) {
  ServidorHttp srv([](const Recebido &r) { return Http(200, r.caminho, "X-Resposta: 1\r\n"); });
  const std::string cabecalho = "GET /cru HTTP/1.1\r\nHost: x\r\n\r\n";
  // The raw header is given with its length, and there is no body.
  WS_CORPO corpo{nullptr, 0, nullptr, cabecalho.c_str(), cabecalho.size()};
  WS_RESPOSTA r;
  ASSERT_EQ(WS_OK, WS_Executa(WS_METODO_PRONTO, srv.url("/ignorado").c_str(), &corpo, &r, nullptr));
  // The echoed path is the one in the raw header: the URL serves only to find the server, and its
  // "/ignorado" is never sent.
  EXPECT_EQ("/cru", std::string(r.corpo, r.tamanho));
  ASSERT_NE(nullptr, r.cabecalho);
  EXPECT_NE(std::string::npos, std::string(r.cabecalho, r.tamanhoCabecalho).find("X-Resposta: 1"));
  WS_LiberaResposta(&r);
}

// A peer that sends a byte at a time never waits out a read's time-out: the exchange ends at
// its one deadline (the answer time-out from its start), as a time-out, wherever the trickle
// is: the plain answer, the answer over TLS, the TLS handshake.
TEST(Executa, ATricklingPeerEndsTheExchangeAtItsDeadline) {
  constexpr int kTimeout = 2;
  // Whole, the trickled answer would take about ten seconds.
  const std::string resposta = Http(200, std::string(450, 'x'));
  struct Caso {
    const char *nome;
    bool tls, handshake;
  } casos[] = {
      {"plain, the answer trickles", false, false},
      {"TLS, the answer trickles", true, false},
      {"TLS, the handshake trickles", true, true},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    // At 20 ms a byte, each gap is far below the two seconds allowed, so a time-out counted afresh
    // for each read would not fire.
    ws_teste::Roteiro roteiro = ws_teste::Responde(resposta);
    roteiro.tls = c.tls;
    roteiro.certificado = ws_teste::Pki().localhost.certificado;
    roteiro.chave = ws_teste::Pki().localhost.chave;
    roteiro.gotejaMs = 20;
    roteiro.gotejaHandshake = c.handshake;
    ws_teste::Servidor peer(roteiro);
    OpcoesRequisicao o{};
    o.timeoutResposta = kTimeout;
    o.confiavel = ws_teste::Pki().confiavel;
    WS_CORPO corpo{"<a/>", 4, "text/xml", nullptr, 0};
    WS_RESPOSTA r;
    // The TLS rows must use the name localhost, which the certificate carries, or they would fail
    // on the name instead of the deadline.
    const std::string url = std::string(c.tls ? "https://localhost:" : "http://127.0.0.1:") +
                            std::to_string(peer.porta()) + "/x";
    const uint64_t antes = morvo_test::NowMs();
    EXPECT_EQ(WS_ERRO_TIMEOUT, WS_Executa(WS_METODO_POST, url.c_str(), &corpo, &r, &o));
    const uint64_t decorrido = morvo_test::NowMs() - antes;
    // Bytes that came before the deadline are not handed over as a partial body.
    EXPECT_EQ(nullptr, r.corpo);
    // Not before the deadline, and past it by less than a wait's rounding to whole seconds.
    EXPECT_GE(decorrido, kTimeout * 1000u);
    // With a time-out of 2 the accepted range is 2000 ms up to, but not including, 3500 ms.
    EXPECT_LT(decorrido, kTimeout * 1000u + 1500u);
  }
}

}  // namespace
