// Requests through a fake proxy on loopback: the absolute URL for plain HTTP, the CONNECT
// tunnel for HTTPS with the host's certificate checked, a refusing proxy, the default port.
#include <gtest/gtest.h>

#include <string>

#include "ws_erros.h"
#include "ws_requisicao.h"
#include "ws_servidor_teste.h"

namespace {

using ws_teste::Http;
using ws_teste::Proxy;
using ws_teste::Recebido;
using ws_teste::ServidorHttp;

// Requests go to a fake proxy on loopback, and the tests check both the header it received and the
// result the caller gets. Plain HTTP is answered by the proxy itself, with the body "proxy"; HTTPS
// passes through a tunnel to a real TLS server. The options hold only a pointer to this text, so
// each test keeps the string in a variable that outlives the request.
std::string endereco(const Proxy &p) { return "127.0.0.1:" + std::to_string(p.porta()); }

TEST(Proxy, PlainHttpSendsTheAbsoluteUrl) {
  Proxy proxy;
  const std::string texto = endereco(proxy);
  OpcoesRequisicao o{};
  o.proxy = texto.c_str();
  WS_CORPO corpo{"x", 1, "text/plain", nullptr, 0};
  WS_RESPOSTA r;
  ASSERT_EQ(WS_OK, WS_Executa(WS_METODO_POST, "http://h:81/path", &corpo, &r, &o));
  EXPECT_EQ("proxy", std::string(r.corpo, r.tamanho));
  ASSERT_EQ(1u, proxy.cabecalhos().size());
  // Position 0 means nothing comes before the request line. Port 81 is not the default, so it
  // appears in both the URL and the Host line.
  EXPECT_EQ(0u, proxy.cabecalhos()[0].find("POST http://h:81/path HTTP/1.1\r\nHost: h:81\r\n"));
  WS_LiberaResposta(&r);
}

TEST(Proxy, HttpsOpensATunnelAndChecksTheHostNotTheProxy) {
  ServidorHttp srv([](const Recebido &r) { return Http(200, "tunel:" + r.caminho); }, true);
  Proxy proxy;
  const std::string texto = endereco(proxy);
  OpcoesRequisicao o{};
  o.proxy = texto.c_str();
  o.confiavel = ws_teste::Pki().confiavel;
  WS_RESPOSTA r;
  ASSERT_EQ(WS_OK, WS_Executa(WS_METODO_GET, srv.url("/seguro").c_str(), nullptr, &r, &o));
  EXPECT_EQ("tunel:/seguro", std::string(r.corpo, r.tamanho));
  WS_LiberaResposta(&r);
  const std::string porta = std::to_string(srv.porta());
  ASSERT_EQ(1u, proxy.cabecalhos().size());
  // Whole comparison: the path "/seguro" and anything else meant for the server must not show in
  // what the proxy sees.
  EXPECT_EQ("CONNECT localhost:" + porta + " HTTP/1.1\r\nPragma: no-cache\r\n"
            "Proxy-Connection: Keep-Alive\r\nHost: localhost:" + porta +
            "\r\nAccept-Encoding: identity\r\nUser-Agent: QuillonarDextro HTTP 1.0\r\n"
            "Connection: Keep-Alive\r\n\r\n",
            proxy.cabecalhos()[0]);

  // The proxy's address is no name the certificate carries: a check against it would fail.
  const std::string porIp = "https://127.0.0.2:" + porta + "/seguro";
  EXPECT_LT(WS_Executa(WS_METODO_GET, porIp.c_str(), nullptr, &r, &o), -1000);
}

TEST(Proxy, RefusedTunnelGivesTheProxyStatus) {
  Proxy proxy(407);
  const std::string texto = endereco(proxy);
  OpcoesRequisicao o{};
  o.proxy = texto.c_str();
  WS_RESPOSTA r;
  // The proxy's 407 comes back as 2000 + 407, and the target on port 9 plays no part.
  EXPECT_EQ(2407, WS_Executa(WS_METODO_GET, "https://localhost:9/x", nullptr, &r, &o));
}

TEST(Proxy, WithoutAPortTheProxyIsOn8080) {
  Proxy proxy(0, 8080);
  // The fixed port may belong to another program, in which case the default cannot be tried here.
  if (!proxy.ativo()) GTEST_SKIP() << "port 8080 is taken on this machine";
  OpcoesRequisicao o{};
  o.proxy = "127.0.0.1";
  WS_RESPOSTA r;
  ASSERT_EQ(WS_OK, WS_Executa(WS_METODO_GET, "http://h/x", nullptr, &r, &o));
  EXPECT_EQ("proxy", std::string(r.corpo, r.tamanho));
  WS_LiberaResposta(&r);
}

}  // namespace
