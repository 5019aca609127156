// The connection pool: a second request reuses the connection, a kept connection the server
// closed is not reused, the manager closes an idle one past its lifetime, answers that end the
// connection never go back to the pool, and a reused connection serves under its exchange's
// deadline.
// ctest: run serial (the reused connection's deadline is measured)
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "morvo_test_time.h"
#include "ws_erros.h"
#include "qd_process.h"
#include "ws_pool.h"
#include "ws_requisicao.h"
#include "ws_servidor_teste.h"

namespace {

using ws_teste::Http;
using ws_teste::Recebido;
using ws_teste::ServidorHttp;
using ws_teste::Traces;

struct ComPool {
  WS_POOL *pool = nullptr;
  OpcoesRequisicao o{};
  explicit ComPool(int tempoDeVida) {
    WS_PoolCria(&pool, 4, tempoDeVida);
    o.pool = pool;
    o.confiavel = ws_teste::Pki().confiavel;
  }
  ~ComPool() { WS_PoolDestroi(pool); }
  int get(const std::string &url) {
    WS_RESPOSTA r;
    int rc = WS_Executa(WS_METODO_GET, url.c_str(), nullptr, &r, &o);
    WS_LiberaResposta(&r);
    return rc;
  }
};

TEST(Pool, SecondRequestReusesTheConnection) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    Traces::inicia();
    ServidorHttp srv([](const Recebido &) { return Http(200, "ok"); }, tls);
    ComPool p(60);
    ASSERT_NE(nullptr, p.pool);
    EXPECT_NE("", Traces::procura("Pool de conexoes criado com sucesso. MaxCnxs=<4> TempoDeVida=<60>"));
    ASSERT_EQ(WS_OK, p.get(srv.url("/1")));
    const std::string saida = Traces::procura("Socket de Saida = <");
    ASSERT_NE("", saida);
    ASSERT_EQ(WS_OK, p.get(srv.url("/2")));
    const std::string numero = saida.substr(saida.find('<'));
    EXPECT_NE("", Traces::procura("Socket de Saida Reaproveitado = " + numero));
    EXPECT_EQ(1, srv.conexoes());
    EXPECT_EQ(2u, srv.pedidos().size());
  }
}

// A server that ends a kept connection while it waits in the pool: the next request does not
// send on it (its request would be lost) but on a new connection, and succeeds.
TEST(Pool, AConnectionTheServerClosedIsRefusedAndTheRequestGoesOnANewOne) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    Traces::inicia();
    ServidorHttp srv([](const Recebido &) { return Http(200, "ok"); }, tls, true);
    ComPool p(60);
    ASSERT_EQ(WS_OK, p.get(srv.url("/1")));
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return srv.fechadas() == 1; }, 5000));
    EXPECT_EQ(WS_OK, p.get(srv.url("/2")));
    EXPECT_EQ(2, srv.conexoes());
    EXPECT_EQ(2u, srv.pedidos().size());
    EXPECT_NE("", Traces::procura("fechado pelo servidor, descartado do Pool Http"));
    EXPECT_EQ("", Traces::procura("Reaproveitado"));
  }
}

// The answer time-out is one deadline for the whole exchange on a kept connection too, also
// when the connection was opened (and its TLS session started) under a longer one.
TEST(Pool, AReusedConnectionServesUnderTheExchangesDeadline) {
  for (const auto &[tls, timeoutAbertura] : {std::pair{false, 1}, std::pair{true, 1},
                                             std::pair{false, 30}, std::pair{true, 30}}) {
    SCOPED_TRACE(std::to_string(tls) + " " + std::to_string(timeoutAbertura));
    Traces::inicia();
    std::atomic<int> pedidos{0};
    // The second answer comes long after the client's time-out.
    ServidorHttp srv(
        [&](const Recebido &) {
          if (++pedidos == 2) QD_Sleep(3000);
          return Http(200, "ok");
        },
        tls);
    ComPool p(60);
    p.o.timeoutResposta = timeoutAbertura;
    ASSERT_EQ(WS_OK, p.get(srv.url("/1")));
    p.o.timeoutResposta = 1;
    const uint64_t antes = morvo_test::NowMs();
    EXPECT_EQ(WS_ERRO_TIMEOUT, p.get(srv.url("/2")));
    const uint64_t decorrido = morvo_test::NowMs() - antes;
    EXPECT_NE("", Traces::procura("Reaproveitado"));
    EXPECT_GE(decorrido, 1000u);
    EXPECT_LT(decorrido, 2500u);
  }
}

TEST(Pool, ConnectionToAnotherPlaceIsNotReused) {
  ServidorHttp a([](const Recebido &) { return Http(200, "a"); });
  ServidorHttp b([](const Recebido &) { return Http(200, "b"); });
  ComPool p(60);
  ASSERT_EQ(WS_OK, p.get(a.url("/")));
  ASSERT_EQ(WS_OK, p.get(b.url("/")));
  EXPECT_EQ(1, b.conexoes());
  ASSERT_EQ(WS_OK, p.get(a.url("/")));
  EXPECT_EQ(1, a.conexoes());
}

TEST(Pool, ManagerClosesAnIdleConnection) {
  morvo_test::FakeClock relogio;
  Traces::inicia();
  ServidorHttp srv([](const Recebido &) { return Http(200, "ok"); });
  ComPool p(30);
  ASSERT_EQ(WS_OK, p.get(srv.url("/")));
  const std::string saida = Traces::procura("Socket de Saida = <");
  const std::string numero = saida.substr(saida.find('<') + 1, saida.find('>') - saida.find('<') - 1);
  relogio.AdvanceMs(29000);
  QD_Sleep(300);  // a few ticks of the manager: still within its lifetime
  EXPECT_EQ("", Traces::procura("desconectado do Pool Http"));
  relogio.AdvanceMs(2000);
  const std::string esperado = "Socket " + numero + " desconectado do Pool Http por inatividade.";
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return Traces::procura(esperado) != ""; }, 5000));
  ASSERT_EQ(WS_OK, p.get(srv.url("/")));
  EXPECT_EQ(2, srv.conexoes());
}

TEST(Pool, AnswersThatEndTheConnectionAreNotKept) {
  const std::string casos[] = {
      Http(200, "ok", "Connection: close\r\n"),
      "HTTP/1.1 200 OK\r\n\r\nate o fim",  // the body runs to the close
  };
  for (const std::string &resposta : casos) {
    SCOPED_TRACE(resposta);
    Traces::inicia();
    ServidorHttp srv([&](const Recebido &) { return resposta; });
    ComPool p(60);
    ASSERT_EQ(WS_OK, p.get(srv.url("/")));
    ASSERT_EQ(WS_OK, p.get(srv.url("/")));
    EXPECT_EQ(2, srv.conexoes());
    EXPECT_EQ("", Traces::procura("Reaproveitado"));
  }
}

// A connection taken from the second entry while the first was emptied goes back to its own
// entry, not to the free one: held in two, it would fill the pool and be closed (its TLS
// session freed) twice when the pool ends.
TEST(Pool, AConnectionTakenGoesBackToItsOwnEntry) {
  int a[2], b[2], c[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, b));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, c));
  WS_POOL *pool = nullptr;
  ASSERT_EQ(1, WS_PoolCria(&pool, 2, 60));
  const char destino[] = "http://127.0.0.1:1";
  ASSERT_EQ(1, WS_PoolDevolve(pool, destino, a[0], nullptr));
  ASSERT_EQ(1, WS_PoolDevolve(pool, destino, b[0], nullptr));
  int s1 = -1, s2 = -1;
  WS_SESSAO_TLS *tls = nullptr;
  ASSERT_EQ(1, WS_PoolObtem(pool, destino, &s1, &tls));
  ASSERT_EQ(1, WS_PoolObtem(pool, destino, &s2, &tls));
  EXPECT_EQ(a[0], s1);
  EXPECT_EQ(b[0], s2);
  WS_PoolRemove(pool, a[0]);  // the first entry is free again
  close(a[0]);
  ASSERT_EQ(1, WS_PoolDevolve(pool, destino, b[0], nullptr));
  // Room for one more, and the connection given back is there once.
  EXPECT_EQ(1, WS_PoolDevolve(pool, destino, c[0], nullptr));
  int s = -1;
  std::set<int> tomados;
  while (WS_PoolObtem(pool, destino, &s, &tls) == 1) tomados.insert(s);
  EXPECT_EQ((std::set<int>{b[0], c[0]}), tomados);
  WS_PoolDestroi(pool);  // closes b[0] and c[0]
  for (int fd : {a[1], b[1], c[1]}) close(fd);
}

}  // namespace
