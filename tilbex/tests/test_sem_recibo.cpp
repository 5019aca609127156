// The confirmations written to a module that it has not given its receipt for: kept in order
// until the receipt, the receipt taken aside by the replies reader, the module's end moving what
// is left into the network's store, in order, so that the next module gets it before new
// requests, and the bound told to the operator while the message still goes.
#include "sem_recibo.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "entrega.h"
#include "guarda_rede.h"
#include "link_modulo.h"
#include "link_test_util.h"
#include "morvo_test_child.h"
#include "morvo_test_time.h"
#include "qd_byteorder.h"

namespace {

using link_test::FilaModulo;
using link_test::RaizLink;
using link_test::Requisicao;
using morvo_test::FakeClock;

constexpr int32_t kRede = 5;

std::vector<uint8_t> Mensagem(uint8_t tipo, const char *terminal) {
  return Requisicao(0x0205, tipo, 0x38, terminal, "12345678", {"1214123456"});
}

// The module's receipt for `msg` as its reply queue carries it: the PDV word, then the receipt.
std::vector<uint8_t> ElementoRecibo(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> e(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_RECIBO + ENTREGA_FOLGA_ELEMENTO);
  QD_PutUInt16Le(e.data(), 1);
  EXPECT_EQ(MontaReciboPdv(msg.data(), static_cast<uint32_t>(msg.size()),
                           e.data() + PDV_TAM_PREFIXO_ELEMENTO, PDV_TAM_RECIBO),
            PDV_TAM_RECIBO);
  return e;
}

// The replies reader's handling of the receipt for `msg`.
int TrataRecibo(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> e = ElementoRecibo(msg);
  ContadorEntregas contador{0, nullptr};
  return TrataRespostaModulo(kRede, e.data(), PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_RECIBO,
                             static_cast<uint32_t>(e.size()), 0, &contador);
}

// The messages of the network's store, in file order.
std::vector<std::vector<uint8_t>> Guardadas(const std::string &conteudo) {
  std::vector<std::vector<uint8_t>> r;
  size_t pos = 0;
  while (pos + GUARDA_TAM_CABECALHO <= conteudo.size()) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(conteudo.data()) + pos;
    const size_t n = QD_LoadUInt16Le(p + 2);
    if (pos + GUARDA_TAM_CABECALHO + n > conteudo.size()) break;
    r.emplace_back(p + GUARDA_TAM_CABECALHO, p + GUARDA_TAM_CABECALHO + n);
    pos += GUARDA_TAM_CABECALHO + n;
  }
  return r;
}

class SemRecibo : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    relogio_.emplace();
    DefineEscritaFilaLink(nullptr);
  }
  void TearDown() override {
    EncerraFilasEscritaLink();
    relogio_.reset();
    FinalizaAudit();
  }
  static bool Instala() {
    HQUEUE escrita = nullptr;
    uint32_t dono = 0;
    if (AbreQueuesRede(kRede, nullptr, &escrita, &dono, 0) != 1) return false;
    return InstalaFilaEscritaRede(kRede, escrita, dono) == 1;
  }
  // A PDV's message written to the network as the dispatcher writes it: 1 written.
  static int Escreve(std::vector<uint8_t> msg, int sem_reconexao = 0) {
    RegPdv pdv{};
    return envia_msg_morvo(kRede, msg.data(), static_cast<int32_t>(msg.size()),
                           static_cast<int32_t>(msg.size()), &pdv, sem_reconexao);
  }

  RaizLink raiz_;
  std::optional<FakeClock> relogio_;
};

TEST_F(SemRecibo, SoOsTiposComReciboSaoGuardados) {
  const struct {
    uint8_t tipo;
    bool guardado;
  } casos[] = {{128, true}, {129, true},  {130, true},  {131, true}, {134, true},
               {135, true}, {1, false},   {2, false},   {132, false}, {133, false}};
  for (const auto &c : casos) {
    auto m = Mensagem(c.tipo, "00000001");
    EXPECT_EQ(GuardaAteRecibo(kRede, m.data(), static_cast<int32_t>(m.size())) != 0, c.guardado)
        << int(c.tipo);
    // The same types are kept on disk while the network is down.
    EXPECT_EQ(TipoGuardadoComRedeFora(c.tipo) != 0, c.guardado) << int(c.tipo);
  }
  EXPECT_EQ(ContaSemRecibo(kRede), 6);
  // The same message again: one receipt answers for both.
  auto m = Mensagem(128, "00000001");
  EXPECT_EQ(GuardaAteRecibo(kRede, m.data(), static_cast<int32_t>(m.size())), 0u);
  EXPECT_EQ(ContaSemRecibo(kRede), 6);
}

// A confirmation written is kept until its receipt; the receipt goes to no PDV, and one that
// names nothing kept removes nothing.
TEST_F(SemRecibo, OReciboRetiraAConfirmacaoEscrita) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  auto conf = Mensagem(128, "00000001");
  auto outra = Mensagem(128, "00000002");
  ASSERT_EQ(Escreve(conf), 1);
  ASSERT_EQ(Escreve(Mensagem(1, "00000003")), 1);
  EXPECT_EQ(ContaSemRecibo(kRede), 1);
  EXPECT_EQ(TrataRecibo(outra), RESPOSTA_RECIBO);
  EXPECT_EQ(ContaSemRecibo(kRede), 1);
  EXPECT_EQ(TrataRecibo(conf), RESPOSTA_RECIBO);
  EXPECT_EQ(ContaSemRecibo(kRede), 0);
  EXPECT_EQ(TrataRecibo(conf), RESPOSTA_RECIBO);
}

// A write that fails at every try keeps nothing here: the store has it. (The link stays up,
// so that no reopening delivers it meanwhile.)
TEST_F(SemRecibo, EscritaQueFalhaNaoFicaSemRecibo) {
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  DefineEscritaFilaLink([](HQUEUE, uint32_t, uint32_t, const void *, uint32_t) { return 1; });
  EXPECT_EQ(Escreve(Mensagem(134, "00000001"), 1), 0);
  DefineEscritaFilaLink(nullptr);
  EXPECT_EQ(ContaSemRecibo(kRede), 0);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 134"), 1);
}

// Past the bound the operator is told, naming network, type and PDV, and the message goes.
TEST_F(SemRecibo, AlemDoLimiteAvisaEEscreve) {
  for (int i = 0; i < SEM_RECIBO_LIMITE; ++i) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "%08d", i);
    auto m = Mensagem(129, terminal);
    ASSERT_NE(GuardaAteRecibo(kRede, m.data(), static_cast<int32_t>(m.size())), 0u);
  }
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  auto alem = Mensagem(135, "ALEM0001");
  ASSERT_EQ(Escreve(alem), 1);
  EXPECT_EQ(modulo.Le(), alem);
  EXPECT_EQ(ContaSemRecibo(kRede), SEM_RECIBO_LIMITE);
  EXPECT_EQ(raiz_.ContaMensagens(
                "Confirmacao sem recibo alem do limite - Rede: 5, Tipo: 135, Pdv: 12345678/ALEM0001"),
            1);
}

// The module stopped, three confirmations written into its queue, the receipt of the second
// given, the module killed: the other two go into the store in order and the next module gets
// them, before the link takes new requests; kept again until their receipts.
TEST_F(SemRecibo, FimDoModuloPassaAsSemReciboParaAGuardaEmOrdem) {
  relogio_.reset();  // the link opens the module's queue every 200 ms, on the real clock
  FilaModulo respostas("\\queues\\pdvrd.5");
  const std::string prog = MORVO_TEST_BIN_DIR "/prog_fila_modulo";
  morvo_test::Child modulo = morvo_test::Start({prog, "5"});
  ASSERT_GT(modulo.pid, 0);
  ASSERT_TRUE(Instala());
  ASSERT_EQ(kill(modulo.pid, SIGSTOP), 0);
  const std::vector<uint8_t> msgs[] = {Mensagem(128, "00000001"), Mensagem(134, "00000002"),
                                       Mensagem(135, "00000003")};
  for (const auto &m : msgs) ASSERT_EQ(Escreve(m), 1);
  EXPECT_EQ(TrataRecibo(msgs[1]), RESPOSTA_RECIBO);
  ASSERT_EQ(ContaSemRecibo(kRede), 2);

  ASSERT_EQ(kill(modulo.pid, SIGKILL), 0);
  morvo_test::Finish(modulo);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 135") == 1; },
      10000));
  const auto guardadas = Guardadas(morvo_test::ReadFile(raiz_ / "tmp/confirmacoes.005"));
  ASSERT_EQ(guardadas.size(), 2u);
  EXPECT_EQ(guardadas[0], msgs[0]);
  EXPECT_EQ(guardadas[1], msgs[2]);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 134"), 0);

  // The next module echoes what it reads: the two, in order, before anything else.
  morvo_test::Child de_novo = morvo_test::Start({prog, "5"});
  ASSERT_GT(de_novo.pid, 0);
  EXPECT_EQ(respostas.Le(10000), msgs[0]);
  EXPECT_EQ(respostas.Le(10000), msgs[2]);
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 10000));
  EXPECT_EQ(ContaSemRecibo(kRede), 2);
  // The link's end goes before the module's, so that no reopening outlives the test.
  EncerraFilasEscritaLink();
  kill(de_novo.pid, SIGKILL);
  morvo_test::Finish(de_novo);
}

}  // namespace
