// Contingency sets: a failing URL blocked and the next one tried in the same round, the
// round-robin start, every URL blocked, the blocking time on the process clock, the no-switch
// list and how the URL text is split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvo_test_time.h"
#include "ws_contingencia.h"
#include "ws_erros.h"
#include "ws_servidor_teste.h"

namespace {

using ws_teste::Http;
using ws_teste::Recebido;
using ws_teste::ServidorHttp;
using ws_teste::Traces;

struct Tentativa {
  int indice;
  std::string url;
  int resultado;
};

void anota(void *usuario, int indice, const char *url, int resultado) {
  static_cast<std::vector<Tentativa> *>(usuario)->push_back({indice, url, resultado});
}

// Three loopback URLs, the first answering 503, the others 200; requests through a set.
struct Tres {
  ServidorHttp falha{[](const Recebido &) { return Http(503, "fora"); }};
  ServidorHttp b{[](const Recebido &) { return Http(200, "b"); }};
  ServidorHttp c{[](const Recebido &) { return Http(200, "c"); }};
  ConjuntoContingencia *set = nullptr;
  std::vector<Tentativa> vistas;
  explicit Tres(int tentativas = 1, const int *semTroca = nullptr) {
    const std::string urls = falha.url() + "|" + b.url() + "|" + c.url();
    WS_ContingenciaCria(&set, tentativas, 0, urls.c_str(), nullptr, semTroca);
  }
  ~Tres() { WS_ContingenciaDestroi(set); }
  int executa() {
    vistas.clear();
    OpcoesRequisicao o{};
    o.contingencia = set;
    o.tentativa = anota;
    o.usuarioTentativa = &vistas;
    WS_RESPOSTA r;
    int rc = WS_Executa(WS_METODO_GET, "p", nullptr, &r, &o);
    WS_LiberaResposta(&r);
    return rc;
  }
};

TEST(Contingencia, FailingUrlIsBlockedAndRequestsRotate) {
  morvo_test::FakeClock relogio;
  Traces::inicia();
  Tres t;
  ASSERT_NE(nullptr, t.set);
  ASSERT_EQ(WS_OK, t.executa());
  ASSERT_EQ(2u, t.vistas.size());
  EXPECT_EQ(0, t.vistas[0].indice);
  EXPECT_EQ(t.falha.url("/p"), t.vistas[0].url);
  EXPECT_EQ(2503, t.vistas[0].resultado);
  EXPECT_EQ(1, t.vistas[1].indice);
  EXPECT_EQ(t.b.url("/p"), t.vistas[1].url);
  EXPECT_EQ(WS_OK, t.vistas[1].resultado);
  EXPECT_NE("", Traces::procura("Bloqueando acesso a URL " + t.falha.url("/p") +
                                " devido a erro configurado como nao permitido."));

  // The next requests start on the next URL of the counter; the blocked one is passed over.
  const int inicios[] = {1, 2, 1};
  for (int esperado : inicios) {
    ASSERT_EQ(WS_OK, t.executa());
    ASSERT_EQ(1u, t.vistas.size());
    EXPECT_EQ(esperado, t.vistas[0].indice);
  }
  EXPECT_EQ(1u, t.falha.pedidos().size());

  // Past the blocking time the first URL is tried again when its turn comes.
  relogio.Advance(1801);
  ASSERT_EQ(WS_OK, t.executa());  // starts on index 1
  ASSERT_EQ(WS_OK, t.executa());  // index 2
  ASSERT_EQ(WS_OK, t.executa());  // index 0 again, blocked anew, then 1
  ASSERT_EQ(2u, t.vistas.size());
  EXPECT_EQ(0, t.vistas[0].indice);
  EXPECT_EQ(2u, t.falha.pedidos().size());
}

TEST(Contingencia, EveryUrlBlockedUnblocksThemWithoutUsingATry) {
  std::vector<Tentativa> vistas;
  ServidorHttp falha([](const Recebido &) { return Http(503, ""); });
  const std::string urls = falha.url() + "|" + falha.url("/") + "|";
  ConjuntoContingencia *set = nullptr;
  ASSERT_EQ(1, WS_ContingenciaCria(&set, 2, 0, urls.c_str(), nullptr, nullptr));
  OpcoesRequisicao o{};
  o.contingencia = set;
  o.tentativa = anota;
  o.usuarioTentativa = &vistas;
  WS_RESPOSTA r;
  // Round 1 blocks both URLs ("a|b|" is two URLs); round 2 finds them all blocked,
  // unblocks them and runs again, still as the second try.
  EXPECT_EQ(2503, WS_Executa(WS_METODO_GET, "/x", nullptr, &r, &o));
  EXPECT_EQ(4u, vistas.size());
  // The path is appended with one "/" between.
  EXPECT_EQ(falha.url("/x"), vistas[0].url);
  EXPECT_EQ(falha.url("//x"), vistas[1].url);
  WS_ContingenciaDestroi(set);
}

TEST(Contingencia, NoSwitchCodeEndsTheRound) {
  Traces::inicia();
  const int semTroca[] = {2503, 0};
  Tres t(1, semTroca);
  EXPECT_EQ(2503, t.executa());
  ASSERT_EQ(1u, t.vistas.size());
  EXPECT_NE("", Traces::procura("URL " + t.falha.url("/p") +
                                " com erro configurado para nao trocar de canal."));
}

TEST(Contingencia, EmptyUrlTextGivesNoSet) {
  Traces::inicia();
  for (const char *texto : {"", "|", static_cast<const char *>(nullptr)}) {
    ConjuntoContingencia *set = reinterpret_cast<ConjuntoContingencia *>(1);
    EXPECT_EQ(0, WS_ContingenciaCria(&set, 1, 0, texto, nullptr, nullptr));
    EXPECT_EQ(nullptr, set);
  }
  EXPECT_NE("", Traces::procura("Nao foram fornecedias URLs de contingencia"));
}

}  // namespace
