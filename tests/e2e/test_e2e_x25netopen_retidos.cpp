// The NetOpen X.25 driver's 5.x build holds what the modules send without awaiting an answer.
// At its start it meets what a module left in the driver link's files while the driver was away,
// a request and a confirmation: the start's drain drops the request; the confirmation is held,
// goes to the host once the call is up, and the module's link takes its receipt. A confirmation
// whose call the host refuses is held, not drained: it goes once a call is up.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_canal.h"
#include "e2e_driver.h"
#include "fakex25.h"
#include "libcomdrivers.h"

namespace {

constexpr int16_t kRede = 50;
constexpr int16_t kIF = 512;
constexpr char kPrefixo[] = "T-e8";  // module-to-driver files of IF 512

// What the fake X.25 host, in this process, received as data, in order.
std::mutex g_trava;
std::vector<std::string> g_dados;

int g_chamadas = 0;

void Observa(void *, char tipo, int, const uint8_t *corpo, size_t n) {
  std::lock_guard<std::mutex> t(g_trava);
  if (tipo == 'D') g_dados.emplace_back(reinterpret_cast<const char *>(corpo), n);
  if (tipo == 'C') ++g_chamadas;
}

void EsqueceHost() {
  std::lock_guard<std::mutex> t(g_trava);
  g_dados.clear();
  g_chamadas = 0;
}

// Waits (15 s at most) until the host has seen `quantas` calls.
bool EsperaChamadas(int quantas) {
  return morvo_test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> t(g_trava);
        return g_chamadas >= quantas;
      },
      15000);
}

// The data units received once there are `quantos` (or after 15 s).
std::vector<std::string> Dados(size_t quantos) {
  std::vector<std::string> r;
  morvo_test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> t(g_trava);
        r = g_dados;
        return r.size() >= quantos;
      },
      15000);
  return r;
}

// The root of network kRede's NetOpen channel, IF kIF routed to it, the stand-in library in bin.
void MontaRaiz(e2e::MontagemDriver &m) {
  using namespace morvo_test;
  ComunicX25 x;
  x.network = kRede;
  x.channel = 1;
  x.called = "5550000";
  m.a.Arquivo("config/comunic.cnf", ComunicCnf({}, {ComunicChannel(1, 4), ComunicX25Network(x),
                                                    ComunicRoute(kIF, kRede, "")}));
  const std::string secao = std::to_string(kIF) + "]\r\n";
  m.a.Arquivo("config/confcom.ini",
              "[" + secao + "[Primario" + secao + "TipoComunicacao=X-25\r\nTipoPlaca=NetOpen\r\n");
  m.a.Arquivo("config/audit.ini", AuditIni());
  m.a.Arquivo("bin/X25NTDM.DLL", ReadFile(MORVO_X25_NETOPEN_DLL));
}

void IniciaModulo(e2e::MontagemDriver &m) {
  m.a.IniciaPrograma("modulo", {MORVO_CANALTESTE_BIN, "--lado", "modulo", "--rede",
                                std::to_string(kIF), "--legado", "--arquivo"});
}

void IniciaLinkor(e2e::MontagemDriver &m, FakeX25 *host) {
  m.a.IniciaPrograma("linkor", {MORVO_LINKOR_LEGADO, "-i" + std::to_string(kIF)},
                     {"LD_LIBRARY_PATH=" + m.a.Caminho("bin"),
                      "MORVO_X25_FAKE=127.0.0.1:" + std::to_string(FakeX25Porta(host))},
                     "", "");
}

TEST(E2eX25NetOpenRetidos, AConfirmationLeftInTheLinkFilesIsSentAndTheRequestDrained) {
  FakeX25 *host = nullptr;
  EsqueceHost();
  ASSERT_EQ(FakeX25Inicia(0, Observa, nullptr, &host), 0);
  const std::unique_ptr<FakeX25, void (*)(FakeX25 *)> paraHost(host, FakeX25Para);
  e2e::MontagemDriver m;
  MontaRaiz(m);
  // The module (5.x, with the file channel) hands its frames while no driver runs: they go to
  // files.
  IniciaModulo(m);
  ASSERT_TRUE(m.Pronto("modulo"));
  ASSERT_TRUE(m.Envia("pedido", 0, "00000001"));
  ASSERT_TRUE(m.Envia("confirmacao", 1, "00000002"));
  ASSERT_TRUE(e2e::EsperaArquivoCanal(m.a.raiz, kPrefixo, 1)) << m.a.SaidaPrograma("modulo");

  IniciaLinkor(m, host);
  const std::vector<std::string> primeiro = Dados(1);
  ASSERT_EQ(primeiro.size(), 1u) << m.a.SaidaPrograma("linkor");
  EXPECT_EQ(primeiro[0], "confirmacao");
  // A request after the start is the marker: the one left in the files did not go.
  ASSERT_TRUE(m.Envia("marcador", 0, "00000003"));
  EXPECT_EQ(Dados(2), (std::vector<std::string>{"confirmacao", "marcador"}));
  EXPECT_TRUE(e2e::ArquivosCanal(m.a.raiz, kPrefixo).empty());
  // The module's link took the confirmation's receipt: the host's answer that follows it on
  // the link reaches the module after it, and once the driver is gone the link writes nothing
  // again before a frame sent after the driver's end.
  const std::string resposta = "resposta do host";
  ASSERT_EQ(FakeX25Envia(host, reinterpret_cast<const uint8_t *>(resposta.data()), resposta.size()), 1);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] {
        for (const modulofalso::Registro &r : m.a.RegistrosModulo("modulo"))
          if (r.bytes.size() >= resposta.size() &&
              r.bytes.compare(r.bytes.size() - resposta.size(), resposta.size(), resposta) == 0)
            return true;
        return false;
      },
      15000));
  EXPECT_EQ(m.Para(), 0) << m.a.SaidaPrograma("linkor");
  // A long advice, so that its file is told from the confirmation's by its size.
  ASSERT_TRUE(m.Envia(std::string(2000, 'a'), 6, "00000004"));
  std::vector<std::string> arquivos;
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        arquivos = e2e::ArquivosCanal(m.a.raiz, kPrefixo);
        for (const std::string &n : arquivos)
          if (morvo_test::ReadFile(m.a.raiz + "/tmp/" + n).size() > 2000) return true;
        return false;
      },
      15000));
  EXPECT_EQ(arquivos.size(), 1u) << "the confirmation was written again after its receipt";
}

TEST(E2eX25NetOpenRetidos, AConfirmationWhoseCallIsRefusedGoesOnceACallIsUp) {
  FakeX25 *host = nullptr;
  EsqueceHost();
  ASSERT_EQ(FakeX25Inicia(0, Observa, nullptr, &host), 0);
  const std::unique_ptr<FakeX25, void (*)(FakeX25 *)> paraHost(host, FakeX25Para);
  FakeX25Recusa(host, 1, 0x05, 0x00);
  e2e::MontagemDriver m;
  MontaRaiz(m);
  IniciaLinkor(m, host);
  IniciaModulo(m);
  ASSERT_TRUE(m.Pronto("modulo"));
  // The idle driver calls for the confirmation; the host refuses that call.
  ASSERT_TRUE(m.Envia("confirmacao", 1, "00000001"));
  ASSERT_TRUE(EsperaChamadas(1)) << m.a.SaidaPrograma("linkor");
  // A request after the refusal places a call again: the confirmation goes too.
  ASSERT_TRUE(m.Envia("marcador", 0, "00000002"));
  std::vector<std::string> dados = Dados(2);
  ASSERT_EQ(dados.size(), 2u) << m.a.SaidaPrograma("linkor");
  std::sort(dados.begin(), dados.end());
  EXPECT_EQ(dados, (std::vector<std::string>{"confirmacao", "marcador"}));
  EXPECT_EQ(m.Para(), 0) << m.a.SaidaPrograma("linkor");
}

}  // namespace
