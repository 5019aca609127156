// The communication driver over the NetOpen X.25 library as a process: the stand-in library in
// the root's bin directory (found through LD_LIBRARY_PATH), a fake X.25 host in this test and a
// fake module on the driver link. The missing library, the call's settings, data both ways,
// sub-networks addressed by frame id, the stop clearing every call, and card data kept out of
// every file and output of the driver.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e_driver.h"
#include "fakex25.h"

namespace {

using modulofalso::Registro;

const char kPan[] = "5067224000000014";  // a test card number
constexpr int16_t kRede = 50;
constexpr int16_t kIF = 512;

struct Unidade {
  char tipo;
  int conexao;
  std::string corpo;
};

// The fake X.25 host, in this process: every unit it receives is kept.
class Host {
 public:
  Host() { ok_ = FakeX25Inicia(0, Observa, this, &host_) == 0; }
  ~Host() {
    if (host_ != nullptr) FakeX25Para(host_);
  }
  bool ok() const { return ok_; }
  std::string Endereco() const { return "127.0.0.1:" + std::to_string(FakeX25Porta(host_)); }
  FakeX25 *host() { return host_; }
  std::vector<Unidade> Espera(char tipo, size_t quantos, int ms = 15000) {
    std::vector<Unidade> r;
    morvo_test::WaitUntil(
        [&] {
          r.clear();
          std::lock_guard<std::mutex> t(trava_);
          for (const Unidade &u : unidades_)
            if (u.tipo == tipo) r.push_back(u);
          return r.size() >= quantos;
        },
        ms);
    return r;
  }

 private:
  static void Observa(void *contexto, char tipo, int conexao, const uint8_t *corpo, size_t n) {
    Host *h = static_cast<Host *>(contexto);
    std::lock_guard<std::mutex> t(h->trava_);
    h->unidades_.push_back({tipo, conexao, std::string((const char *)corpo, n)});
  }
  FakeX25 *host_ = nullptr;
  bool ok_ = false;
  std::mutex trava_;
  std::vector<Unidade> unidades_;
};

// The four fields of a call unit: called, calling, facilities, user data.
std::vector<std::string> Campos(const std::string &corpo) {
  std::vector<std::string> campos;
  for (size_t p = 0; p + 2 <= corpo.size() && campos.size() < 4;) {
    const size_t n = (uint8_t)corpo[p] << 8 | (uint8_t)corpo[p + 1];
    campos.push_back(corpo.substr(p + 2, n));
    p += 2 + n;
  }
  return campos;
}

// One root: comunic.cnf with a type-4 channel, confcom.ini, the fake module, the driver.
class Montagem : public e2e::MontagemDriver {
 public:
  // `rede`: keys of the IF's section; `primario`: of its "Primario" section.
  bool Inicia(const std::string &rede, const std::string &primario, bool comBiblioteca = true) {
    using namespace morvo_test;
    ComunicX25 x;
    x.network = kRede;
    x.channel = 1;
    x.called = "5550000";
    x.userData = "\x07";
    a.Arquivo("config/comunic.cnf", ComunicCnf({}, {ComunicChannel(1, 4), ComunicX25Network(x),
                                                    ComunicRoute(kIF, kRede, "")}));
    const std::string secao = std::to_string(kIF) + "]\r\n";
    a.Arquivo("config/confcom.ini", "[" + secao + rede + "[Primario" + secao +
                                        "TipoComunicacao=X-25\r\nTipoPlaca=NetOpen\r\n" +
                                        primario);
    a.Arquivo("config/audit.ini", AuditIni());
    if (comBiblioteca) a.Arquivo("bin/X25NTDM.DLL", ReadFile(MORVO_X25_NETOPEN_DLL));
    a.IniciaPrograma("modulo", {MORVO_CANALTESTE_BIN, "--lado", "modulo", "--rede",
                                std::to_string(kIF)});
    if (!Pronto("modulo")) return false;
    a.IniciaPrograma("linkor", {MORVO_LINKOR_PRODUCAO, "-i" + std::to_string(kIF)},
                     {"LD_LIBRARY_PATH=" + a.Caminho("bin"), "MORVO_X25_FAKE=" + host.Endereco(),
                      "MORVOTRACE=ON"},
                     "", "");
    return true;
  }
  // Whether an operator message of that origin ends with `texto` (after the short name),
  // within 15 s.
  bool MensagemTermina(const std::string &origem, const std::string &texto) {
    return EsperaMensagem([&](const std::string &o, const std::string &t) {
      return o == origem && t.size() >= texto.size() &&
             t.compare(t.size() - texto.size(), texto.size(), texto) == 0;
    });
  }

  Host host;
};

TEST(E2eX25NetOpen, WithoutTheLibraryTheDriverSaysSoAndExitsZero) {
  Montagem m;
  ASSERT_TRUE(m.host.ok());
  ASSERT_TRUE(m.Inicia("", "", false));
  EXPECT_TRUE(m.MensagemTermina("NETOPEN", "Dll X25NTDM.dll nao encontrada"));
  const int status = e2e::Encerra(m.a.Programa("linkor").processo, 0, 20000);
  EXPECT_EQ(e2e::CodigoSaida(status), 0) << m.a.SaidaPrograma("linkor");
}

// With the console trace on, the call carries the configured settings, a payload with a card
// number goes to the host and the host's answer to the module; the stop clears the call; no
// file under the root or output of the driver holds the card number.
TEST(E2eX25NetOpen, TheCallCarriesItsSettingsAndTheStopClearsItWithNoCardNumberInClear) {
  Montagem m;
  ASSERT_TRUE(m.host.ok());
  ASSERT_TRUE(m.Inicia("", "EnderecoRemoto=5551234\r\nEnderecoLocal=4321\r\nUserData=01aBc\r\n"));
  auto chamadas = m.host.Espera('C', 1);
  ASSERT_EQ(chamadas.size(), 1u) << m.a.SaidaPrograma("linkor");
  EXPECT_EQ(Campos(chamadas[0].corpo),
            (std::vector<std::string>{"5551234", "4321", "", std::string("\x01\xAB\x0C", 3)}));
  const std::string pedido = std::string("0200") + kPan + "=2512";
  ASSERT_TRUE(m.Envia(pedido));
  auto dados = m.host.Espera('D', 1);
  ASSERT_EQ(dados.size(), 1u);
  EXPECT_EQ(dados[0].corpo, pedido);
  const std::string resposta = std::string("0210") + kPan;
  ASSERT_EQ(FakeX25Envia(m.host.host(), (const uint8_t *)resposta.data(), resposta.size()), 1);
  auto modulo = m.NoModulo(1);
  ASSERT_EQ(modulo.size(), 1u);
  EXPECT_EQ(modulo[0].bytes, std::string(9, '\0') + resposta);

  EXPECT_EQ(m.Para(), 0);
  EXPECT_EQ(m.host.Espera('L', 1).size(), 1u);
  EXPECT_EQ(FakeX25ChamadasAbertas(m.host.host()), 0);
  size_t vistos = 0;
  // The fake module's own records and output are the test's, not the driver's.
  for (const std::string &f : e2e::ArquivosDoDriver(m.a, {"modulo."})) {
    ++vistos;
    EXPECT_EQ(morvo_test::ReadFile(f).find(kPan), std::string::npos) << f;
  }
  EXPECT_GT(vistos, 1u);
  EXPECT_NE(m.a.SaidaPrograma("linkor").find("TX HOST:"), std::string::npos);
}

TEST(E2eX25NetOpen, SubNetworksAreAddressedByFrameIdAndTheStopClearsEveryCall) {
  Montagem m;
  ASSERT_TRUE(m.host.ok());
  ASSERT_TRUE(m.Inicia("HabilitaSubRede=1\r\nSubRede_01=1111:01;\r\nSubRede_02=2222:0202\r\n", ""));
  auto chamadas = m.host.Espera('C', 2);
  ASSERT_EQ(chamadas.size(), 2u) << m.a.SaidaPrograma("linkor");
  EXPECT_EQ(Campos(chamadas[0].corpo)[0], "1111");
  EXPECT_EQ(Campos(chamadas[1].corpo)[0], "2222");
  EXPECT_EQ(Campos(chamadas[1].corpo)[3], "\x02\x02");
  ASSERT_TRUE(m.Envia("segunda", 5, "00000002"));
  ASSERT_TRUE(m.Envia("primeira", 5, "00000001"));
  // The calls are independent: what each received, whatever the order between them.
  std::set<std::pair<int, std::string>> dados;
  for (const Unidade &u : m.host.Espera('D', 2)) dados.insert({u.conexao, u.corpo});
  EXPECT_EQ(dados, (std::set<std::pair<int, std::string>>{{chamadas[1].conexao, "segunda"},
                                                          {chamadas[0].conexao, "primeira"}}));
  EXPECT_EQ(m.Para(), 0) << m.a.SaidaPrograma("linkor");
  EXPECT_EQ(m.host.Espera('L', 2).size(), 2u);
  EXPECT_EQ(FakeX25ChamadasAbertas(m.host.host()), 0);
}

}  // namespace
