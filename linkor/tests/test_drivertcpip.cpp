// The TCP/IP driver's state machine on the fake clock, a fake host link and fake driver links.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "audit_drv.h"
#include "audit_teste.h"
#include "despertar.h"
#include "driver_teste.h"
#include "gatewayx25.h"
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

// The loop's idle waits, each counted by how it ended.
std::atomic<int> g_esperasPorQuadro{0};
std::atomic<int> g_esperasPorLimite{0};

int EsperaContada(int32_t ms) {
  const int r = EsperaOciosaTcpIp(ms);
  ++(r ? g_esperasPorQuadro : g_esperasPorLimite);
  return r;
}

TEST_F(DriverTcpIpTest, AnIdleWaitEndsOnAnArrivingFrameAndAFrameLeftWhileSettlingEndsNoOther) {
  ASSERT_EQ(CriaDespertar(), 0);
  g_esperasPorQuadro = g_esperasPorLimite = 0;
  static const AmbienteTcpIp contada = {&kLink, &kCanal, Aleatorio, Mensagem, Sockets,
                                        EsperaContada};
  DefineAmbienteTcpIp(&contada);
  Rota(10, 10);
  Inicia(10);  // idle until a frame comes
  std::thread laco(LacoTcpIp);
  EXPECT_TRUE(morvo_test::WaitUntil([] { return g_esperasPorLimite.load() >= 1; }, 5000));
  EXPECT_EQ(g_esperasPorQuadro.load(), 0);

  // The links tell of the frame as they place it.
  DoModulo(10, Quadro("venda"));
  AvisoQuadroModuloTcpIp(10);
  EXPECT_TRUE(morvo_test::WaitUntil([] { return g_esperasPorQuadro.load() >= 1; }, 5000));
  // The frame opened the connection, which settles (on a clock that stands still) with the
  // frame still in the link: the waits run to their limit again.
  const int limites = g_esperasPorLimite.load();
  EXPECT_TRUE(
      morvo_test::WaitUntil([&] { return g_esperasPorLimite.load() >= limites + 3; }, 5000));
  EXPECT_EQ(g_esperasPorQuadro.load(), 1);
  EXPECT_EQ(EstadoConexao(0), ESTADO_ASSENTANDO);
  EXPECT_EQ(AguardandoDriver(10), 1u);
  SolicitaParadaTcpIp();
  laco.join();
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

// The module frames waiting when a pass finds them go out as one batch: all framed and held,
// their records' one sync, then the bytes, in arrival order; a disconnect command waits for the
// frames before it. Requests and the frames that await no answer (a confirmation, an advice)
// share the batch: none pays a sync of its own. Sending the held bytes fails: the connection
// falls.
TEST_F(DriverTcpIpTest, TheWaitingModuleFramesLeaveAsOneBatchBehindOneSync) {
  Rota(10, 10);
  Inicia(10);
  DoModulo(10, Quadro("abre"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  Passos(1);
  ASSERT_EQ(Enviados(0), std::vector<std::string>{"abre"});
  link.eventos.clear();
  DoModulo(10, Quadro("um"));
  DoModulo(10, Quadro("dois", 1));
  DoModulo(10, Quadro("tres", 6));
  DoModulo(10, Quadro("fim", 3));
  DoModulo(10, Quadro("depois"));
  Passos(1);
  // The kept frames' receipt comes once their bytes left.
  EXPECT_EQ(link.eventos, (std::vector<std::string>{"retem", "retido", "retido", "retido",
                                                    "sincroniza", "envia", "recibo"}));
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"abre", "um", "dois", "tres"}));
  EXPECT_EQ(EstadoConexao(0), ESTADO_OCIOSO);  // the command, after the frames
  EXPECT_EQ(AguardandoDriver(10), 1u);

  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  Passos(1);  // "depois" opened it again and went
  link.falhaRetidos = 104;
  for (const char *p : {"cinco", "seis"}) DoModulo(10, Quadro(p));
  Passos(1);
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"abre", "um", "dois", "tres", "depois"}));
}

// With several connections a batch still costs one sync: its frames take the operating
// transmission connections in turn from the pass's own (the reception-only one gets none), and
// a disconnect command closes the connection whose turn it took, after the frames before it.
TEST_F(DriverTcpIpTest, WithSeveralConnectionsTheBatchTakesThemInTurnBehindOneSync) {
  ConfigTcpIp.conexoes = 3;
  ConfigTcpIp.transmissao = 2;
  Rota(10, 10);
  Inicia(10);
  DoModulo(10, Quadro("abre"));
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(AteEstado(c, ESTADO_OPERANDO));
  for (int i = 0; i < 3 && AguardandoDriver(10) > 0; ++i) Passos(1);
  ASSERT_EQ(AguardandoDriver(10), 0u);
  const std::vector<std::string> antes0 = Enviados(0), antes1 = Enviados(1);
  ASSERT_EQ(antes0.size() + antes1.size(), 1u);
  while (ConexaoAtualTcpIp() != 1) Passos(1);
  link.eventos.clear();
  DoModulo(10, Quadro("um"));
  DoModulo(10, Quadro("dois", 1));
  DoModulo(10, Quadro("tres", 6));
  DoModulo(10, Quadro("quatro"));
  DoModulo(10, Quadro("cinco"));
  Passos(1);
  EXPECT_EQ(link.eventos, (std::vector<std::string>{"retem", "retido", "retido", "retido",
                                                    "retido", "retido", "sincroniza", "envia",
                                                    "envia", "recibo"}));
  std::vector<std::string> esperado0 = antes0, esperado1 = antes1;
  esperado1.insert(esperado1.end(), {"um", "tres", "cinco"});
  esperado0.insert(esperado0.end(), {"dois", "quatro"});
  EXPECT_EQ(Enviados(0), esperado0);
  EXPECT_EQ(Enviados(1), esperado1);
  EXPECT_TRUE(Enviados(2).empty());

  while (ConexaoAtualTcpIp() != 0) Passos(1);
  DoModulo(10, Quadro("seis"));
  DoModulo(10, Quadro("fim", 3));
  DoModulo(10, Quadro("depois"));
  Passos(1);
  esperado0.push_back("seis");
  EXPECT_EQ(Enviados(0), esperado0);
  EXPECT_EQ(Enviados(1), esperado1);
  EXPECT_EQ(EstadoConexao(0), ESTADO_OPERANDO);
  EXPECT_EQ(EstadoConexao(1), ESTADO_OCIOSO);
  EXPECT_FALSE(ConexaoConectada(1));
  EXPECT_EQ(AguardandoDriver(10), 1u);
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

// The manual X.25 gateway on a router: the call packet at every start, the start packet at once
// after a connect from state 2, and after a restart from state 0 only once a module frame waits.
class DriverGatewayManual : public DriverMonitorado {
 protected:
  void SetUp() override {
    DriverMonitorado::SetUp();
    morvo_test::MakeDir(raiz_ / "config");
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/audit.ini", "[Geral]\r\nDiretorioAudit=audit\r\n"));
    AbreAuditDrv(509, "6.1.1.26");
    Modo(MODO_ROTEADOR_RT);
    ConfigTcpIp.manualX25 = 1;
    ConfigTcpIp.linkManual = 2;
    snprintf(ConfigTcpIp.enderecoX25, sizeof ConfigTcpIp.enderecoX25, "12345");
    snprintf(ConfigTcpIp.userData, sizeof ConfigTcpIp.userData, "ABC");
    chamada_ = Pacote(MontaChamadaGatewayX25(2, "12345", "ABC", bytes_, sizeof bytes_));
    inicio_ = Pacote(MontaInicioGatewayX25(bytes_, sizeof bytes_));
  }
  void TearDown() override {
    DriverMonitorado::TearDown();
    EncerraAuditDrv();
  }
  std::string Pacote(uint32_t n) { return std::string(reinterpret_cast<char *>(bytes_), n); }
  // The audit records after the version record: type '3' as "3:" and the packet's MD5 checked
  // against the packet whose first 16 bytes it holds, texts as they are.
  std::vector<std::string> Auditoria() {
    const std::vector<std::string> arquivos = morvo_test::List(raiz_ / "audit");
    EXPECT_EQ(arquivos.size(), 1u);
    std::vector<std::string> r;
    if (arquivos.size() != 1) return r;
    const auto registros = audit_teste::LeRegistros(raiz_ / ("audit/" + arquivos[0]));
    for (size_t i = 1; i < registros.size(); ++i) {
      const audit_teste::Registro &reg = registros[i];
      const std::string dados = reg.corpo.substr(16, reg.corpo.size() - 24);
      if (reg.tipo == '3') {
        const std::string &p = dados.substr(0, 3) == chamada_.substr(0, 3) ? chamada_ : inicio_;
        EXPECT_EQ(reg.corpo.substr(0, 16), audit_teste::Md5(p));
        r.push_back(p == chamada_ ? "3:chamada" : "3:inicio");
      } else if (reg.tipo == 0) {
        r.push_back(dados.c_str());
      }
    }
    return r;
  }
  uint8_t bytes_[GWX25_TAM_MAXIMO] = {};
  std::string chamada_, inicio_;
};

TEST_F(DriverGatewayManual, CallAtEveryStartThenStartAtOnceOrOnTheFirstFrame) {
  Rota(9, 9);
  Inicia(9);
  PassoTcpIp();  // state 2: connect, call, start
  EXPECT_EQ(Brutos(0), (std::vector<std::string>{chamada_, inicio_}));
  EXPECT_EQ(EstadoConexao(0), ESTADO_ASSENTANDO);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  // The host drops: back to state 0, which starts at once with the call alone. The passes run
  // on a clock that stands still: the receive thread has to have seen the drop first.
  Derruba(0);
  ASSERT_TRUE(morvo_test::WaitUntil([] { return !ConexaoConectada(0); }, 5000));
  ASSERT_TRUE(AteEstado(0, ESTADO_GATEWAY));
  Passos(3);
  EXPECT_EQ(EstadoConexao(0), ESTADO_GATEWAY);
  EXPECT_EQ(Brutos(0), (std::vector<std::string>{chamada_, inicio_, chamada_}));
  DoModulo(9, Quadro("venda"));
  PassoTcpIp();
  EXPECT_EQ(Brutos(0), (std::vector<std::string>{chamada_, inicio_, chamada_, inicio_}));
  EXPECT_EQ(EstadoConexao(0), ESTADO_ASSENTANDO);
  EXPECT_TRUE(Enviados(0).empty());
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  Passos(2);
  EXPECT_EQ(Enviados(0), std::vector<std::string>{"venda"});
  const auto a = Auditoria();
  EXPECT_EQ(std::count(a.begin(), a.end(), "3:chamada"), 2);
  EXPECT_EQ(std::count(a.begin(), a.end(), "3:inicio"), 2);
  EXPECT_EQ(std::count(a.begin(), a.end(), "Erro TX"), 0);
}

TEST_F(DriverGatewayManual, AFailedOrShortCallIsAuditedAndLeavesTheConnectionDown) {
  for (const bool curto : {false, true}) {
    SCOPED_TRACE(curto);
    link.falhaBruto = curto ? 0 : 104;
    link.brutoCurto = curto;
    Rota(10, 10);
    Inicia(10);  // network 10: state 0, which in the manual mode starts at once
    PassoTcpIp();
    EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
    EXPECT_FALSE(ConexaoConectada(0));
    PassoTcpIp();  // state 4, idle: the monitoring file is written
    EXPECT_EQ(EntradaMonitoracao(raiz_, 10).second, MONIT_DESCONECTADO);
    EncerraTodasConexoes();
  }
  std::lock_guard<std::mutex> t(link.m);
  EXPECT_EQ(link.con[0].contexto, nullptr);  // released
  EXPECT_EQ(Auditoria(), (std::vector<std::string>{
                             "Iniciando conexao 0; EndIP: 10.0.0.1 Porta: 1000", "3:chamada",
                             "Erro TX", "Iniciando conexao 0; EndIP: 10.0.0.1 Porta: 1000",
                             "3:chamada", "Erro TX"}));
}

TEST_F(DriverGatewayManual, AFailedStartPacketClosesTheConnection) {
  Rota(10, 10);
  Inicia(10);
  PassoTcpIp();
  ASSERT_EQ(EstadoConexao(0), ESTADO_GATEWAY);
  link.falhaBruto = 104;
  DoModulo(10, Quadro("venda"));
  PassoTcpIp();
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  EXPECT_FALSE(ConexaoConectada(0));
  const auto a = Auditoria();
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[a.size() - 3], "3:inicio");
  EXPECT_EQ(a[a.size() - 2], "Erro TX");
  EXPECT_EQ(a.back(), "Encerrou conexao 0");
  EXPECT_EQ(std::count(a.begin(), a.end(), "Erro TX"), 1);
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
