// The communication driver as a process between a fake module on its driver link (canalteste)
// and a fake acquirer host on loopback (fakehost): the bytes on the wire for each header type,
// routing back to the module, duplicates, closing and reconnecting, the operator messages, the
// stop, and card data kept out of every file and output. Each case has its own root, IPC
// directory and ports, so the cases of a test run side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_ambiente.h"
#include "intercom.h"

namespace {

using modulofalso::Registro;

const char kPan[] = "5067224000000014";  // a test card number

std::string BE16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }
std::string LE16(size_t n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

struct Config {
  bool legado = false;
  int16_t tipoCanal = 5;          // 5 direct TCP/IP, 6 and 7 routers, 4 gateway header
  int16_t rede = 9;
  int16_t codigoIF = 509;
  uint8_t tipoCampo = 0;          // the network's length-field type and size
  uint8_t tamanhoCampo = 2;
  std::string preambulo = "AB";
  std::string confcom;            // more lines of the IF's section
  int cabecalhoHost = 0;          // the fake host's header type and width
  int larguraHost = 0;
  std::vector<std::string> envLinkor;
};

// One configuration: the root, the fake host, the fake module on the IF's link, the driver.
class Montagem {
 public:
  explicit Montagem(const Config &c) : c_(c), porta_(morvo_test::FreePort()) {}

  bool Inicia() {
    using namespace morvo_test;
    a.Arquivo("config/comunic.cnf",
              ComunicCnf({}, {ComunicChannel(1, c_.tipoCanal),
                              ComunicNetwork(c_.rede, 1, "127.0.0.1", static_cast<int16_t>(porta_),
                                             "", 0, c_.tipoCampo, c_.tamanhoCampo),
                              ComunicRoute(c_.codigoIF, c_.rede, c_.preambulo)}));
    a.Arquivo("config/confcom.ini", "[" + std::to_string(c_.codigoIF) +
                                        "]\r\nHostNamePrimario=127.0.0.1\r\nPortaPrimario=" +
                                        std::to_string(porta_) + "\r\n" + c_.confcom);
    a.Arquivo("config/audit.ini", AuditIni());
    a.Arquivo("config/monit.ini", "[Comunicacao]\r\nHabilitaMonitoracao=1\r\n");
    a.IniciaPrograma("host", {MORVO_FAKEHOST_BIN, "--porta", std::to_string(porta_), "--cabecalho",
                              std::to_string(c_.cabecalhoHost), "--largura",
                              std::to_string(c_.larguraHost)});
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

  bool Pronto(const std::string &programa) {
    return morvo_test::WaitUntil(
        [&] { return a.SaidaPrograma(programa).find("pronto") != std::string::npos; }, 10000);
  }

  // The module sends a frame of that type and id ("embaralhado": scrambled).
  bool Envia(const std::string &payload, int tipo = 0, const std::string &id = "00000001",
             bool embaralhado = false) {
    return a.ComandoModulo("modulo", "envia " + std::to_string(tipo) + " " + id + " " +
                                         e2e::Hex(payload) + (embaralhado ? " embaralhado" : ""));
  }

  std::vector<Registro> DoHost(size_t quantos, char tipo = 'R', int ms = 15000) {
    return a.EsperaRegistros("host", [tipo](const Registro &r) { return r.tipo == tipo; },
                             quantos, ms);
  }
  std::vector<Registro> NoModulo(size_t quantos, int ms = 15000) {
    return a.EsperaRegistros("modulo", [](const Registro &) { return true; }, quantos, ms);
  }
  size_t Contagem(const std::string &programa, char tipo) {
    size_t n = 0;
    for (const Registro &r : a.RegistrosModulo(programa)) n += r.tipo == tipo;
    return n;
  }

  // Whether an operator message holds `texto`, within `ms`.
  bool Mensagem(const std::string &texto, int ms = 15000) {
    return morvo_test::WaitUntil(
        [&] {
          for (const std::string &m : a.MensagensOperador())
            if (m.find(texto) != std::string::npos) return true;
          usleep(20000);
          return false;
        },
        ms);
  }

  e2e::Ambiente a;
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

}  // namespace
