// Table-load requests and the wait for a merchant's first load.
// Linked with -Wl,--wrap=envia_msg_morvo: the module write is recorded by despacha_teste.h.

#include "carga_empresa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "ambiente_bins.h"
#include "console.h"
#include "despacha_teste.h"
#include "entrega.h"
#include "link_modulo.h"
#include "link_test_util.h"
#include "morvo_test_time.h"
#include "requisicao_teste.h"

using namespace ambiente_bins;

namespace {

using Envio = despacha_teste::Encaminhada;

// What the module link took: the recorder of despacha_teste.h, read once the calls returned.
std::vector<Envio> &g_envios = despacha_teste::Modulos().encaminhadas;
std::vector<uint32_t> g_esperas;
std::vector<bool> g_possuido_na_espera;
std::function<void()> g_durante_espera;

void EsperaFalsa(uint32_t ms) {
  g_esperas.push_back(ms);
  g_possuido_na_espera.push_back(SemaforoRoteamentoPossuido() != 0);
  if (g_durante_espera) g_durante_espera();
}

const char kEmpresa[] = "00000001";

// A module's table push for the merchant (a credit range; with a terminal key, the terminal's
// item first), taken as the link thread takes it. The routing-table semaphore must be free.
void Push(int32_t rede, const char *terminal = nullptr) {
  std::vector<link_test::Item> itens;
  if (terminal != nullptr) itens.push_back({'I', terminal});
  itens.push_back({'c', "4111"});
  std::vector<uint8_t> e =
      link_test::Elemento(0, ENTREGA_CODIGO_CARGA, CARGA_TERMINAL, kEmpresa, itens);
  ContadorEntregas contador{0, nullptr};
  EXPECT_EQ(TrataRespostaModulo(rede, e.data(), static_cast<uint32_t>(e.size()),
                                static_cast<uint32_t>(e.size()), 0, &contador),
            RESPOSTA_CARGA);
}

class CargaEmpresa : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    MontaTextosVersao();
    relogio_.emplace(1700000000);
    DefineEsperaCargaEmpresa(EsperaFalsa);
    despacha_teste::Modulos().Limpa();
    g_esperas.clear();
    g_possuido_na_espera.clear();
    g_durante_espera = nullptr;
    Grava(std::string("config/") + kEmpresa + ".cnf", std::string(EMPRESA_TAM_CONF, '\0'));
  }
  void TearDown() override {
    relogio_.reset();
    DefineEsperaCargaEmpresa(nullptr);
  }

  // Opens the entry and waits for its load, as the dispatcher does: the state and whether the
  // entry came back, with the semaphore held at the end.
  static TabEmpresaAberta *AbreEAguarda(const char *terminal, uint8_t estado_inicial,
                                        bool *possuido_ao_fim) {
    Rotas rotas;
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, kEmpresa, terminal, 0);
    if (e == nullptr) return nullptr;
    e->estado_carga = estado_inicial;
    e = AguardaCargaEmpresa(e);
    *possuido_ao_fim = SemaforoRoteamentoPossuido() != 0;
    return e;
  }

  // The request the modules must receive.
  static std::string Esperada(const char *terminal) {
    requisicao_teste::Requisicao r;
    r.tipo = 1;
    r.codigo = 3;
    r.terminal = terminal ? "Tilbex02" : "Tilbex01";
    r.empresa = kEmpresa;
    r.campos = {"SolicitaCarga;"};
    if (terminal) {
      r.campos.push_back(std::string("IdTerm:") + terminal);
      r.campos.push_back("PERIFERICO:05");
    }
    r.campos.push_back(ConfiguracaoTilbex.parms_tilbex);
    r.campos.push_back("TimeStamp:1700000000");
    std::string msg = requisicao_teste::Monta(r);
    memcpy(&msg[PDV_POS_NUM_PDV], "000", 3);
    return msg;
  }

  std::optional<morvo_test::FakeClock> relogio_;
};

TEST_F(CargaEmpresa, SolicitaCargaMontaORequisitoEDevolveOResultado) {
  ASSERT_EQ(std::string(ConfiguracaoTilbex.parms_tilbex).rfind("ParmsTilbex:", 0), 0u);
  EXPECT_EQ(SolicitaCarga(12, kEmpresa, nullptr), 1);
  EXPECT_EQ(SolicitaCarga(125, kEmpresa, "ABCDEFGH"), 1);
  despacha_teste::Modulos().resultado_envio = 0;
  EXPECT_EQ(SolicitaCarga(12, kEmpresa, ""), 0);  // an empty id is no id
  ASSERT_EQ(g_envios.size(), 3u);
  EXPECT_EQ(g_envios[0].msg, Esperada(nullptr));
  EXPECT_EQ(g_envios[1].msg, Esperada("ABCDEFGH"));
  EXPECT_EQ(g_envios[2].msg, Esperada(nullptr));
  for (const Envio &e : g_envios) {
    EXPECT_EQ(e.pdv, nullptr);
    EXPECT_EQ(e.sem_reconexao, 1);
    EXPECT_GE(e.capacidade, static_cast<int32_t>(e.msg.size()));
  }
  EXPECT_EQ(g_envios[0].rede, 12);
  EXPECT_EQ(g_envios[1].rede, 125);
}

TEST_F(CargaEmpresa, NovaEmpresaPedeAsRedesIniciadasEEsperaTresVezes) {
  LigaLinkRede(3);
  LigaLinkRede(7);
  LigaLinkRede(125);
  DesligaLinkRede(7);  // down now, but it has started: it is asked too
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(possuido);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
  ASSERT_EQ(g_envios.size(), 3u);
  const int32_t redes[] = {3, 7, 125};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_envios[i].rede, redes[i]);
    EXPECT_EQ(g_envios[i].msg, Esperada(nullptr));
    EXPECT_FALSE(g_envios[i].roteamento_possuido) << "requests go out with the semaphore released";
  }
  EXPECT_EQ(g_esperas, (std::vector<uint32_t>{5000, 5000, 5000}));
  EXPECT_EQ(g_possuido_na_espera, (std::vector<bool>{false, false, false}));
}

TEST_F(CargaEmpresa, TerminalPedeSoARede125) {
  LigaLinkRede(3);
  LigaLinkRede(125);
  bool possuido = false;
  ASSERT_NE(AbreEAguarda("ABCDEFGH", CARGA_EMPRESA_PENDENTE, &possuido), nullptr);
  ASSERT_EQ(g_envios.size(), 1u);
  EXPECT_EQ(g_envios[0].rede, 125);
  EXPECT_EQ(g_envios[0].msg, Esperada("ABCDEFGH"));

  // Network 125 never started: nothing is asked, the waits still run.
  Reinicia();
  Grava(std::string("config/") + kEmpresa + ".cnf", std::string(EMPRESA_TAM_CONF, '\0'));
  LigaLinkRede(3);
  g_envios.clear();
  g_esperas.clear();
  ASSERT_NE(AbreEAguarda("ABCDEFGH", CARGA_EMPRESA_PENDENTE, &possuido), nullptr);
  EXPECT_TRUE(g_envios.empty());
  EXPECT_EQ(g_esperas.size(), 3u);
}

TEST_F(CargaEmpresa, JaSolicitadaSoEspera) {
  LigaLinkRede(3);
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_SOLICITADA, &possuido);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(g_envios.empty());
  EXPECT_EQ(g_esperas.size(), 3u);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
}

TEST_F(CargaEmpresa, CargaQueChegaEncerraAEspera) {
  LigaLinkRede(3);
  g_durante_espera = [] {
    Rotas rotas;  // the module's push, on another thread in the real system
    TabEmpresaAberta *e = ProcuraEmpresaAberta(kEmpresa, "");
    if (e != nullptr) e->estado_carga = CARGA_EMPRESA_CARREGADA;
  };
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(g_esperas.size(), 1u);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
}

// The real wait: the push of the only network asked, on another thread, ends it at once; the
// request does not sleep out the 5 s period.
TEST_F(CargaEmpresa, PushQueChegaAcordaAEsperaSemDormirOPeriodo) {
  DefineEsperaCargaEmpresa(nullptr);
  LigaLinkRede(3);
  TabEmpresaAberta *devolvida = nullptr;
  uint8_t estado = 0;
  const auto inicio = std::chrono::steady_clock::now();
  std::thread pdv([&] {
    bool possuido = false;
    devolvida = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
    if (devolvida != nullptr) estado = devolvida->estado_carga;
  });
  ASSERT_TRUE(morvo_test::WaitUntil(
      [] {
        Rotas rotas;
        TabEmpresaAberta *e = ProcuraEmpresaAberta(kEmpresa, "");
        return e != nullptr && e->estado_carga == CARGA_EMPRESA_SOLICITADA;
      },
      10000));
  Push(3);
  pdv.join();
  const auto espera = std::chrono::steady_clock::now() - inicio;
  ASSERT_NE(devolvida, nullptr);
  EXPECT_EQ(estado, CARGA_EMPRESA_CARREGADA);
  EXPECT_LT(espera, std::chrono::milliseconds(CARGA_ESPERA_MS));
}

// The push answers the load request: it may land while the requests still go out, before the
// wait begins. It is not waited for then either.
TEST_F(CargaEmpresa, PushQueChegaAntesDaEsperaNaoEhEsperado) {
  DefineEsperaCargaEmpresa(nullptr);
  LigaLinkRede(3);
  despacha_teste::Modulos().ao_enviar = [] {
    // The module's push as its link thread takes it (TrataCarga), but for the audit record:
    // the write runs under the slot-table semaphore, which the audit would take again.
    const std::vector<uint8_t> e =
        link_test::Elemento(0, ENTREGA_CODIGO_CARGA, CARGA_TERMINAL, kEmpresa, {{'c', "4111"}});
    Rotas rotas;
    AnotaRespostaCarga(ProcessaCargaBins(3, e.data() + 2, e.size() - 2), 3);
  };
  const auto inicio = std::chrono::steady_clock::now();
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
  const auto espera = std::chrono::steady_clock::now() - inicio;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(g_envios.size(), 1u);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
  EXPECT_LT(espera, std::chrono::milliseconds(CARGA_ESPERA_MS));
}

// Several networks asked: a period ends early only once every network whose request was
// written has pushed; a push of a network not asked, or the first of several, does not end it.
// Each sleep (the test seam) may bring pushes; a sleep that brings none runs out its period.
TEST_F(CargaEmpresa, EsperaAteQueTodasAsRedesPedidasRespondam) {
  struct Caso {
    const char *nome;
    std::vector<int32_t> sem_envio;              // their load request's write fails
    std::vector<std::vector<int32_t>> pushes;    // the pushes that land in each sleep
    size_t sonos;                                // sleeps taken
    int32_t faixas;                              // credit ranges in the entry at the end
  } casos[] = {
      {"one push per sleep: the last ends the wait", {}, {{3}, {7}, {12}}, 3, 3},
      {"two at once, then the last", {}, {{12, 3}, {7}}, 2, 3},
      {"a network not asked counts for nothing", {}, {{3}, {9}, {7}, {12}}, 4, 4},
      {"the write to 12 failed: 12 is not waited for", {12}, {{3}, {7}}, 2, 2},
      {"the first push alone: the period runs out, then the wait ends", {}, {{7}}, 2, 1},
      {"no push: three periods", {}, {}, 3, 0},
      {"every write failed: three periods", {3, 7, 12}, {}, 3, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Reinicia();
    Grava(std::string("config/") + kEmpresa + ".cnf", std::string(EMPRESA_TAM_CONF, '\0'));
    despacha_teste::Modulos().Limpa();
    despacha_teste::Modulos().redes_sem_envio = c.sem_envio;
    g_esperas.clear();
    for (int32_t rede : {3, 7, 12}) LigaLinkRede(rede);
    g_durante_espera = [&c] {
      const size_t sono = g_esperas.size() - 1;
      if (sono < c.pushes.size())
        for (int32_t rede : c.pushes[sono]) Push(rede);
    };
    bool possuido = false;
    TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(possuido);
    EXPECT_EQ(g_esperas.size(), c.sonos);
    EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
    EXPECT_EQ(e->bins_dinamicos.quantidade[BIN_CLASSE_CREDITO], c.faixas);
    EXPECT_EQ(g_envios.size(), 3u) << "every started network is asked";
  }
}

// A terminal entry asks network 125 only, and waits for the push of that terminal: a push of
// network 125 for the merchant itself does not answer it.
TEST_F(CargaEmpresa, TerminalEsperaOPushDoTerminal) {
  LigaLinkRede(3);
  LigaLinkRede(125);
  {
    Rotas rotas;
    int resultado = -1;
    ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, kEmpresa, "", 0), nullptr);  // the merchant's own
  }
  g_durante_espera = [] {
    if (g_esperas.size() == 1) Push(125);
    if (g_esperas.size() == 2) Push(125, "ABCDEFGH");
  };
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("ABCDEFGH", CARGA_EMPRESA_PENDENTE, &possuido);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(g_esperas.size(), 2u);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
  EXPECT_EQ(e->bins_dinamicos.quantidade[BIN_CLASSE_CREDITO], 1);
}

TEST_F(CargaEmpresa, AvisoDeCargaAcordaQuemEspera) {
  uint64_t visto = 0;
  {
    Rotas rotas;
    visto = AvisosCargaEmpresas();
  }
  EXPECT_EQ(AguardaAvisoCargaEmpresas(visto, 20), 0) << "no notice: the time runs out";
  // A notice given before the wait began is not missed.
  {
    Rotas rotas;
    AvisaCargaEmpresas();
  }
  EXPECT_EQ(AguardaAvisoCargaEmpresas(visto, 60000), 1);
  // Nor one given by another thread while it sleeps; the table's emptying gives one too.
  {
    Rotas rotas;
    visto = AvisosCargaEmpresas();
  }
  int resultado = -1;
  std::thread espera([&] { resultado = AguardaAvisoCargaEmpresas(visto, 60000); });
  EsvaziaTabEmpresasAbertasProtegido(0);
  espera.join();
  EXPECT_EQ(resultado, 1);
}

TEST_F(CargaEmpresa, EntradaQueSomeDaNulo) {
  g_durante_espera = [] { EsvaziaTabEmpresasAbertasProtegido(1); };
  Rotas rotas;
  int resultado = -1;
  TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, kEmpresa, "", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(AguardaCargaEmpresa(e), nullptr);
  EXPECT_TRUE(SemaforoRoteamentoPossuido());
  EXPECT_EQ(g_esperas.size(), 1u);
}

TEST_F(CargaEmpresa, EntradaQueMudaDeLugarEhProcuradaDeNovo) {
  // While the semaphore is released other merchants open and the table grows (and moves).
  g_durante_espera = [] {
    if (g_esperas.size() != 1) return;
    Rotas rotas;
    for (int i = 2; i < EMPRESA_PASSO_TABELA + 50; ++i) {
      char codigo[16];
      snprintf(codigo, sizeof codigo, "%08d", i);
      Grava(std::string("config/") + codigo + ".cnf", std::string(EMPRESA_TAM_CONF, '\0'));
      int resultado = -1;
      ProcuraOuAbreEmpresa(&resultado, codigo, "", 0);
    }
  };
  bool possuido = false;
  TabEmpresaAberta *e = AbreEAguarda("", CARGA_EMPRESA_PENDENTE, &possuido);
  Rotas rotas;
  ASSERT_GT(nEmpresasAbertas, EMPRESA_PASSO_TABELA);
  EXPECT_EQ(e, ProcuraEmpresaAberta(kEmpresa, ""));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->estado_carga, CARGA_EMPRESA_CARREGADA);
}

}  // namespace
