// The confirmations kept while a network's module link is down: kept on disk in arrival order,
// written to the module when its queue is installed again and before the link takes new
// requests, one kept while the link is up delivered at once, a record cut short by a crash
// written over, and a delivery that fails half-way finished by the reopening it started.
#include "guarda_rede.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "link_modulo.h"
#include "link_test_util.h"
#include "morvo_test_time.h"
#include "qd_byteorder.h"
#include "qd_relogio.h"
#include "tab_pdvs.h"

namespace {

using link_test::FilaModulo;
using link_test::RaizLink;
using link_test::Requisicao;
using morvo_test::FakeClock;

constexpr int32_t kRede = 5;

// A confirmation-type message of the terminal.
std::vector<uint8_t> Confirmacao(uint8_t tipo, const char *terminal) {
  return Requisicao(0x0300, tipo, 0x38, terminal, "12345678", {"5", "ADM", "1214123456"});
}

// The file's records as the layout gives them: state and message.
std::vector<std::pair<char, std::vector<uint8_t>>> Registros(const std::string &conteudo) {
  std::vector<std::pair<char, std::vector<uint8_t>>> r;
  size_t pos = 0;
  while (pos + GUARDA_TAM_CABECALHO <= conteudo.size()) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(conteudo.data()) + pos;
    const size_t n = QD_LoadUInt16Le(p + 2);
    if (p[0] != GUARDA_MARCA || pos + GUARDA_TAM_CABECALHO + n > conteudo.size()) break;
    r.push_back({static_cast<char>(p[1]), std::vector<uint8_t>(p + GUARDA_TAM_CABECALHO,
                                                                p + GUARDA_TAM_CABECALHO + n)});
    pos += GUARDA_TAM_CABECALHO + n;
  }
  return r;
}

// Writes that pass `g_passam` times, then fail `g_falham` times, then pass once the test opens
// `g_portao`.
std::atomic<int> g_passam{0};
std::atomic<int> g_falham{0};
std::atomic<bool> g_portao{false};
int EscreveContando(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg, uint32_t p) {
  if (g_passam.fetch_sub(1) <= 0) {
    if (g_falham.fetch_sub(1) > 0) return 1;
    morvo_test::WaitUntil([] { return g_portao.load(); }, 10000);
  }
  return DosWriteQueue(fila, r, tamanho, msg, p);
}

class GuardaRede : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    relogio_.emplace();
    DefineEscritaFilaLink(nullptr);
  }
  void TearDown() override {
    EncerraFilasEscritaLink();
    DefineEscritaFilaLink(nullptr);
    relogio_.reset();
    FinalizaAudit();
  }
  std::string Arquivo() const { return raiz_ / "tmp/confirmacoes.005"; }
  // The network's request queue opened and installed as its link thread does: whether the link
  // came up.
  static bool Instala() {
    HQUEUE escrita = nullptr;
    uint32_t dono = 0;
    if (AbreQueuesRede(kRede, nullptr, &escrita, &dono, 0) != 1) return false;
    return InstalaFilaEscritaRede(kRede, escrita, dono) == 1;
  }

  RaizLink raiz_;
  std::optional<FakeClock> relogio_;
};

TEST_F(GuardaRede, GuardadasEmOrdemEntreguesAntesDeOLinkSubir) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  const std::vector<std::vector<uint8_t>> msgs = {
      Confirmacao(128, "00000001"), Confirmacao(129, "00000002"), Confirmacao(131, "00000003")};
  ASSERT_FALSE(RedeLinkAtivo(kRede));
  for (const auto &m : msgs) EXPECT_EQ(GuardaMensagemRede(kRede, m.data(), static_cast<int32_t>(m.size())), 0);
  auto registros = Registros(morvo_test::ReadFile(Arquivo()));
  ASSERT_EQ(registros.size(), 3u);
  for (size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(registros[i].first, GUARDA_GUARDADA);
    EXPECT_EQ(registros[i].second, msgs[i]);
  }
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 129, Pdv: 12345678/00000002"), 1);
  EXPECT_TRUE(modulo.Le(100).empty());

  // The queue back: the three, in order, then the link is up and the file gone.
  ASSERT_TRUE(Instala());
  EXPECT_TRUE(RedeLinkAtivo(kRede));
  for (const auto &m : msgs) EXPECT_EQ(modulo.Le(), m);
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue - Rede: 5, Tipo: 131, Pdv: 12345678/00000003"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue"), 3);

  // One kept while the link is up (it came back meanwhile) goes at once.
  auto tardia = Confirmacao(130, "00000004");
  EXPECT_EQ(GuardaMensagemRede(kRede, tardia.data(), static_cast<int32_t>(tardia.size())), 0);
  EXPECT_EQ(modulo.Le(), tardia);
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));
}

// A message whose record still waits is not kept again, by whichever way it comes (the move of
// a module's end, a writer's failed try): the module gets it once. Once delivered, the same
// message is kept anew.
TEST_F(GuardaRede, MensagemQueJaEsperaEGuardadaUmaVez) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  auto conf = Confirmacao(135, "00000001");
  auto outra = Confirmacao(128, "00000002");
  const int32_t n = static_cast<int32_t>(conf.size());
  ASSERT_EQ(GuardaMensagemRede(kRede, conf.data(), n), 0);
  ASSERT_EQ(GuardaMensagemRede(kRede, outra.data(), static_cast<int32_t>(outra.size())), 0);
  EXPECT_EQ(GuardaMensagemRede(kRede, conf.data(), n), 0);
  int64_t registro = -1;
  EXPECT_EQ(GuardaNaFalha(kRede, conf.data(), n, &registro), 0);
  EXPECT_EQ(registro, 0);  // the waiting record, the file's first
  SoltaGuardadaNaFalha(kRede);
  auto registros = Registros(morvo_test::ReadFile(Arquivo()));
  ASSERT_EQ(registros.size(), 2u);
  EXPECT_EQ(registros[0].second, conf);
  EXPECT_EQ(registros[1].second, outra);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 135"), 1);

  ASSERT_TRUE(Instala());
  EXPECT_EQ(modulo.Le(), conf);
  EXPECT_EQ(modulo.Le(), outra);
  EXPECT_TRUE(modulo.Le(100).empty());
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));

  // Delivered, then kept again (its module ended before its receipt): a record of its own.
  DesligaLinkRede(kRede);
  ASSERT_EQ(GuardaMensagemRede(kRede, conf.data(), n), 0);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 135"), 2);
  EXPECT_EQ(Registros(morvo_test::ReadFile(Arquivo())).size(), 1u);
}

// A record cut short by a crash is written over; a delivery whose second write fails leaves the
// link down and the rest kept, and the reopening that failure started delivers it, then the
// first again, for which the module had given no receipt.
TEST_F(GuardaRede, RegistroCortadoEEntregaInterrompida) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  auto primeira = Confirmacao(128, "00000001");
  auto segunda = Confirmacao(129, "00000002");
  ASSERT_EQ(GuardaMensagemRede(kRede, primeira.data(), static_cast<int32_t>(primeira.size())), 0);
  std::string conteudo = morvo_test::ReadFile(Arquivo());
  ASSERT_TRUE(morvo_test::WriteFile(Arquivo(), conteudo + conteudo.substr(0, 20)));
  ASSERT_EQ(GuardaMensagemRede(kRede, segunda.data(), static_cast<int32_t>(segunda.size())), 0);
  auto registros = Registros(morvo_test::ReadFile(Arquivo()));
  ASSERT_EQ(registros.size(), 2u);
  EXPECT_EQ(registros[1].second, segunda);

  g_passam.store(1);
  g_falham.store(LINK_TENTATIVAS_ESCRITA);
  g_portao.store(false);
  DefineEscritaFilaLink(EscreveContando);
  EXPECT_FALSE(Instala());
  EXPECT_EQ(modulo.Le(), primeira);
  // The reopening the failure started first moves what the module gave no receipt for (the
  // first) back into the store, then waits at the gate to deliver: the store then holds the
  // first delivered, the second still kept, and the first kept again.
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return Registros(morvo_test::ReadFile(Arquivo())).size() >= 3; }, 5000));
  registros = Registros(morvo_test::ReadFile(Arquivo()));
  ASSERT_EQ(registros.size(), 3u);
  EXPECT_EQ(registros[0].first, GUARDA_ENTREGUE);
  EXPECT_EQ(registros[1].first, GUARDA_GUARDADA);
  EXPECT_EQ(registros[1].second, segunda);
  EXPECT_EQ(registros[2].first, GUARDA_GUARDADA);
  EXPECT_EQ(registros[2].second, primeira);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 1);

  g_portao.store(true);
  EXPECT_EQ(modulo.Le(5000), segunda);
  // The module gave no receipt for the first before its link went down: it is written again,
  // after what the store held.
  EXPECT_EQ(modulo.Le(5000), primeira);
  EXPECT_TRUE(morvo_test::WaitUntil([] { return RedeLinkAtivo(kRede) != 0; }, 5000));
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return !morvo_test::Exists(Arquivo()); }, 5000));
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 5000));
  EXPECT_TRUE(modulo.Le(100).empty());
}

// What the store held when the writer's second try began: the records' states and messages.
std::vector<std::pair<char, std::vector<uint8_t>>> g_na_segunda;
std::string g_arquivo;
std::atomic<int> g_tentativa{0};
int EscreveFalhandoAPrimeira(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg,
                             uint32_t p) {
  const int tentativa = ++g_tentativa;
  if (tentativa == 1) return 1;
  if (tentativa == 2) g_na_segunda = Registros(morvo_test::ReadFile(g_arquivo));
  return DosWriteQueue(fila, r, tamanho, msg, p);
}

// A confirmation whose first write fails is on disk before the second try: a manager that dies
// between the two loses nothing. The second try writes it and marks it delivered, once.
TEST_F(GuardaRede, ConfirmacaoGuardadaNaPrimeiraFalha) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  g_tentativa.store(0);
  g_na_segunda.clear();
  g_arquivo = Arquivo();
  DefineEscritaFilaLink(EscreveFalhandoAPrimeira);
  auto conf = Confirmacao(128, "00000001");
  RegPdv pdv{};
  FakeClock::ResetSlept();
  EXPECT_EQ(envia_msg_morvo(kRede, conf.data(), static_cast<int32_t>(conf.size()),
                            static_cast<int32_t>(conf.size()), &pdv, 0),
            1);
  EXPECT_EQ(EnvioFicouGuardado(), 0);
  EXPECT_EQ(FakeClock::SleptMs(), static_cast<uint64_t>(LINK_PAUSA_ESCRITA_MS));
  ASSERT_EQ(g_na_segunda.size(), 1u);
  EXPECT_EQ(g_na_segunda[0].first, GUARDA_GUARDADA);
  EXPECT_EQ(g_na_segunda[0].second, conf);
  EXPECT_EQ(modulo.Le(), conf);
  EXPECT_TRUE(modulo.Le(100).empty());
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 128"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue - Rede: 5, Tipo: 128"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 0);
  EXPECT_TRUE(RedeLinkAtivo(kRede));
}

// A confirmation that no try writes ends kept once (the caller is told, so it keeps nothing
// more), the link goes down, and the reopening delivers it once.
TEST_F(GuardaRede, ConfirmacaoQueNenhumaTentativaEscreveFicaGuardadaUmaVez) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  g_passam.store(0);
  g_falham.store(LINK_TENTATIVAS_ESCRITA);
  g_portao.store(true);
  DefineEscritaFilaLink(EscreveContando);
  auto conf = Confirmacao(129, "00000002");
  RegPdv pdv{};
  ASSERT_EQ(ObtemSemaforoTabPdvs(), 0);
  EXPECT_EQ(EnviaMsgMorvoForaDaTabela(kRede, conf.data(), static_cast<int32_t>(conf.size()),
                                      static_cast<int32_t>(conf.size()), &pdv),
            0);
  EXPECT_EQ(EnvioFicouGuardado(), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE(1) - Rede: 5"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 129"), 1);
  // The reopening (the module's queue is there) delivers it, once.
  EXPECT_EQ(modulo.Le(5000), conf);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 5000));
  EXPECT_TRUE(modulo.Le(100).empty());
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue - Rede: 5, Tipo: 129"), 1);
  // A write that took its message sets nothing aside.
  DefineEscritaFilaLink(nullptr);
  ASSERT_EQ(ObtemSemaforoTabPdvs(), 0);
  EXPECT_EQ(EnviaMsgMorvoForaDaTabela(kRede, conf.data(), static_cast<int32_t>(conf.size()),
                                      static_cast<int32_t>(conf.size()), &pdv),
            1);
  EXPECT_EQ(EnvioFicouGuardado(), 0);
  EXPECT_EQ(modulo.Le(), conf);
}

// Between the writer's tries another confirmation is kept while the link is up: its keeper
// delivers every waiting record, the writer's among them, and the writer's next try then writes
// nothing. Each reaches the module once, in order.
std::vector<uint8_t> g_outra;
void DormeGuardandoOutra(uint32_t) {
  if (g_outra.empty()) return;
  std::vector<uint8_t> outra;
  outra.swap(g_outra);
  GuardaMensagemRede(kRede, outra.data(), static_cast<int32_t>(outra.size()));
}

TEST_F(GuardaRede, EntregaEntreAsTentativasNaoRepete) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  relogio_.reset();
  static const QD_RELOGIO relogio = {nullptr, nullptr, DormeGuardandoOutra};
  QD_RelogioInstala(&relogio);
  auto conf = Confirmacao(128, "00000001");
  auto outra = Confirmacao(129, "00000002");
  g_outra = outra;
  g_passam.store(0);
  g_falham.store(1);
  g_portao.store(true);
  DefineEscritaFilaLink(EscreveContando);
  RegPdv pdv{};
  const int escrita = envia_msg_morvo(kRede, conf.data(), static_cast<int32_t>(conf.size()),
                                      static_cast<int32_t>(conf.size()), &pdv, 0);
  QD_RelogioInstala(nullptr);
  EXPECT_EQ(escrita, 1);
  EXPECT_EQ(EnvioFicouGuardado(), 0);
  EXPECT_EQ(modulo.Le(), conf);
  EXPECT_EQ(modulo.Le(), outra);
  EXPECT_TRUE(modulo.Le(100).empty());
  EXPECT_FALSE(morvo_test::Exists(Arquivo()));
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue"), 2);
}

}  // namespace
