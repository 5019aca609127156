// The communication driver as a process between a fake module on its driver link (canalteste)
// and a fake acquirer host on loopback (fakehost): the bytes on the wire for each header type,
// routing back to the module, duplicates, closing and reconnecting, the operator messages, the
// stop, the host address in the monitoring file, no direct-mode echo through a gateway, and card
// data kept out of every file and output. Each case has its own root, IPC directory and ports,
// so the cases of a test run side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_driver.h"
#include "intercom.h"
#include "testcert.h"

namespace {

using modulofalso::Registro;

const char kPan[] = "5067224000000014";  // a test card number

std::string BE16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }
std::string LE16(size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

struct Config {
  bool legado = false;
  int16_t tipoCanal = 5;          // 5 direct TCP/IP, 3, 6 and 7 routers, 2 gateway
  int16_t rede = 9;
  int16_t codigoIF = 509;
  uint8_t tipoCampo = 0;          // the network's length-field type and size
  uint8_t tamanhoCampo = 2;
  std::string preambulo = "AB";
  std::string confcom;            // more lines of the IF's section
  int cabecalhoHost = 0;          // the fake host's header type and width
  int larguraHost = 0;
  bool incluiHost = false;        // the host's lengths count the header
  bool tls = false;               // the host speaks TLS (channel type 0)
  bool outraCa = false;           // the driver trusts a CA other than the host's
  bool gwp = false;               // the host is a GWP gateway with the GWPC1 cipher
  bool pacotesX25 = false;        // the host takes manual X.25 gateway packets before frames
  std::vector<std::string> envLinkor;
};

// One configuration: the root, the fake host, the fake module on the IF's link, the driver.
class Montagem : public e2e::MontagemDriver {
 public:
  explicit Montagem(const Config &c) : c_(c), porta_(morvo_test::FreePort()) {}

  bool Inicia() {
    using namespace morvo_test;
    a.Arquivo("config/comunic.cnf",
              ComunicCnf({}, {ComunicChannel(1, c_.tipoCanal),
                              ComunicNetwork(c_.rede, 1, "127.0.0.1", static_cast<int16_t>(porta_),
                                             "", 0, c_.tipoCampo, c_.tamanhoCampo),
                              ComunicRoute(c_.codigoIF, c_.rede, c_.preambulo)}));
    std::string confcom = c_.confcom;
    if (c_.gwp) confcom += "Criptografia=Habilitada\r\nGwpPrtl=1\r\n";
    if (c_.tls) {
      confcom += "ArquivoCert=" + a.Caminho(c_.outraCa ? "outra_ca.pem" : "host_ca.pem") + "\r\n";
      TC_PAR outra;
      if (c_.outraCa && (TC_CriaAc("outra CA", TC_CHAVE_EC, &outra) != 0 ||
                         TC_Grava(a.Caminho("outra_ca.pem").c_str(), outra.certificado) != 0))
        return false;
    }
    a.Arquivo("config/confcom.ini", "[" + std::to_string(c_.codigoIF) +
                                        "]\r\nHostNamePrimario=127.0.0.1\r\nPortaPrimario=" +
                                        std::to_string(porta_) + "\r\n" + confcom);
    a.Arquivo("config/audit.ini", AuditIni());
    a.Arquivo("config/monit.ini", "[Comunicacao]\r\nHabilitaMonitoracao=1\r\n");
    std::vector<std::string> host = {MORVO_FAKEHOST_BIN, "--porta", std::to_string(porta_),
                                     "--cabecalho", std::to_string(c_.cabecalhoHost), "--largura",
                                     std::to_string(c_.larguraHost)};
    if (c_.incluiHost) host.push_back("--inclui");
    if (c_.tls) host.insert(host.end(), {"--tls-ca", a.Caminho("host_ca.pem")});
    if (c_.gwp) host.push_back("--gwp");
    if (c_.pacotesX25) host.push_back("--pacotes-x25");
    a.IniciaPrograma("host", host);
    std::vector<std::string> modulo = {MORVO_CANALTESTE_BIN, "--lado", "modulo", "--rede",
                                       std::to_string(c_.codigoIF)};
    if (c_.legado) modulo.push_back("--legado");
    a.IniciaPrograma("modulo", modulo);
    if (!Pronto("host") || !Pronto("modulo")) return false;
    a.IniciaPrograma("linkor",
                     {c_.legado ? MORVO_LINKOR_LEGADO : MORVO_LINKOR_PRODUCAO,
                      "-i" + std::to_string(c_.codigoIF)},
                     c_.envLinkor, "", "");
    return true;
  }

  // The host's records of that type, network messages ('R') unless told.
  std::vector<Registro> DoHost(size_t quantos, char tipo = 'R', int ms = 15000) {
    return MontagemDriver::DoHost(tipo, quantos, ms);
  }

  Config c_;
  int porta_;
};

std::string Quadro127(const std::string &payload, const std::string &id = "00000000") {
  return std::string(1, '\x7f') + id + payload;
}

TEST(E2eLinkor, DirectModeCarriesThePreambleBothWaysInBothBuilds) {
  std::vector<std::unique_ptr<Montagem>> m;
  for (bool legado : {false, true}) {
    Config c;
    c.legado = legado;
    m.push_back(std::make_unique<Montagem>(c));
    ASSERT_TRUE(m.back()->Inicia()) << legado;
  }
  for (size_t i = 0; i < m.size(); ++i) {
    const std::string p = "compra " + std::to_string(i);
    ASSERT_TRUE(m[i]->Envia(p)) << i;
    auto host = m[i]->DoHost(1);
    ASSERT_EQ(host.size(), 1u) << i;
    EXPECT_EQ(e2e::Hex(host[0].bytes), e2e::Hex(BE16(2 + p.size()) + "AB" + p)) << i;
    // The host's echo "AB"+P comes back to the module as type 127 without the preamble.
    auto modulo = m[i]->NoModulo(1);
    ASSERT_EQ(modulo.size(), 1u) << i;
    EXPECT_EQ(e2e::Hex(modulo[0].bytes), e2e::Hex(Quadro127(p))) << i;
  }
}

// EBCDIC of the letters and digits the type-9 header uses.
std::string Ebcdic(const std::string &texto) {
  static const std::string de = "0123456789EQuilonarDxte", para =
      "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xc5\xd8\xa4\x89\x93\x96\x95\x81\x99\xc4\xa7\xa3\x85";
  std::string r;
  for (char ch : texto) r.push_back(para[de.find(ch)]);
  return r;
}

TEST(E2eLinkor, EachHeaderTypeFramesTheMessageOnTheWire) {
  const std::string p = "pagamento";
  const std::string ap = "AB" + p;  // what the host receives after the header
  const struct Caso {
    const char *nome;
    int16_t tipoCanal;
    int16_t rede;
    uint8_t tipoCampo, tamanhoCampo;
    std::string confcom;
    int cabecalhoHost, larguraHost;
    std::string esperado;
    bool incluiHost = false;
  } casos[] = {
      {"LH", 5, 9, 1, 2, "", 1, 0, LE16(ap.size()) + ap},
      {"ASC4", 5, 9, 2, 4, "", 2, 4, "0011" + ap},
      {"BCD2", 5, 9, 3, 2, "", 3, 2, std::string("\x00\x11", 2) + ap},
      {"inclui o cabecalho", 5, 9, 0, 2, "IncluiTamanhoNoTamanhoTotal=1\r\n", 0, 0,
       BE16(2 + ap.size()) + ap, true},
      {"RBP", 6, 9, 0, 2, "", 4, 0, std::string("\xd7\x4a", 2) + BE16(ap.size()) +
                                      std::string("\x00\x00", 2) + ap},
      {"ALG", 7, 9, 0, 2, "", 6, 0, BE16(ap.size()) + ap},
      {"RT", 3, 9, 0, 2, "", 7, 0, BE16(ap.size()) + ap},
      // The gateway-header mode: store code, 0, the gateway network code (LE16), the message.
      {"gateway rede 5", 2, 5, 0, 2, "", 8, 0,
       LE16(8 + ap.size()) + std::string("0000\0\0\x05\0", 8) + ap},
      {"TPDU", 2, 9, 0, 2, "HabilitaTcpIpDireto=1\r\nCodigoRedeGateway=7\r\n", 5, 0,
       BE16(5 + 8 + ap.size()) + std::string("\x60\x00\x03\x00\x01" "0000\0\0\x07\0", 13) + ap},
      {"sem cabecalho", 2, 9, 0, 2, "ExisteCabecalhoTcpIp=0\r\n", 127, 0, ap},
      {"EBCDIC", 5, 17, 0, 2, "HabilitaInclusaoHeaderTcpIp=1\r\n", 9, 0,
       Ebcdic("E0011QuillonarDextro") + ap},
  };
  std::vector<std::unique_ptr<Montagem>> m;
  for (const Caso &k : casos) {
    Config c;
    c.tipoCanal = k.tipoCanal;
    c.rede = k.rede;
    c.tipoCampo = k.tipoCampo;
    c.tamanhoCampo = k.tamanhoCampo;
    c.confcom = k.confcom;
    c.cabecalhoHost = k.cabecalhoHost;
    c.larguraHost = k.larguraHost;
    c.incluiHost = k.incluiHost;
    m.push_back(std::make_unique<Montagem>(c));
    ASSERT_TRUE(m.back()->Inicia()) << k.nome;
  }
  for (size_t i = 0; i < m.size(); ++i) {
    ASSERT_TRUE(m[i]->Envia(p)) << casos[i].nome;
    auto host = m[i]->DoHost(1);
    ASSERT_EQ(host.size(), 1u) << casos[i].nome;
    EXPECT_EQ(e2e::Hex(host[0].bytes), e2e::Hex(casos[i].esperado)) << casos[i].nome;
    // The host's echo is routed back by its preamble.
    auto modulo = m[i]->NoModulo(1);
    ASSERT_EQ(modulo.size(), 1u) << casos[i].nome;
    EXPECT_EQ(e2e::Hex(modulo[0].bytes), e2e::Hex(Quadro127(p))) << casos[i].nome;
  }
}

TEST(E2eLinkor, OnTheSharedChannelTheHeaderPrecedesThePayload) {
  Config c;
  c.rede = 260;
  c.codigoIF = 41;
  c.preambulo = "";
  c.confcom = "[CompartilhaCanalQD_260]\r\nifs=41;77\r\n";
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("compartilhado"));
  auto host = m.DoHost(1);
  ASSERT_EQ(host.size(), 1u) << m.TodasMensagens();
  // "[QD-X25]", its length 032, 010000, the IF's code (none configured: 0001), the IF, zeros.
  const std::string cabecalho = "[QD-X25]032010000" "0001" "0041" "0000000";
  ASSERT_EQ(cabecalho.size(), 32u);
  EXPECT_EQ(host[0].bytes, BE16(32 + 13) + cabecalho + "compartilhado");
}

TEST(E2eLinkor, TlsCarriesARoundTripOnlyWhenTheDriverTrustsTheHostsCa) {
  Config confiavel;
  confiavel.tipoCanal = 0;
  confiavel.tls = true;
  Config outra = confiavel;
  outra.outraCa = true;
  Montagem m1{confiavel}, m2{outra};
  ASSERT_TRUE(m1.Inicia());
  ASSERT_TRUE(m2.Inicia());
  ASSERT_TRUE(m1.Envia("cifrado"));
  ASSERT_TRUE(m2.Envia("cifrado"));
  auto host = m1.DoHost(1);
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].bytes, BE16(9) + "ABcifrado");
  auto modulo = m1.NoModulo(1);
  ASSERT_EQ(modulo.size(), 1u);
  EXPECT_EQ(modulo[0].bytes, Quadro127("cifrado"));
  // Another CA: the handshake fails, the host sees the connection end without a message.
  ASSERT_GE(m2.DoHost(1, 'F').size(), 1u) << m2.TodasMensagens();
  EXPECT_EQ(m2.Contagem("host", 'R'), 0u);
  EXPECT_TRUE(m2.a.RegistrosModulo("modulo").empty());
}

TEST(E2eLinkor, AGwpGatewayWithTheGwpc1CipherCarriesARoundTrip) {
  Config c;
  c.gwp = true;
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("via gateway"));
  auto host = m.DoHost(1);
  ASSERT_EQ(host.size(), 1u) << m.TodasMensagens();
  EXPECT_EQ(host[0].bytes, BE16(13) + "ABvia gateway");
  auto modulo = m.NoModulo(1);
  ASSERT_EQ(modulo.size(), 1u);
  EXPECT_EQ(modulo[0].bytes, Quadro127("via gateway"));
}

TEST(E2eLinkor, ADuplicateIsRefusedAndAType3FrameClosesUntilTheNextFrame) {
  Montagem m{Config()};
  ASSERT_TRUE(m.Inicia());
  // The same payload twice within 10 s, then another: the host sees the first and the other.
  ASSERT_TRUE(m.Envia("pedido 1"));
  ASSERT_TRUE(m.Envia("pedido 1"));
  ASSERT_TRUE(m.Envia("pedido 2"));
  auto host = m.DoHost(2);
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0].bytes, BE16(10) + "ABpedido 1");
  EXPECT_EQ(host[1].bytes, BE16(10) + "ABpedido 2");
  ASSERT_EQ(m.NoModulo(2).size(), 2u);
  EXPECT_EQ(m.Contagem("host", 'R'), 2u);
  // A type-3 frame: the host sees the close; the connection stays down while the module is quiet.
  ASSERT_TRUE(m.Envia("x", 3));
  ASSERT_EQ(m.DoHost(1, 'F').size(), 1u);
  EXPECT_EQ(m.DoHost(2, 'A', 1500).size(), 1u);
  ASSERT_TRUE(m.Envia("pedido 3"));
  EXPECT_EQ(m.DoHost(2, 'A').size(), 2u);
  host = m.DoHost(3);
  ASSERT_EQ(host.size(), 3u);
  EXPECT_EQ(host[2].bytes, BE16(10) + "ABpedido 3");
}

TEST(E2eLinkor, AfterTheHostDropsTheNextFrameReconnectsAndScrambledFramesGetScrambledAnswers) {
  Config c;
  c.envLinkor = {"MORVOTRACE=ON"};
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("antes"));
  ASSERT_EQ(m.NoModulo(1).size(), 1u);
  ASSERT_TRUE(m.a.ComandoModulo("host", "derruba"));
  ASSERT_EQ(m.DoHost(1, 'F').size(), 1u);
  // The driver saw the drop once it waits to reconnect.
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        return m.a.SaidaPrograma("linkor").find("TempoEsperaAposDesconexao=") != std::string::npos;
      },
      15000));
  ASSERT_TRUE(m.Envia("depois"));
  EXPECT_EQ(m.DoHost(2, 'A').size(), 2u);
  auto host = m.DoHost(2);
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[1].bytes, BE16(8) + "ABdepois");
  // Scrambled: the host gets the plain message, the module a scrambled type-127 answer.
  ASSERT_TRUE(m.Envia("secreto", 0, "00000001", true));
  host = m.DoHost(3);
  ASSERT_EQ(host.size(), 3u);
  EXPECT_EQ(host[2].bytes, BE16(9) + "ABsecreto");
  auto modulo = m.NoModulo(3);
  ASSERT_EQ(modulo.size(), 3u);
  EXPECT_EQ(e2e::Hex(modulo[1].bytes), e2e::Hex(Quadro127("depois")));
  std::string resposta = modulo[2].bytes;
  ASSERT_EQ(resposta.size(), 9u + 7u);
  EXPECT_EQ(e2e::Byte(resposta, 0), 0xFF);
  EXPECT_NE(resposta.substr(9), "secreto");
  DesembaralhaMsgHost(&resposta[9], 7);
  EXPECT_EQ(resposta.substr(9), "secreto");
}

TEST(E2eLinkor, TheRouterIsAnnouncedAndAStopClosesTheConnectionAndExitsZero) {
  Montagem m{Config()};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("oi"));
  ASSERT_EQ(m.DoHost(1).size(), 1u);
  EXPECT_TRUE(m.Mensagem("", "Roteador Ativo:" + std::to_string(m.porta_))) << m.TodasMensagens();
  const int status = e2e::Encerra(m.a.Programa("linkor").processo, SIGTERM, 20000);
  EXPECT_EQ(e2e::CodigoSaida(status), 0) << m.TodasMensagens() << m.a.SaidaPrograma("linkor");
  EXPECT_EQ(m.DoHost(1, 'F', 5000).size(), 1u);
}

// The first connection entry of the network's monitoring file (98 bytes at offset 79); "" while
// there is no file or it is shorter.
std::string EntradaMonitoracao(const e2e::Ambiente &a, int rede) {
  char nome[32];
  snprintf(nome, sizeof nome, "comunicacao.%03d", rede);
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(a.Caminho("monit"), &arquivos);
  for (const std::string &f : arquivos) {
    if (f.substr(f.rfind('/') + 1) != nome) continue;
    const std::string b = morvo_test::ReadFile(f);
    if (b.size() >= 79 + 98) return b.substr(79, 98);
  }
  return "";
}

TEST(E2eLinkor, TheMonitoringFileNamesTheHostAddressOfTheConnectedLink) {
  Montagem m{Config()};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("oi"));
  ASSERT_EQ(m.DoHost(1).size(), 1u);
  const std::string esperado = "127.0.0.1:" + std::to_string(m.porta_);
  std::string entrada;
  // The connected state reaches the file on the driver's next idle pass.
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] {
        entrada = EntradaMonitoracao(m.a, 9);
        return entrada.size() == 98 && entrada[69] == 0 &&
               std::string(entrada.c_str() + 4) == esperado;
      },
      10000))
      << e2e::Hex(entrada);
}

// Network 223's 0800 echo is for a host on direct TCP/IP: through a gateway, which does not
// answer it, the first message after the connection settles is the module's.
TEST(E2eLinkor, InTheGatewayHeaderModeNetwork223SendsNoEcho) {
  Config c;
  c.tipoCanal = 2;
  c.rede = 223;
  c.cabecalhoHost = 8;
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  ASSERT_TRUE(m.Envia("oi"));
  // A due echo goes out on the first pass after settling, before the module's frame.
  const auto quadro = m.a.EsperaRegistros(
      "host",
      [](const Registro &r) { return r.tipo == 'R' && r.bytes.find("ABoi") != std::string::npos; },
      1, 15000);
  ASSERT_EQ(quadro.size(), 1u);
  std::string todos;
  for (const Registro &r : m.a.RegistrosModulo("host")) todos += e2e::Hex(r.bytes) + "\n";
  EXPECT_EQ(m.Contagem("host", 'R'), 1u) << todos;
}

// A router in the manual X.25 gateway mode: the call packet at each connection start, the start
// packet at once after the first connect, and after a drop only once the module has a frame.
TEST(E2eLinkor, AManualX25GatewayGetsTheCallAndStartPacketsBeforeTheFrames) {
  Config c;
  c.tipoCanal = 3;
  c.cabecalhoHost = 7;
  c.pacotesX25 = true;
  c.confcom = "Modo=Manual\r\nLink=2\r\nEnderecoX25=12345\r\nUserData=ABC\r\n";
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  // Word 0x4000 | 14; call, 0, Link - 1; the odd address closed by F, right-aligned in FF; the
  // odd user data's last digit as a high nibble.
  const std::string chamada("\x40\x0e\x01\x00\x01\xff\xff\xff\xff\xff\x12\x34\x5f\x02\xab\xc0", 16);
  const std::string inicio("\x40\x01\x02", 3);
  ASSERT_EQ(m.DoHost(2, 'P').size(), 2u) << m.TodasMensagens();
  ASSERT_TRUE(m.Envia("venda"));
  ASSERT_EQ(m.NoModulo(1).size(), 1u);
  ASSERT_TRUE(m.a.ComandoModulo("host", "derruba"));
  // Back at rest the driver connects again at once and places the call, and no more.
  ASSERT_EQ(m.DoHost(3, 'P').size(), 3u) << m.TodasMensagens();
  EXPECT_EQ(m.DoHost(4, 'P', 1500).size(), 3u);
  ASSERT_TRUE(m.Envia("depois"));
  ASSERT_EQ(m.NoModulo(2).size(), 2u);
  std::vector<std::string> vistos;
  for (const Registro &r : m.a.RegistrosModulo("host"))
    vistos.push_back(r.tipo == 'P' || r.tipo == 'R' ? e2e::Hex(r.bytes) : std::string(1, r.tipo));
  EXPECT_EQ(vistos, (std::vector<std::string>{
                        "A", e2e::Hex(chamada), e2e::Hex(inicio), e2e::Hex(BE16(7) + "ABvenda"),
                        "F", "A", e2e::Hex(chamada), e2e::Hex(inicio),
                        e2e::Hex(BE16(8) + "ABdepois")}));
  // The audit trail keeps each packet as sent on the connection: type '3', its first 16 bytes.
  size_t chamadas = 0, inicios = 0;
  std::vector<std::string> arquivos;
  e2e::ArquivosRegulares(m.a.Caminho("audit"), &arquivos);
  for (const std::string &f : arquivos)
    for (const e2e::RegistroAudit &r : e2e::LeArquivoAudit(morvo_test::ReadFile(f), nullptr)) {
      if (r.tipo != '3') continue;
      chamadas += r.dados.substr(16, 16) == chamada;
      inicios += r.dados.substr(16, 16) == inicio + std::string(13, '\0');
    }
  EXPECT_EQ(chamadas, 2u);
  EXPECT_EQ(inicios, 2u);
}

TEST(E2eLinkor, WithTracesOnNoFileOrOutputOfTheDriverHoldsTheCardNumber) {
  Config c;
  c.envLinkor = {"MORVOTRACE=ON"};
  Montagem m{c};
  ASSERT_TRUE(m.Inicia());
  const std::string pedido = std::string("0200") + kPan + "=2512";
  ASSERT_TRUE(m.Envia(pedido));
  ASSERT_EQ(m.NoModulo(1).size(), 1u);
  ASSERT_TRUE(m.a.ComandoModulo("host", std::string("envia ") + e2e::Hex(std::string("AB0210") + kPan)));
  ASSERT_EQ(m.NoModulo(2).size(), 1u + 1u);
  EXPECT_EQ(m.Para(), 0);
  size_t vistos = 0;
  // The fake programs' own records and outputs are the test's, not the driver's.
  for (const std::string &f : e2e::ArquivosDoDriver(m.a, {"host.", "modulo."})) {
    ++vistos;
    EXPECT_EQ(morvo_test::ReadFile(f).find(kPan), std::string::npos) << f;
  }
  EXPECT_GT(vistos, 1u);
  EXPECT_NE(m.a.SaidaPrograma("linkor").size(), 0u);
}

}  // namespace
