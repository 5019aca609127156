// The communication driver on an X.25 channel over the Eicon card library, as a process: the
// stand-in library copied into the root (the driver's current directory, where "./Ex25.dll" is
// looked for), the fake X.25 host (fakex25) that the
// stand-in reaches over loopback, and a fake module on the driver link (canalteste). The call's
// settings and facilities on the wire, data both ways, clearing and placing the call again, a
// call from the host on network 0, an oversized message dropped, the stop, the texts of a
// missing library, and card data and the network password kept out of every file and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_driver.h"

namespace {

using modulofalso::Registro;

const char kPan[] = "5067224000000014";  // a test card number
const char kSenha[] = "Zq7";             // the network user identification

std::string BE16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }

// The four fields of a call unit: called, calling, facilities, user data.
std::vector<std::string> CamposChamada(const std::string &corpo) {
  std::vector<std::string> campos;
  size_t pos = 0;
  while (campos.size() < 4 && pos + 2 <= corpo.size()) {
    const size_t n = (static_cast<uint8_t>(corpo[pos]) << 8) | static_cast<uint8_t>(corpo[pos + 1]);
    campos.push_back(corpo.substr(pos + 2, n));
    pos += 2 + n;
  }
  return campos;
}

struct Config {
  int16_t rede = 117;
  int16_t codigoIF = 217;
  std::vector<int16_t> outrasRedes;  // more network records on the same channel
  std::string biblioteca = "Ex25.dll";  // stand-in under testbin/x25 copied into R; "": none
  std::string confcom;
};

class Montagem : public e2e::MontagemDriver {
 public:
  explicit Montagem(const Config &c) : c_(c) {}

  bool Inicia() {
    using namespace morvo_test;
    ComunicX25 x;
    x.network = c_.rede;
    x.channel = 1;
    x.called = "5551234";
    x.calling = "4321";
    x.userData = std::string("\x01\xAB", 2);
    std::vector<std::string> registros = {ComunicChannel(1, 1), ComunicX25Network(x),
                                          ComunicRoute(c_.codigoIF, c_.rede)};
    for (int16_t outra : c_.outrasRedes) {
      x.network = outra;
      registros.push_back(ComunicX25Network(x));
    }
    a.Arquivo("config/comunic.cnf", ComunicCnf({}, registros));
    a.Arquivo("config/confcom.ini", "[Acesso X-25 Discado]\r\nHabilitado=1\r\nPasswordNil=" +
                                        std::string(kSenha) + "\r\n[" +
                                        std::to_string(c_.codigoIF) +
                                        "]\r\nHabilitaTraceDetalhado=1\r\n" + c_.confcom);
    a.Arquivo("config/audit.ini", AuditIni());
    a.Arquivo("config/monit.ini", "[Comunicacao]\r\nHabilitaMonitoracao=1\r\n");
    if (!c_.biblioteca.empty()) {
      const std::string dll = ReadFile(MORVO_TEST_BIN_DIR "/x25/" + c_.biblioteca);
      if (dll == "<missing>") return false;
      a.Arquivo("Ex25.dll", dll);
    }
    a.IniciaPrograma("host", {MORVO_FAKEX25_BIN});
    a.IniciaPrograma("modulo", {MORVO_CANALTESTE_BIN, "--lado", "modulo", "--rede",
                                std::to_string(c_.codigoIF)});
    if (!Pronto("host") || !Pronto("modulo")) return false;
    const std::string saida = a.SaidaPrograma("host");
    const std::string porta = saida.substr(saida.find("pronto ") + 7);
    a.IniciaPrograma("linkor", {MORVO_LINKOR_PRODUCAO, "-i" + std::to_string(c_.codigoIF)},
                     {"MORVO_X25_FAKE=127.0.0.1:" + porta.substr(0, porta.find('\n')),
                      "MORVOTRACE=ON"},
                     "", "");
    return true;
  }

  Config c_;
};

std::string Quadro0(const std::string &payload) { return std::string(9, '\0') + payload; }

TEST(E2eX25Eicon, CallSettingsDataBothWaysClearRecallAndStop) {
  Montagem m{Config{}};
  ASSERT_TRUE(m.Inicia());
  // At start the call goes out with the table's addresses and user data, and the network user
  // identification as the facility block.
  auto chamadas = m.DoHost('C', 1);
  ASSERT_EQ(chamadas.size(), 1u) << m.a.SaidaPrograma("linkor") << m.TodasMensagens();
  const auto campos = CamposChamada(chamadas[0].bytes);
  ASSERT_EQ(campos.size(), 4u);
  EXPECT_EQ(campos[0], "5551234");
  EXPECT_EQ(campos[1], "4321");
  EXPECT_EQ(e2e::Hex(campos[2]), e2e::Hex(std::string("\xC6\x03", 2) + kSenha));
  EXPECT_EQ(e2e::Hex(campos[3]), "01ab");
  EXPECT_TRUE(m.Mensagem("EICON", "Rede Ativa")) << m.TodasMensagens();

  // Module to host: network 117's 16-bit length in front.
  ASSERT_TRUE(m.Envia("pedido"));
  auto dados = m.DoHost('D', 1);
  ASSERT_EQ(dados.size(), 1u);
  EXPECT_EQ(e2e::Hex(dados[0].bytes), e2e::Hex(BE16(6) + "pedido"));
  // Host to module: two whole messages and a partial third that waits.
  ASSERT_TRUE(m.a.ComandoModulo("host", "envia " + e2e::Hex(BE16(5) + "hello" + BE16(2) + "ok" +
                                                         BE16(9) + "par")));
  auto modulo = m.NoModulo(2);
  ASSERT_EQ(modulo.size(), 2u);
  EXPECT_EQ(e2e::Hex(modulo[0].bytes), e2e::Hex(Quadro0("hello")));
  EXPECT_EQ(e2e::Hex(modulo[1].bytes), e2e::Hex(Quadro0("ok")));

  // A message longer than the 4,096-byte send buffer is dropped with an operator message.
  ASSERT_TRUE(m.Envia(std::string(5000, 'x')));
  EXPECT_TRUE(m.Mensagem("EICON", "Mensagem com 5002 bytes descartada")) << m.TodasMensagens();
  // Type 3 clears the call, type 2 places it again.
  ASSERT_TRUE(m.Envia("", 3));
  EXPECT_EQ(m.DoHost('L', 1).size(), 1u);
  ASSERT_TRUE(m.Envia("", 2));
  EXPECT_EQ(m.DoHost('C', 2).size(), 2u);
  ASSERT_TRUE(m.Envia("depois"));
  dados = m.DoHost('D', 2);
  ASSERT_EQ(dados.size(), 2u);
  EXPECT_EQ(e2e::Hex(dados[1].bytes), e2e::Hex(BE16(6) + "depois"));
  EXPECT_EQ(m.NoModulo(3, 1000).size(), 2u);  // the partial third went with its call

  // SIGTERM: every call the host saw is cleared, the driver exits 0.
  EXPECT_EQ(m.Para(), 0) << m.TodasMensagens();
  EXPECT_EQ(m.DoHost('L', 2, 5000).size(), 2u);
  EXPECT_EQ(m.Contagem("host", 'C'), 2u);
  const std::string saida = m.a.SaidaPrograma("linkor");
  EXPECT_NE(saida.find("HabilitaTemporizacao= 0, NumeroTimeoutsFechaConexao= 2"), std::string::npos)
      << saida;
  EXPECT_NE(saida.find("TempoParaDesconexaoInatividade= -1"), std::string::npos) << saida;
  // The monitoring file names the call by its called address and user data.
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(m.a.Caminho("monit"), &arquivos);
  ASSERT_EQ(arquivos.size(), 1u);
  EXPECT_EQ(arquivos[0].substr(arquivos[0].rfind('/') + 1), "comunicacao.117");
  EXPECT_NE(morvo_test::ReadFile(arquivos[0]).find("5551234:01AB"), std::string::npos);
}

TEST(E2eX25Eicon, NetworkServedByAnotherNetworksDriverIdlesUntilTheStop) {
  Config c;
  c.rede = 123;
  c.codigoIF = 223;
  c.outrasRedes = {2};  // network 2's driver serves network 123 (channel sharing on)
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  EXPECT_TRUE(m.Mensagem("EICON", "inicializado corretamente")) << m.TodasMensagens();
  ASSERT_TRUE(m.Envia("pedido"));
  usleep(500000);
  EXPECT_FALSE(e2e::EsperaFim(m.a.Programa("linkor").processo, 0));
  EXPECT_EQ(m.Para(), 0);
  EXPECT_EQ(m.Contagem("host", 'C'), 0u);
}

TEST(E2eX25Eicon, NetworkZeroTakesACallFromTheHost) {
  Config c;
  c.rede = 0;
  c.codigoIF = 300;
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_EQ(m.DoHost('C', 1).size(), 1u) << m.a.SaidaPrograma("linkor");
  ASSERT_EQ(m.DoHost('E', 1).size(), 1u) << m.a.SaidaPrograma("linkor");
  ASSERT_TRUE(m.a.ComandoModulo("host", "chama"));
  EXPECT_TRUE(m.Mensagem("EICON", "Aviso: recebeu conexao quando ativa")) << m.TodasMensagens();
  // The placed call is cleared; the call taken carries the host's data to the module.
  EXPECT_EQ(m.DoHost('L', 1).size(), 1u);
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        m.a.ComandoModulo("host", "envia " + e2e::Hex("entrada"));
        return !m.NoModulo(1, 300).empty();
      },
      10000));
  EXPECT_EQ(e2e::Hex(m.NoModulo(1)[0].bytes), e2e::Hex(Quadro0("entrada")));
  EXPECT_EQ(m.Para(), 0);
}

TEST(E2eX25Eicon, MissingLibraryOrEntryPointEndsWithItsTextAndExitZero) {
  const struct {
    std::string biblioteca;
    std::string texto;
  } casos[] = {{"", "Dll Ex25.dll nao encontrada"},
               {"incompleta/Ex25.dll", "x25hangup nao definida em Ex25.dll"}};
  for (const auto &caso : casos) {
    Config c;
    c.biblioteca = caso.biblioteca;
    Montagem m{c};
    ASSERT_TRUE(m.Inicia()) << caso.texto;
    ASSERT_TRUE(e2e::EsperaFim(m.a.Programa("linkor").processo, 20000)) << caso.texto;
    EXPECT_EQ(e2e::CodigoSaida(m.a.Programa("linkor").processo.status), 0) << caso.texto;
    EXPECT_TRUE(m.Mensagem("EICON", caso.texto, 1000)) << m.TodasMensagens();
    EXPECT_EQ(m.Contagem("host", 'C'), 0u);
  }
}

TEST(E2eX25Eicon, WithTracesOnNoFileOrOutputHoldsTheCardNumberOrThePassword) {
  Config c;
  c.rede = 69;
  c.codigoIF = 169;
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_EQ(m.DoHost('C', 1).size(), 1u);
  // Network 69 sends the length as four digits in front.
  ASSERT_TRUE(m.Envia(std::string("AB") + kPan));
  auto dados = m.DoHost('D', 1);
  ASSERT_EQ(dados.size(), 1u);
  EXPECT_EQ(dados[0].bytes, std::string("0018AB") + kPan);
  ASSERT_TRUE(m.Envia("abcdefghij"));
  dados = m.DoHost('D', 2);
  ASSERT_EQ(dados.size(), 2u);
  EXPECT_EQ(dados[1].bytes, "0010abcdefghij");
  const std::string resposta = std::string("CD") + kPan;
  ASSERT_TRUE(m.a.ComandoModulo("host", "envia " + e2e::Hex("0018" + resposta)));
  auto modulo = m.NoModulo(1);
  ASSERT_EQ(modulo.size(), 1u);
  EXPECT_EQ(modulo[0].bytes, Quadro0(resposta));
  EXPECT_EQ(m.Para(), 0);
  size_t traces = 0;
  // The fake programs' records and outputs are the test's; confcom.ini holds the password.
  for (const std::string &f : e2e::ArquivosDoDriver(m.a, {"host.", "modulo."}, {"confcom.ini"})) {
    const std::string nome = f.substr(f.rfind('/') + 1);
    const std::string conteudo = morvo_test::ReadFile(f);
    EXPECT_EQ(conteudo.find(kPan), std::string::npos) << f;
    EXPECT_EQ(conteudo.find(kSenha), std::string::npos) << f;
    if (nome.rfind("x25eicon.", 0) == 0) {
      ++traces;
      EXPECT_NE(conteudo.find("x25send"), std::string::npos) << conteudo;
    }
  }
  EXPECT_EQ(traces, 1u);
}

}  // namespace
