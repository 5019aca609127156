// The TCP/IP driver's frames that await no answer (confirmations, advices) on their way to the
// host: held while no connection is up (on disk, enciphered, so that they outlive the driver) and
// sent first once one is; a receipt to the module only once a frame is on disk or its
// connection's batch left; a batch that did not leave keeps its kept frames; a frame the module
// hands again after its receipt gets the receipt again and is not sent twice; past the hold's
// bound a frame is held all the same, with its receipt, and the full hold is named to the operator
// once; a frame that can never go out is named and gets its receipt; a receipt never waits for a module that does not read. Requests
// are still dropped.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctype.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "driver_teste.h"
#include "intercom.h"
#include "libcomdrivers.h"

using namespace driver_teste;

namespace {

constexpr char kCartao[] = "4111111111111111";
constexpr char kMeioCartao[] = "111111";

class DriverRetidos : public Driver {
 protected:
  // The hold of network 10 under the test's root.
  std::string Lugar() { return raizDriver / "tmp/linkor_retidos.010"; }
  std::vector<std::string> Arquivos() {
    std::vector<std::string> r;
    for (const std::string &n : morvo_test::List(Lugar()))
      if (n.rfind(".tmp.", 0) != 0) r.push_back(n);
    return r;
  }
  // The digests the receipts to the IF named (unscrambled), in order.
  std::vector<std::string> Recibos(int codigoIF) {
    std::vector<std::string> r;
    for (std::string q : ParaModulo(codigoIF)) {
      if (q.empty() || (static_cast<uint8_t>(q[0]) & 0x7F) != INTERCOM_TIPO_RECIBO) continue;
      if (static_cast<uint8_t>(q[0]) & INTERCOM_BIT_EMBARALHADO)
        DesembaralhaMsgHost(&q[INTERCOM_TAM_CABECALHO],
                            static_cast<uint32_t>(q.size() - INTERCOM_TAM_CABECALHO));
      for (size_t p = INTERCOM_TAM_CABECALHO; p + INTERCOM_TAM_DIGESTO <= q.size();
           p += INTERCOM_TAM_DIGESTO)
        r.push_back(q.substr(p, INTERCOM_TAM_DIGESTO));
    }
    return r;
  }
  static std::string Digesto(const std::string &quadro) {
    uint8_t d[INTERCOM_TAM_DIGESTO];
    DigestoQuadro(quadro.data(), static_cast<uint32_t>(quadro.size()), d);
    return std::string(reinterpret_cast<const char *>(d), sizeof d);
  }
  static size_t Vezes(const std::vector<std::string> &v, const std::string &s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
  }
  // Brings connection 0 up with a first frame and lets it go.
  void Opera() {
    DoModulo(10, Quadro("abre"));
    ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
    Passos(1);
  }
};

TEST_F(DriverRetidos, AFrameAwaitingNoAnswerOutlivesTheDrainAndGoesOutFirst) {
  Rota(10, 10);
  Inicia(10);
  link.recusa = true;
  DoModulo(10, Quadro("confirmacao", 1));
  DoModulo(10, Quadro("venda"));
  DoModulo(10, Quadro("aviso", 6));
  PassoTcpIp();  // state 0 with a frame: the connect fails
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  PassoTcpIp();  // state 4 drains
  EXPECT_EQ(AguardandoDriver(10), 0u);
  link.recusa = false;
  DoModulo(10, Quadro("nova"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(5);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"confirmacao", "aviso", "nova"}));
}

// The driver's first life runs in a child process that dies without a word once the drain held
// the frames; its second life, here, starts from what the disk kept.
TEST_F(DriverRetidos, KeptFramesHeldWhileNoConnectionIsUpAreOnDiskEncipheredAndOutliveTheDriver) {
  Rota(10, 10);
  const std::string confirmacao = Quadro(std::string("0202") + kCartao, 1, "00000001");
  const std::string aviso = Quadro(std::string("0220") + kCartao, 6, "00000002");
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    int falhas = 0;
    RedeLinkor = 10;
    if (PreparaDriverTcpIp() != 1 || IniciaLacoTcpIp() != 1) _exit(64);
    link.recusa = true;
    DoModulo(10, confirmacao);
    DoModulo(10, Quadro(std::string("0200") + kCartao));
    DoModulo(10, aviso);
    PassoTcpIp();  // the connect fails
    PassoTcpIp();  // the drain
    const std::vector<std::string> arquivos = Arquivos();
    if (arquivos.size() != 2) falhas |= 1;
    for (const std::string &a : arquivos) {
      struct stat st;
      if (lstat((Lugar() + "/" + a).c_str(), &st) != 0 || (st.st_mode & 0777) != 0600)
        falhas |= 2;
      const std::string bytes = morvo_test::ReadFile(Lugar() + "/" + a);
      if (bytes.find(kMeioCartao) != std::string::npos) falhas |= 4;
    }
    if (Recibos(10) != std::vector<std::string>{Digesto(confirmacao), Digesto(aviso)})
      falhas |= 8;
    _exit(falhas);
  }
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: not two files held; 2: a file not 0600; 4: a file shows card digits; 8: the receipts
  // were not those of the two frames.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  Inicia(10);
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(3);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{confirmacao.substr(INTERCOM_TAM_CABECALHO),
                                                   aviso.substr(INTERCOM_TAM_CABECALHO)}));
  EXPECT_TRUE(Arquivos().empty());
}

TEST_F(DriverRetidos, AReceiptComesOnlyOnceTheBatchLeftAndAFailedBatchKeepsItsKeptFrames) {
  Rota(10, 10);
  Inicia(10);
  ASSERT_NO_FATAL_FAILURE(Opera());
  link.eventos.clear();
  const std::string um = Quadro("um", 1, "00000001"), dois = Quadro("dois", 6, "00000002");
  DoModulo(10, um);
  DoModulo(10, Quadro("pedido"));
  DoModulo(10, dois);
  Passos(1);
  EXPECT_EQ(link.eventos, (std::vector<std::string>{"retem", "retido", "retido", "retido",
                                                    "sincroniza", "envia", "recibo"}));
  EXPECT_EQ(Recibos(10), (std::vector<std::string>{Digesto(um), Digesto(dois)}));
  EXPECT_TRUE(Arquivos().empty());

  // The batch's bytes do not leave: the connection falls, the request is lost, the kept frame
  // is held on disk and only then gets its receipt.
  link.eventos.clear();
  link.falhaRetidos = 104;
  const std::string tres = Quadro("tres", 1, "00000003");
  DoModulo(10, tres);
  DoModulo(10, Quadro("pedido2"));
  Passos(1);
  EXPECT_EQ(EstadoConexao(0), ESTADO_CAIU);
  EXPECT_EQ(link.eventos, (std::vector<std::string>{"retem", "retido", "retido", "sincroniza",
                                                    "envia", "recibo"}));
  EXPECT_EQ(Arquivos().size(), 1u);
  EXPECT_EQ(Vezes(Recibos(10), Digesto(tres)), 1u);

  // The next connection takes it first; its receipt is not given twice.
  link.falhaRetidos = 0;
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(2);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"abre", "um", "pedido", "dois", "tres"}));
  EXPECT_TRUE(Arquivos().empty());
  EXPECT_EQ(Vezes(Recibos(10), Digesto(tres)), 1u);
}

// With several connections a batch's frames take them in turn; only the kept frames of the
// connection whose bytes did not leave are held (on disk, then their receipt), and they go first
// on the connection still up.
TEST_F(DriverRetidos, WithSeveralConnectionsOnlyTheKeptFramesOfTheFailedConnectionAreHeld) {
  ConfigTcpIp.conexoes = ConfigTcpIp.transmissao = 2;
  Rota(10, 10);
  Inicia(10);
  DoModulo(10, Quadro("abre"));
  for (int c = 0; c < 2; ++c) ASSERT_TRUE(AteEstado(c, ESTADO_OPERANDO, 400));
  for (int i = 0; i < 3 && AguardandoDriver(10) > 0; ++i) Passos(1);
  while (ConexaoAtualTcpIp() != 0) Passos(1);
  link.falhaRetidos = 104;
  link.conexaoFalhaRetidos = 1;
  const std::string a = Quadro("a", 1, "0000000A"), b = Quadro("b", 1, "0000000B"),
                    c = Quadro("c", 6, "0000000C");
  DoModulo(10, a);
  DoModulo(10, b);
  DoModulo(10, c);
  Passos(1);  // a and c on connection 0, b on connection 1, whose bytes do not leave
  EXPECT_EQ(EstadoConexao(1), ESTADO_CAIU);
  EXPECT_EQ(Vezes(Enviados(0), "a") + Vezes(Enviados(0), "c"), 2u);
  EXPECT_EQ(Arquivos().size(), 1u);
  EXPECT_EQ(Recibos(10), (std::vector<std::string>{Digesto(a), Digesto(c), Digesto(b)}));
  link.falhaRetidos = 0;
  while (ConexaoAtualTcpIp() != 0) Passos(1);
  Passos(1);
  EXPECT_EQ(Enviados(0).back(), "b");
  EXPECT_TRUE(Arquivos().empty());
  EXPECT_EQ(Vezes(Recibos(10), Digesto(b)), 1u);
}

// The module hands a kept frame again when it did not see the receipt: taken already (sent, or
// held on disk), it gets its receipt again and reaches the host once.
TEST_F(DriverRetidos, ARepeatedKeptFrameGetsItsReceiptAgainAndIsNotSentTwice) {
  Rota(10, 10);
  Inicia(10);
  ASSERT_NO_FATAL_FAILURE(Opera());
  const std::string conf = Quadro("conf", 1, "00000001");
  DoModulo(10, conf);
  Passos(1);
  DoModulo(10, conf);
  DoModulo(10, Quadro("depois"));
  Passos(1);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"abre", "conf", "depois"}));
  EXPECT_EQ(Recibos(10), (std::vector<std::string>{Digesto(conf), Digesto(conf)}));

  // Held on disk while the host is away, then handed again.
  link.recusa = true;
  Derruba(0);
  ASSERT_TRUE(morvo_test::WaitUntil([] { return ConexoesTxAtivas() == 0; }, 5000));
  const std::string conf2 = Quadro("conf2", 1, "00000002");
  DoModulo(10, conf2);
  for (int i = 0; i < 10 && Arquivos().empty(); ++i) PassoTcpIp();
  ASSERT_EQ(Arquivos().size(), 1u);
  DoModulo(10, conf2);
  for (int i = 0; i < 10 && AguardandoDriver(10) > 0; ++i) PassoTcpIp();
  EXPECT_EQ(Arquivos().size(), 1u);
  EXPECT_EQ(Vezes(Recibos(10), Digesto(conf2)), 2u);
  link.recusa = false;
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(2);
  EXPECT_EQ(Vezes(Enviados(0), "conf2"), 1u);
  EXPECT_TRUE(Arquivos().empty());
}

// Past the bound (the installation's "LimiteRetidas") a kept frame is held on disk all the same
// and gets its receipt (its module need keep it no longer); the first frame past the bound names
// the full hold to the operator, by IF code and id, never by its content, once. Once a connection
// is up everything held goes, in order.
TEST_F(DriverRetidos, PastTheBoundAKeptFrameIsHeldWithItsReceiptAndTheFullHoldIsNamedOnce) {
  Rota(10, 10);
  morvo_test::MakeDir(raizDriver / "config");
  ASSERT_TRUE(morvo_test::WriteFile(raizDriver / "config/confcom.ini",
                                    "[Geral]\r\nLimiteRetidas=1\r\n"));
  Inicia(10);
  link.recusa = true;
  const std::string a = Quadro("a", 1, "0000000A");
  const std::string b = Quadro(std::string("b") + kCartao, 1, "0000000B");
  const std::string c = Quadro(std::string("c") + kCartao, 6, "0000000C");
  const std::string d = Quadro("d", 1, "0000000D");
  for (const std::string &q : {a, b, c, d}) DoModulo(10, q);
  PassoTcpIp();
  PassoTcpIp();
  EXPECT_EQ(AguardandoDriver(10), 0u);
  EXPECT_EQ(Arquivos().size(), 4u);
  EXPECT_EQ(Recibos(10),
            (std::vector<std::string>{Digesto(a), Digesto(b), Digesto(c), Digesto(d)}));
  std::vector<std::string> avisos;
  for (const std::string &m : Mensagens())
    if (m.find("limite de 1") != std::string::npos) avisos.push_back(m);
  ASSERT_EQ(avisos.size(), 1u) << ::testing::PrintToString(Mensagens());
  EXPECT_EQ(
      avisos[0].rfind("Mensagem retida alem do limite de 1 retidas (IF 10, tipo 1, id 0000000B", 0),
      0u)
      << avisos[0];
  for (const std::string &m : Mensagens()) EXPECT_EQ(m.find(kMeioCartao), std::string::npos) << m;

  link.recusa = false;
  DoModulo(10, Quadro("nova"));
  ASSERT_TRUE(AteEstado(0, ESTADO_OPERANDO, 400));
  Passos(6);
  EXPECT_EQ(Enviados(0), (std::vector<std::string>{"a", b.substr(INTERCOM_TAM_CABECALHO),
                                                   c.substr(INTERCOM_TAM_CABECALHO), "d",
                                                   "nova"}));
  EXPECT_EQ(Recibos(10).size(), 4u);  // each had its receipt once, on disk
  EXPECT_TRUE(Arquivos().empty());
}

// A kept frame the driver can never send is named to the operator and gets its receipt, so that
// its module keeps it no longer; handed again, it gets its receipt again and is not named again.
// The connection goes on with the frames behind it.
struct Recusa {
  const char *nome;
  int rede;
  int modo;
  uint32_t recusaAcima;  // the connection's framing refuses longer messages
  uint32_t tamanho;      // of the frame's payload
  const char *aviso;
};

class DriverRecusa : public DriverRetidos, public ::testing::WithParamInterface<Recusa> {};

TEST_P(DriverRecusa, AKeptFrameRefusedForGoodIsNamedAndGetsItsReceipt) {
  const Recusa &caso = GetParam();
  Modo(caso.modo);
  Rota(10, caso.rede);
  Inicia(caso.rede);
  ASSERT_NO_FATAL_FAILURE(Opera());
  link.recusaAcima = caso.recusaAcima;
  const std::string k = Quadro(std::string(caso.tamanho, 'k'), 1, "0000000K");
  DoModulo(10, k);
  DoModulo(10, Quadro("depois"));
  Passos(1);
  auto avisos = [&] {
    size_t n = 0;
    for (const std::string &m : Mensagens()) n += m == caso.aviso;
    return n;
  };
  EXPECT_EQ(avisos(), 1u) << ::testing::PrintToString(Mensagens());
  EXPECT_EQ(Recibos(10), std::vector<std::string>{Digesto(k)});
  EXPECT_EQ(EstadoConexao(0), ESTADO_OPERANDO);
  const std::vector<std::string> enviados = Enviados(0);
  ASSERT_EQ(enviados.size(), 2u);
  EXPECT_NE(enviados[1].find("depois"), std::string::npos);
  DoModulo(10, k);
  Passos(1);
  EXPECT_EQ(Recibos(10), (std::vector<std::string>{Digesto(k), Digesto(k)}));
  EXPECT_EQ(avisos(), 1u);
  EXPECT_EQ(Enviados(0).size(), 2u);
  EXPECT_TRUE(Arquivos().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DriverRecusa,
    ::testing::Values(
        Recusa{"longer than the driver takes", 10, MODO_TCPIP_DIRETO, 0, TCPIP_TAM_PAYLOAD + 1,
               "Mensagem do modulo 10 com 16385 bytes descartada"},
        Recusa{"longer than the network's length prefix", 69, MODO_ROTEADOR_RT, 0, 10000,
               "Mensagem maior que o prefixo de tamanho descartada"},
        Recusa{"refused by the connection's framing", 10, MODO_TCPIP_DIRETO, 100, 101,
               "Mensagem com 101 bytes recusada pela conexao 0: descartada"}),
    [](const ::testing::TestParamInfo<Recusa> &i) {
      std::string nome;
      for (const char *p = i.param.nome; *p != '\0'; ++p)
        if (isalnum(static_cast<unsigned char>(*p))) nome += *p;
      return nome;
    });

// A module that reads nothing never holds the driver: its receipt finds no room and is dropped at
// once (its module hands the frame again after its period), and the other modules' frames go on.
TEST_F(DriverRetidos, AReceiptForAModuleThatReadsNothingIsDroppedAndHoldsNoOtherModule) {
  Rota(10, 10);
  Rota(11, 10);
  Inicia(10);
  ASSERT_NO_FATAL_FAILURE(Opera());
  {
    std::lock_guard<std::mutex> t(canal.m);
    canal.semLeitura.insert(11);
  }
  std::atomic<bool> parar{false};
  std::thread laco([&] {
    while (!parar) {
      PassoTcpIp();
      usleep(1000);
    }
  });
  const std::string k = Quadro("confirmacao", 1, "00000011");
  DoModulo(11, k);
  const bool saiu =
      morvo_test::WaitUntil([&] { return Vezes(Enviados(0), "confirmacao") == 1; }, 30000);
  DoModulo(10, Quadro("depois"));
  const bool foi = morvo_test::WaitUntil([&] { return Vezes(Enviados(0), "depois") == 1; }, 30000);
  LiberaLeitura();  // a loop held by a receipt goes on, so that it ends
  parar = true;
  laco.join();
  EXPECT_TRUE(saiu);
  EXPECT_TRUE(foi) << "the other module's frame waited for the receipt";
  EXPECT_TRUE(Recibos(11).empty());
  // Handed again by its module, the frame gets its receipt and is not sent again.
  DoModulo(11, k);
  Passos(1);
  EXPECT_EQ(Recibos(11), std::vector<std::string>{Digesto(k)});
  EXPECT_EQ(Vezes(Enviados(0), "confirmacao"), 1u);
}

// Once its module scrambles, the receipts to a route go scrambled as its host answers do.
TEST_F(DriverRetidos, OnceTheModuleScramblesItsReceiptsGoScrambled) {
  Rota(10, 10);
  Inicia(10);
  ASSERT_NO_FATAL_FAILURE(Opera());
  std::string payload = "conf";
  EmbaralhaMsgHost(&payload[0], static_cast<uint32_t>(payload.size()));
  const std::string conf = Quadro(payload, 0x81, "00000001");
  DoModulo(10, conf);
  Passos(1);
  EXPECT_EQ(Enviados(0).back(), "conf");
  const std::vector<std::string> quadros = ParaModulo(10);
  ASSERT_FALSE(quadros.empty());
  EXPECT_EQ(static_cast<uint8_t>(quadros.back()[0]),
            INTERCOM_TIPO_RECIBO | INTERCOM_BIT_EMBARALHADO);
  EXPECT_NE(quadros.back().substr(INTERCOM_TAM_CABECALHO), Digesto(conf));
  EXPECT_EQ(Recibos(10), std::vector<std::string>{Digesto(conf)});
}

}  // namespace
