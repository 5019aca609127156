// The TCP/IP driver's state machine on the fake clock, a fake host link and fake driver links.
#include <unistd.h>

#include <thread>

#include "driver_teste.h"
#include "monitoracao.h"
#include "morvo_test_files.h"
#include "raiz_produto.h"

using namespace driver_teste;

namespace {

using DriverTcpIpTest = Driver;

TEST_F(DriverTcpIpTest, AReceptionConnectionConnectsAtOnceAndNeverSends) {
  ConfigTcpIp.conexoes = 3;
  ConfigTcpIp.transmissao = 2;
  ConfigTcpIp.recepcao = 1;
  Rota(10, 10);
  Inicia(10);  // network 10: every connection starts idle
  Passos(3);
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);
  EXPECT_EQ(EstadoConexao(1), ESTADO_OCIOSO);
  EXPECT_EQ(EstadoConexao(2), ESTADO_ASSENTANDO);
  ASSERT_TRUE(AteEstado(2, ESTADO_OPERANDO));
  DoModulo(10, Quadro("venda"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  Passos(6);
  EXPECT_EQ(Enviados(0), std::vector<std::string>{"venda"});
  EXPECT_TRUE(Enviados(2).empty());
}

TEST_F(DriverTcpIpTest, AFrameQueuedWhileEveryConnectionIsDownIsDiscarded) {
  Rota(10, 10);
  Inicia(10);
  link.recusa = true;
  DoModulo(10, Quadro("perdida"));
  PassoTcpIp();  // state 0 with a frame: the connect fails
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  PassoTcpIp();  // state 4 drains
  EXPECT_EQ(AguardandoDriver(10), 0u);
  link.recusa = false;
  DoModulo(10, Quadro("nova"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(3);
  EXPECT_EQ(Enviados(0), std::vector<std::string>{"nova"});
}

TEST_F(DriverTcpIpTest, AnInactivityCloseWithoutReconnectStaysIdleUntilTheNextFrame) {
  ConfigTcpIp.conexao[0].tempoInatividade = 60;
  ConfigTcpIp.conexao[0].atvConDesc = 0;
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  relogio.Advance(61);
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);
  EXPECT_TRUE(TemMensagem("Desconectou por inatividade"));
  for (int i = 0; i < 50; ++i) {
    relogio.Advance(60);
    PassoTcpIp();
  }
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);
  EXPECT_EQ(link.con[0].conexoes, 1);
  DoModulo(9, Quadro("x"));
  PassoTcpIp();
  EXPECT_EQ(link.con[0].conexoes, 2);
}

TEST_F(DriverTcpIpTest, TwoMissedAnswersInARowCloseAndAnAnswerBetweenResetsTheCount) {
  ConfigTcpIp.habilitaTemporizacao = 1;
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  auto envia = [&](const char *m) {
    DoModulo(9, Quadro(m));
    PassoTcpIp();
  };
  envia("1");
  relogio.Advance(31);
  PassoTcpIp();
  EXPECT_EQ(ContagemTimeouts(0), 1);
  envia("2");
  DoHost(0, "resposta");
  ASSERT_EQ(Entregues(9, 1).size(), 1u);
  EXPECT_EQ(ContagemTimeouts(0), 0);
  relogio.Advance(31);
  PassoTcpIp();  // the answer cleared the timer: nothing to count
  EXPECT_EQ(ContagemTimeouts(0), 0);
  envia("3");
  relogio.Advance(31);
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_OPERANDO);
  envia("4");
  relogio.Advance(31);
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  EXPECT_TRUE(TemMensagem("Desconectou por timeout"));
}

TEST_F(DriverTcpIpTest, WithAnAlternateGatewayAttemptsAlternate) {
  ConfigTcpIp.gatewayAlternativo = 1;
  snprintf(ConfigTcpIp.conexao[0].rota.endGtwAlt, 16, "10.0.0.2");
  ConfigTcpIp.conexao[0].rota.sckGtwAlt = 2000;
  link.recusa = true;
  Rota(9, 9);
  Inicia(9);
  for (int i = 0; i < 400 && link.tentativas.size() < 3; ++i) {
    PassoTcpIp();
    relogio.Advance(5);
  }
  const std::vector<std::pair<std::string, int>> esperado = {
      {"10.0.0.1", 1000}, {"10.0.0.2", 2000}, {"10.0.0.1", 1000}};
  EXPECT_EQ(link.tentativas, esperado);
}

// The first entry of the network's monitoring file: its address text and its link state.
std::pair<std::string, int> EntradaMonitoracao(const morvo_test::ScratchRoot &raiz, int rede) {
  char nome[32];
  snprintf(nome, sizeof nome, "comunicacao.%03d", rede);
  for (const std::string &dia : morvo_test::List(raiz / "monit")) {
    const std::string b = morvo_test::ReadFile(raiz / ("monit/" + dia + "/" + nome));
    if (b.size() >= 79 + 98) return {std::string(b.c_str() + 79 + 4), b[79 + 69]};
  }
  return {"", -1};
}

// The driver with monitoring on, in a root of its own.
class DriverMonitorado : public Driver {
 protected:
  void SetUp() override {
    Driver::SetUp();
    ASSERT_NE(getcwd(anterior_, sizeof anterior_), nullptr);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    IniciaMonitoracao();
    MonitoracaoLinkor = 1;
  }
  void TearDown() override {
    Driver::TearDown();
    MonitoracaoLinkor = 0;
    EncerraMonitoracao();
    EXPECT_EQ(chdir(anterior_), 0);
  }
  morvo_test::ScratchRoot raiz_;
  char anterior_[4096] = "";
};

TEST_F(DriverMonitorado, TheEntryNamesTheGatewayOfTheSideInUse) {
  ConfigTcpIp.gatewayAlternativo = 1;
  snprintf(ConfigTcpIp.conexao[0].rota.endGtwAlt, 16, "10.0.0.2");
  ConfigTcpIp.conexao[0].rota.sckGtwAlt = 2000;
  link.recusa = true;
  Rota(9, 9);
  Inicia(9);
  PassoTcpIp();  // the primary side refuses; the idle pass writes the file
  EXPECT_EQ(EntradaMonitoracao(raiz_, 9), std::make_pair(std::string("10.0.0.1:1000"), 1));
  link.recusa = false;
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  PassoTcpIp();
  EXPECT_EQ(EntradaMonitoracao(raiz_, 9), std::make_pair(std::string("10.0.0.2:2000"), 0));
}

TEST_F(DriverTcpIpTest, ATypeThreeFrameClosesAndLeavesTheConnectionIdle) {
  Rota(9, 9);
  Inicia(9);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(9, Quadro("fim", 3));
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);
  EXPECT_FALSE(ConexaoConectada(0));
  EXPECT_TRUE(Enviados(0).empty());
  Passos(5);
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);
}

TEST_F(DriverTcpIpTest, ReconnectWaitsRunFromTenTo309Seconds) {
  for (uint32_t aleatorio : {0u, 299u, 599u}) {
    SCOPED_TRACE(aleatorio);
    const int64_t espera = 10 + aleatorio % 300;
    g_aleatorio = aleatorio;
    link.recusa = true;
    Rota(9, 9);
    Inicia(9);
    PassoTcpIp();  // state 2 fails
    PassoTcpIp();  // state 4
    ASSERT_EQ(EstadoConexao(0), ESTADO_ESPERA);
    relogio.Advance(espera);
    PassoTcpIp();
    EXPECT_EQ(EstadoConexao(0), ESTADO_ESPERA);
    relogio.AdvanceMs(1);
    PassoTcpIp();
    EXPECT_EQ(EstadoConexao(0), ESTADO_CONECTA);
    EncerraTodasConexoes();
    link.tentativas.clear();
  }
}

TEST_F(DriverTcpIpTest, ASocketLayerThatFailsToStartStopsTheDriver) {
  g_sockets = 10093;
  RedeLinkor = 9;
  EXPECT_EQ(PreparaDriverTcpIp(), 0);
  EXPECT_TRUE(TemMensagem("Erro na inicializacao do TCP/IP"));
}

TEST_F(DriverTcpIpTest, TheTimeoutCloseRunsTheResetCommandOnNetwork3) {
  ConfigTcpIp.habilitaTemporizacao = 1;
  ConfigTcpIp.numeroTimeoutsFechaConexao = 1;
  ConfigTcpIp.resetPlaca = 1;
  snprintf(ConfigTcpIp.comandoReset, sizeof ConfigTcpIp.comandoReset, "true");
  Rota(3, 3);
  Inicia(3);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  DoModulo(3, Quadro("pedido"));
  PassoTcpIp();
  relogio.Advance(31);
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  EXPECT_TRUE(TemMensagem("Trace X-25 primario acionado"));
}

// Host drops while the main loop sends: whichever side closes first, a link is released only
// after its reader ended, and no call reaches another connection's link or a released one.
TEST_F(DriverTcpIpTest, HostDropsDuringSendsTouchNoOtherOrReleasedLink) {
  ConfigTcpIp.conexoes = ConfigTcpIp.transmissao = 2;
  Rota(9, 9);
  Inicia(9);
  int conexoes = 0;
  for (int i = 0; i < 20000 && conexoes < 200; ++i) {
    if (AguardandoDriver(9) < 2) DoModulo(9, Quadro("m"));
    // The host drops one connection; its receive thread closes while this pass sends.
    Derruba(i % 2);
    PassoTcpIp();
    relogio.Advance(1);
    std::lock_guard<std::mutex> t(link.m);
    conexoes = link.con[0].conexoes + link.con[1].conexoes;
  }
  EXPECT_GE(conexoes, 200);
  EncerraTodasConexoes();
  EXPECT_EQ(ConexoesTxAtivas(), 0);
}

TEST_F(DriverTcpIpTest, ClosingEveryConnectionEndsEveryReceiveThread) {
  ConfigTcpIp.conexoes = 3;
  ConfigTcpIp.transmissao = 2;
  Rota(9, 9);
  Inicia(9);
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(AteEstado(c, ESTADO_OPERANDO));
  ASSERT_EQ(ConexoesTxAtivas(), 2);
  EncerraTodasConexoes();
  EXPECT_EQ(ConexoesTxAtivas(), 0);
  std::lock_guard<std::mutex> t(link.m);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(link.con[c].leitores, 0);
    EXPECT_EQ(link.con[c].contexto, nullptr);
  }
}

TEST_F(DriverTcpIpTest, TheStatusLineShowsTheRouteAndWhatDiffersFromTheDefaults) {
  ConfigTcpIp.conexao[0].convGtw = 1;
  ConfigTcpIp.conexao[0].codigoRedeGateway = -1;
  snprintf(ConfigTcpIp.conexao[0].hostNamePrimario, 257, "host.exemplo");
  Rota(9, 9);
  Inicia(9);
  char linha[1024];
  MontaLinhaEstado(0, linha, sizeof linha);
  EXPECT_STREQ(linha,
               "Conn:0;Rede:9;EndGtw:10.0.0.1;SckGtw:1000;EndGtwAlt:;SckGtwAlt:0;TipoCampTam:0;"
               "TamCampTam:0#EstAtual:2;HstNm1:host.exemplo;#");
}

}  // namespace
