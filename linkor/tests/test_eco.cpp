// The echo test of networks 3, 53 and 223 through the driver's state machine.
#include <unistd.h>

#include "driver_teste.h"
#include "morvo_test_files.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace driver_teste;
using namespace morvo_test;

namespace {

class Eco : public Driver {
 protected:
  // The working directory is saved before the product's root is set, because TearDown goes back to
  // it. The config directory must exist before Redecard writes its files there.
  void SetUp() override {
    Driver::SetUp();
    MakeDir(raiz_ / "config");
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
  }
  void TearDown() override {
    Driver::TearDown();
    chdir(anterior_);
    // The ini cache outlives a test; clearing it keeps this test's switches from being read by the
    // next one.
    QD_InifileCacheClear();
  }
  // Network 3's switches: the version in morvocfg.ini and EcoOn of its section.
  void Redecard(const std::string &versao, const std::string &ecoOn) {
    ASSERT_TRUE(WriteFile(raiz_ / "config/morvocfg.ini", "[redecard]\r\nVersao=" + versao + "\r\n"));
    ASSERT_TRUE(WriteFile(raiz_ / "config/confcom.ini", "[Redecard]\r\nEcoOn=" + ecoOn + "\r\n"));
    // A test may rewrite these files several times, so the cache is emptied after each writing and
    // before the configuration is read again; otherwise the earlier values could be served.
    QD_InifileCacheClear();
    IniciaConfigRede(0, 3, CONFCOM_ARQUIVO, "Redecard");
  }
  // Passes, 31 s apart, until the connection has sent n messages.
  bool AteEnviados(int c, size_t n) {
    // The clock is the test's own, so 31 s costs no real time and outlasts an echo timer of 30 s.
    // The bound of 100 passes ends the loop when nothing is sent.
    for (int i = 0; i < 100 && Enviados(c).size() < n; ++i) {
      PassoTcpIp();
      relogio.Advance(31);
    }
    return Enviados(c).size() >= n;
  }
  ScratchRoot raiz_;
  char anterior_[4096] = "";
};

// An 0810 of network 3 with the processing code.
std::string Resposta0810(const std::string &processamento) {
  // The length 3 is given because the prefix begins with zero bytes, which would end a plain
  // literal. In the bitmap the leading 2 is binary 0010: only field 3, the processing code, is
  // present.
  return std::string("\x00\x00\x50", 3) + "0810" + "2000000000000000" + processamento + "0000";
}

TEST_F(Eco, Network3SwallowsTheEchoAnswerAndRoutesOthers) {
  Redecard("L0503", "1");
  Rota(3, 3);
  Inicia(3);
  ASSERT_TRUE(EcoLigado());
  ASSERT_TRUE(AteEnviados(0, 1));
  const std::string eco = Enviados(0)[0];
  ASSERT_EQ(eco.size(), 75u);
  EXPECT_EQ(eco.substr(0, 3), std::string("\x00\x00\x50", 3));
  EXPECT_EQ(eco.substr(3, 4), "0800");
  EXPECT_EQ(eco.substr(64, 11), "7F000001000");
  EXPECT_TRUE(EcoPendente());
  DoHost(0, Resposta0810("990000"));
  // The pending flag falls only when the driver has taken the 990000 answer, so the wait fixes the
  // order of the two answers. The list compared below then holds the 000000 answer alone, which
  // shows that the first never reached the module.
  ASSERT_TRUE(WaitUntil([] { return !EcoPendente(); }, 5000));
  DoHost(0, Resposta0810("000000"));
  EXPECT_EQ(Entregues(3, 1), std::vector<std::string>{Resposta0810("000000")});
}

// EcoOn is 1 in every case, so the version alone decides. X0600 stays off although its number is
// higher than that of L0503.
TEST_F(Eco, Network3SwitchFollowsTheVersion) {
  const struct {
    const char *versao;
    int ligado;
  } casos[] = {{"L0503", 1}, {"L0501", 0}, {"X0600", 0}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.versao);
    Redecard(c.versao, "1");
    IniciaEco(3);
    EXPECT_EQ(EcoLigado(), c.ligado);
  }
}

TEST_F(Eco, TheSequenceNumberWrapsFrom980000To989999) {
  Redecard("L0503", "1");
  IniciaEco(3);
  // The number counts down and is lowered before it is written: from 980001 the first echo carries
  // 980000, and the next one starts again at 989999.
  DefineSequenciaEco(980001);
  uint8_t eco[ECO_TAM_MAXIMO];
  ASSERT_EQ(MontaEco(eco), 75u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(eco) + 55, 6), "980000");
  ASSERT_EQ(MontaEco(eco), 75u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(eco) + 55, 6), "989999");
}

TEST_F(Eco, TheFifthUnansweredEchoCloses) {
  Rota(223, 223);
  Inicia(223);  // direct mode: the 0800 echo is on from the start
  // The host never answers here. The loop stops as soon as the connection falls, so the count of
  // five below is exactly what was sent before the close.
  for (int i = 0; i < 100 && EstadoConexao(0) != ESTADO_CAIU; ++i) {
    PassoTcpIp();
    relogio.Advance(31);
  }
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  const std::vector<std::string> enviados = Enviados(0);
  ASSERT_EQ(enviados.size(), 5u);
  for (const std::string &e : enviados) EXPECT_EQ(e.substr(0, 4), "0800");
}

TEST_F(Eco, Network53SendsOncePerConnectAndChecksNothing) {
  Rota(53, 53);
  Inicia(53);
  ASSERT_TRUE(AteEnviados(0, 1));
  // Twenty passes an hour apart would bring out a repeated echo if this network had a timer for
  // it.
  for (int i = 0; i < 20; ++i) {
    relogio.Advance(3600);
    PassoTcpIp();
  }
  ASSERT_EQ(Enviados(0).size(), 1u);
  EXPECT_EQ(Enviados(0)[0].size(), 89u);
  EXPECT_EQ(Enviados(0)[0].substr(57, 6), "999998");
  // Nothing waits for an echo answer on this network, so an 0810 goes to the module like any other
  // message, where network 3 would keep back its own.
  DoHost(0, "0810resposta");
  EXPECT_EQ(Entregues(53, 1), std::vector<std::string>{"0810resposta"});
}

TEST_F(Eco, Network3InGatewayHeaderModeSendsTheEchoBehindTheHeader) {
  Modo(0);
  Redecard("L0503", "1");
  ConfigTcpIp.conexao[0].codigoRedeGateway = 7;
  Rota(3, 3);
  Inicia(3);
  ASSERT_TRUE(AteEnviados(0, 1));
  const std::string eco = Enviados(0)[0];
  // The 83 bytes are the 8 of the gateway header and the 75 of the echo. The connection's gateway
  // code, 7, stands at byte 6 of the header, and the 0800 moves from offset 3 to 11.
  ASSERT_EQ(eco.size(), 83u);
  EXPECT_EQ(eco.substr(0, 8), std::string("0000\0\0\x07\0", 8));
  EXPECT_EQ(eco.substr(11, 4), "0800");
}

// Whether an echo comes due in state 3, by network, the primary mode flags and the echo timer.
TEST_F(Eco, TheScheduleFollowsTheNetworkTheModeAndTheTimer) {
  enum Timer { kNaoDefinido, kVencido, kFuturo };
  // The networks differ on a timer that was never set: for 3 the echo is due at once, for 223 it
  // is not. Network 223 also needs the direct mode, while 3 sends in mode 0 as well.
  const struct {
    int rede;
    int modo;
    Timer timer;
    int resultado;
  } casos[] = {
      {223, MODO_TCPIP_DIRETO, kNaoDefinido, ECO_NADA},
      {223, MODO_TCPIP_DIRETO, kVencido, ECO_ENVIA},
      {223, MODO_TCPIP_DIRETO, kFuturo, ECO_NADA},
      {223, 0, kNaoDefinido, ECO_NADA},
      {223, 0, kVencido, ECO_NADA},
      {223, MODO_ROTEADOR_RT, kVencido, ECO_NADA},
      {3, MODO_TCPIP_DIRETO, kNaoDefinido, ECO_ENVIA},
      {3, 0, kNaoDefinido, ECO_ENVIA},
      {3, 0, kVencido, ECO_ENVIA},
      {3, MODO_ROTEADOR_RT, kFuturo, ECO_NADA},
  };
  Redecard("L0503", "1");
  for (const auto &k : casos) {
    SCOPED_TRACE(testing::Message() << "rede " << k.rede << " modo " << k.modo << " timer "
                                    << k.timer);
    // Starting the echo again puts the timer back to 0, so no case inherits the timer of the one
    // before.
    IniciaEco(k.rede);
    ASSERT_TRUE(EcoLigado());
    if (k.timer == kNaoDefinido) {
      ASSERT_EQ(TimerEcoMs(), 0);
    } else {
      // The timer is set 30 s ahead; the expired case then moves the clock 31 s, and the future
      // case leaves it.
      ReiniciaTempoEco(30);
    }
    if (k.timer == kVencido) relogio.Advance(31);
    EXPECT_EQ(AgendaEco(k.modo), k.resultado);
  }
}

// A gateway does not answer network 223's 0800: in the gateway-header mode none goes out, so
// the connection is not closed after five of them.
TEST_F(Eco, InTheGatewayHeaderModeNetwork223SendsNoEcho) {
  Modo(0);
  Rota(223, 223);
  Inicia(223);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO));
  // These are the same 31 s steps that make network 223 send five echoes and lose its connection
  // in direct mode.
  for (int i = 0; i < 20; ++i) {
    PassoTcpIp();
    relogio.Advance(31);
  }
  EXPECT_EQ(Enviados(0), std::vector<std::string>{});
  EXPECT_EQ(EstadoConexao(0), ESTADO_OPERANDO);
}

TEST_F(Eco, AnEchoPassAfterTheSwitchWentOffSendsNothing) {
  Redecard("L0503", "1");
  Rota(3, 3);
  Inicia(3);
  ASSERT_TRUE(AteEnviados(0, 1));
  // The first echo is answered so that none is pending when the next one comes due.
  DoHost(0, Resposta0810("990000"));
  ASSERT_TRUE(WaitUntil([] { return !EcoPendente(); }, 5000));
  // The echo comes due and is scheduled; then the reload switches it off.
  relogio.Advance(56 * 60);
  // This pass only moves the connection to the echo state; the sending belongs to the next pass,
  // which leaves room for the reload in between.
  PassoTcpIp();
  ASSERT_EQ(EstadoConexao(0), ESTADO_ECO);
  Redecard("L0503", "0");
  RecarregaEcoRedecard();
  ASSERT_FALSE(EcoLigado());
  PassoTcpIp();
  // The echo state looks at the switch again and goes back to operating, with the count of sent
  // messages still at 1.
  EXPECT_EQ(EstadoConexao(0), ESTADO_OPERANDO);
  EXPECT_EQ(Enviados(0).size(), 1u);
}

}  // namespace
