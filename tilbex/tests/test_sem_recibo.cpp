// The confirmations written to a module that it has not given its receipt for: kept in order
// until the receipt, the receipt taken aside by the replies reader, written again to the live
// module in the order kept once their period passes (by the link thread, which sleeps until the
// next one is due), the module's end moving what is left into the network's store, in order, so
// that the next module gets it before new requests, each message stored and delivered once even
// when its write was failing as the module ended, and the bound told to the operator once per
// full keep while the message still goes.
#include "sem_recibo.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit.h"
#include "configuracao.h"
#include "entrega.h"
#include "guarda_rede.h"
#include "link_modulo.h"
#include "link_test_util.h"
#include "morvo_test_child.h"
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

// The module's receipt for `msg` written to the reply queue of the network, as the module writes
// it.
bool EscreveRecibo(const std::vector<uint8_t> &msg) {
  std::vector<uint8_t> e = ElementoRecibo(msg);
  HQUEUE fila = nullptr;
  if (DosOpenQueue(nullptr, &fila, "\\queues\\pdvrd.5") != 0) return false;
  const int rc = DosWriteQueue(fila, 0, PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_RECIBO, e.data(), 0);
  DosCloseQueue(fila);
  return rc == 0;
}

// The network's link thread on its reply queue, run turn by turn until the test stops it.
class LinkLendo {
 public:
  LinkLendo(int32_t rede, HQUEUE respostas) : rede_(rede) {
    IniciaLeituraModulo(&leitura_, rede, respostas);
    thread_ = std::thread([this] {
      while (!parar_.load()) VoltaLeituraModulo(&leitura_);
    });
  }
  ~LinkLendo() { Para(); }
  LinkLendo(const LinkLendo &) = delete;
  LinkLendo &operator=(const LinkLendo &) = delete;
  void Para() {
    if (!thread_.joinable()) return;
    parar_.store(true);
    AcordaLeitorSemRecibo(rede_);
    thread_.join();
    DefineLeitorSemRecibo(rede_, nullptr);
  }

 private:
  int32_t rede_;
  LeituraModulo leitura_;
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

class SemRecibo : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    relogio_.emplace();
    DefineEscritaFilaLink(nullptr);
    DefineEscritaSemEsperaLink(nullptr);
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

// Past the bound the operator is told, naming network, type and PDV, and the message goes and
// is kept all the same.
TEST_F(SemRecibo, AlemDoLimiteAvisaEscreveEGuarda) {
  const int limite = ConfiguracaoTilbex.limite_sem_recibo;  // the default
  ASSERT_EQ(limite, 4000);
  for (int i = 0; i < limite; ++i) {
    char terminal[16];
    snprintf(terminal, sizeof terminal, "%08d", i);
    auto m = Mensagem(129, terminal);
    ASSERT_NE(GuardaAteRecibo(kRede, m.data(), static_cast<int32_t>(m.size())), 0u);
  }
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  auto alem = Mensagem(135, "ALEM0001");
  ASSERT_EQ(Escreve(alem), 1);
  EXPECT_EQ(modulo.Le(), alem);
  EXPECT_EQ(ContaSemRecibo(kRede), limite + 1);
  EXPECT_EQ(raiz_.ContaMensagens(
                "Confirmacao sem recibo alem do limite - Rede: 5, Tipo: 135, Pdv: 12345678/ALEM0001"),
            1);
}

// The period is the setting's: a confirmation without its receipt is due again that long after it
// was written, all that are due go again in the order kept and start their period over, and
// nothing goes while the link is down.
TEST_F(SemRecibo, OsVencidosVaoDeNovoEmOrdemSoComOLinkNoAr) {
  ConfiguracaoTilbex.segundos_reenvio_sem_recibo = 20;
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), -1);
  const std::vector<uint8_t> msgs[] = {Mensagem(128, "00000001"), Mensagem(134, "00000002"),
                                       Mensagem(135, "00000003")};
  for (const auto &m : msgs) {
    ASSERT_EQ(Escreve(m), 1);
    ASSERT_EQ(modulo.Le(), m);
  }
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 20000);
  FakeClock::AdvanceMs(19999);
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 1);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 0);
  FakeClock::AdvanceMs(1);
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 0);

  DesligaLinkRede(kRede);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 0);
  EXPECT_TRUE(modulo.Le(0).empty());
  LigaLinkRede(kRede);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 3);
  for (const auto &m : msgs) EXPECT_EQ(modulo.Le(), m);
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 20000);
  EXPECT_EQ(ContaSemRecibo(kRede), 3);
}

// The resends' write that does not wait: a module queue without room (EAGAIN) while the flag is
// set, else the queue layer's own; the tries counted.
std::atomic<bool> g_sem_vaga{false};
std::atomic<int> g_tentativas_sem_espera{0};
int EscreveSemVaga(HQUEUE fila, uint32_t tamanho, const void *msg) {
  ++g_tentativas_sem_espera;
  if (g_sem_vaga.load()) return EAGAIN;
  return DosWriteQueueSemEspera(fila, tamanho, msg);
}

// A resend that finds the module's queue without room waits for none and takes nothing down: the
// round ends at the first (the others would find none either), the link stays up, nothing is
// told, and the keep is looked at again a tenth of its period later, when the due ones go in the
// order kept.
TEST_F(SemRecibo, UmReenvioSemVagaNaFilaFicaParaAProximaOlhadaEOLinkFica) {
  ConfiguracaoTilbex.segundos_reenvio_sem_recibo = 20;
  FilaModulo modulo("\\queues\\pdvwr.5");
  ASSERT_TRUE(Instala());
  const std::vector<uint8_t> msgs[] = {Mensagem(128, "00000001"), Mensagem(135, "00000002")};
  for (const auto &m : msgs) {
    ASSERT_EQ(Escreve(m), 1);
    ASSERT_EQ(modulo.Le(), m);
  }
  g_tentativas_sem_espera.store(0);
  g_sem_vaga.store(true);
  DefineEscritaSemEsperaLink(EscreveSemVaga);
  FakeClock::AdvanceMs(20000);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 0);
  EXPECT_EQ(g_tentativas_sem_espera.load(), 1);
  EXPECT_TRUE(RedeLinkAtivo(kRede));
  EXPECT_EQ(raiz_.ContaMensagens("Erro gravacao QUEUE"), 0);
  EXPECT_EQ(ContaSemRecibo(kRede), 2);

  // Not before a tenth of the period: no try, however often the thread looks.
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 2000);
  FakeClock::AdvanceMs(1999);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 0);
  EXPECT_EQ(g_tentativas_sem_espera.load(), 1);
  EXPECT_TRUE(modulo.Le(0).empty());

  // Then both, in order, through the queue layer once it has room.
  g_sem_vaga.store(false);
  FakeClock::AdvanceMs(1);
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 0);
  EXPECT_EQ(ReenviaSemRecibo(kRede), 2);
  for (const auto &m : msgs) EXPECT_EQ(modulo.Le(), m);
  EXPECT_EQ(ProximoVencimentoSemRecibo(kRede), 20000);
  DefineEscritaSemEsperaLink(nullptr);
}

// A full keep is told once: the messages past the bound are kept all the same and untold, and
// the operator hears of a full keep again only once it emptied (or some minutes later).
TEST_F(SemRecibo, AGuardaCheiaEAvisadaUmaVez) {
  ConfiguracaoTilbex.limite_sem_recibo = 4;
  std::vector<std::vector<uint8_t>> msgs;
  for (int i = 0; i < 12; ++i) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "%08d", i);
    msgs.push_back(Mensagem(129, terminal));
  }
  auto guarda = [&](int i) {
    return GuardaAteRecibo(kRede, msgs[i].data(), static_cast<int32_t>(msgs[i].size())) != 0;
  };
  auto recibo = [&](int i) {
    uint8_t d[PDV_TAM_DIGESTO];
    DigestoMsgPdv(msgs[i].data(), static_cast<uint32_t>(msgs[i].size()), d);
    return RetiraComRecibo(kRede, d);
  };
  const std::string aviso = "Confirmacao sem recibo alem do limite - Rede: 5, Tipo: 129, Pdv: 12345678/";
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(guarda(i)) << i;
  EXPECT_EQ(raiz_.ContaMensagens(aviso + "00000004"), 1);
  EXPECT_EQ(raiz_.ContaMensagens(aviso), 1);
  EXPECT_EQ(ContaSemRecibo(kRede), 6);

  // Down below its bound and past it again: the same full keep, not told again.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(recibo(i), 1);
  for (int i = 6; i < 9; ++i) ASSERT_TRUE(guarda(i)) << i;
  EXPECT_EQ(raiz_.ContaMensagens(aviso), 1);

  // Emptied, the next full keep is another.
  for (int i = 4; i < 9; ++i) ASSERT_EQ(recibo(i), 1);
  EXPECT_EQ(ContaSemRecibo(kRede), 0);
  for (int i = 9; i < 12; ++i) ASSERT_TRUE(guarda(i)) << i;
  ASSERT_TRUE(guarda(0));
  ASSERT_TRUE(guarda(1));
  EXPECT_EQ(raiz_.ContaMensagens(aviso + "00000001"), 1);
  EXPECT_EQ(raiz_.ContaMensagens(aviso), 2);
  EXPECT_EQ(ContaSemRecibo(kRede), 5);
}

// The live module never gives the receipt of some confirmations: the link thread, which reads the
// module's replies, writes the kept ones again to it each period, in the order kept, and stops
// for the one whose receipt came; those past the bound (scaled down by the setting) are kept and
// written again too, the operator told once.
TEST_F(SemRecibo, OModuloVivoRecebeDeNovoOQueNaoRecebeuRecibo) {
  ConfiguracaoTilbex.limite_sem_recibo = 3;
  ConfiguracaoTilbex.segundos_reenvio_sem_recibo = 1;
  FilaModulo modulo("\\queues\\pdvwr.5");
  HQUEUE respostas = nullptr;
  HQUEUE escrita = nullptr;
  uint32_t dono = 0;
  ASSERT_EQ(AbreQueuesRede(kRede, &respostas, &escrita, &dono, 0), 1);
  ASSERT_EQ(InstalaFilaEscritaRede(kRede, escrita, dono), 1);
  LinkLendo link(kRede, respostas);

  const std::vector<uint8_t> msgs[] = {Mensagem(128, "00000001"), Mensagem(129, "00000002"),
                                       Mensagem(130, "00000003"), Mensagem(134, "00000004"),
                                       Mensagem(135, "00000005")};
  for (const auto &m : msgs) ASSERT_EQ(Escreve(m), 1);
  for (const auto &m : msgs) EXPECT_EQ(modulo.Le(), m);
  EXPECT_EQ(ContaSemRecibo(kRede), 5);
  const std::string aviso = "Confirmacao sem recibo alem do limite";
  EXPECT_EQ(raiz_.ContaMensagens(aviso + " - Rede: 5, Tipo: 134, Pdv: 12345678/00000004"), 1);
  EXPECT_EQ(raiz_.ContaMensagens(aviso), 1);

  // A period passes (on the process clock, which the thread's wait reads when it ends).
  FakeClock::AdvanceMs(1000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(modulo.Le(10000), msgs[i]) << i;

  ASSERT_TRUE(EscreveRecibo(msgs[1]));
  ASSERT_TRUE(morvo_test::WaitUntil([] { return ContaSemRecibo(kRede) == 4; }, 10000));
  FakeClock::AdvanceMs(1000);
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(modulo.Le(10000), msgs[i]) << i;
  // Nothing else went: a request written now is the next the module reads.
  auto pedido = Mensagem(1, "00000009");
  ASSERT_EQ(Escreve(pedido), 1);
  EXPECT_EQ(modulo.Le(10000), pedido);
  EXPECT_EQ(raiz_.ContaMensagens(aviso), 1);
  link.Para();
  DosCloseQueue(respostas);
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

// The module ended and the store cannot take what it had not given the receipt for (its file is
// a directory: a write that fails): the keep keeps it, in order, and the operator is told it is
// kept, not lost; once the store takes writes again, the next end moves it there.
TEST_F(SemRecibo, OQueAGuardaRecusaFicaGuardadoEmMemoria) {
  const std::vector<uint8_t> msgs[] = {Mensagem(128, "00000001"), Mensagem(135, "00000002")};
  for (const auto &m : msgs)
    ASSERT_NE(GuardaAteRecibo(kRede, m.data(), static_cast<int32_t>(m.size())), 0u);
  const std::string arquivo = raiz_ / "tmp/confirmacoes.005";
  morvo_test::MakeDir(arquivo);
  ASSERT_TRUE(morvo_test::Exists(arquivo));
  EXPECT_EQ(PassaSemReciboParaGuarda(kRede), 0);
  EXPECT_EQ(ContaSemRecibo(kRede), 2);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao mantida em memoria - Rede: 5, Tipo: 128"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao mantida em memoria - Rede: 5, Tipo: 135"), 1);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao perdida"), 0);

  ASSERT_EQ(rmdir(arquivo.c_str()), 0);
  EXPECT_EQ(PassaSemReciboParaGuarda(kRede), 2);
  EXPECT_EQ(ContaSemRecibo(kRede), 0);
  EXPECT_EQ(Guardadas(morvo_test::ReadFile(arquivo)),
            (std::vector<std::vector<uint8_t>>{msgs[0], msgs[1]}));
}

// The test's module process, killed by the link's first pause between two tries of a write; that
// pause lasts until the module's end has moved the keep into the store (the reopening refuses
// the PDVs' requests right after). Every other pause sleeps as asked.
std::atomic<pid_t> g_modulo{-1};
std::atomic<bool> g_falha_escrita{false};
std::atomic<bool> g_recusou{false};
int EscreveFalhandoAte(HQUEUE fila, uint32_t r, uint32_t tamanho, const void *msg, uint32_t p) {
  if (g_falha_escrita.load()) return 1;
  return DosWriteQueue(fila, r, tamanho, msg, p);
}
int AnotaRecusa(int32_t) {
  g_recusou.store(true);
  return 0;
}
void DormeMatandoOModulo(uint32_t ms) {
  const pid_t pid = g_modulo.exchange(-1);
  if (pid <= 0) {
    usleep(ms * 1000u);
    return;
  }
  kill(pid, SIGKILL);
  morvo_test::WaitUntil([] { return g_recusou.load(); }, 10000);
}

// A confirmation whose first write fails as the module ends is kept on disk by the failed try,
// and the module's end moves it from the memory keep as well: it is stored once, and the module
// that returns gets it once, before anything else.
TEST_F(SemRecibo, EscritaQueFalhaNoFimDoModuloEGuardadaEEntregueUmaVez) {
  relogio_.reset();
  static const QD_RELOGIO relogio = {nullptr, nullptr, DormeMatandoOModulo};
  QD_RelogioInstala(&relogio);
  FilaModulo respostas("\\queues\\pdvrd.5");
  const std::string prog = MORVO_TEST_BIN_DIR "/prog_fila_modulo";
  morvo_test::Child modulo = morvo_test::Start({prog, "5"});
  ASSERT_GT(modulo.pid, 0);
  ASSERT_TRUE(Instala());
  g_recusou.store(false);
  DefineRecusaPedidosEmCurso(AnotaRecusa);
  g_falha_escrita.store(true);
  DefineEscritaFilaLink(EscreveFalhandoAte);
  g_modulo.store(modulo.pid);

  auto conf = Mensagem(135, "00000001");
  RegPdv pdv{};
  EXPECT_EQ(envia_msg_morvo(kRede, conf.data(), static_cast<int32_t>(conf.size()),
                            static_cast<int32_t>(conf.size()), &pdv, 0),
            0);
  EXPECT_EQ(EnvioFicouGuardado(), 1);  // the dispatcher keeps nothing more
  kill(modulo.pid, SIGKILL);
  morvo_test::Finish(modulo);
  EXPECT_TRUE(g_recusou.load());
  EXPECT_EQ(Guardadas(morvo_test::ReadFile(raiz_ / "tmp/confirmacoes.005")),
            std::vector<std::vector<uint8_t>>{conf});
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao guardada - Rede: 5, Tipo: 135"), 1);
  EXPECT_EQ(ContaSemRecibo(kRede), 0);

  // The next module echoes what it reads: the confirmation once, then a request written after
  // the link came back.
  g_falha_escrita.store(false);
  morvo_test::Child de_novo = morvo_test::Start({prog, "5"});
  ASSERT_GT(de_novo.pid, 0);
  EXPECT_EQ(respostas.Le(10000), conf);
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return raiz_.ContaMensagens("Queue reconectada...") == 1; }, 10000));
  auto pedido = Mensagem(1, "00000002");
  ASSERT_EQ(Escreve(pedido), 1);
  EXPECT_EQ(respostas.Le(10000), pedido);
  EXPECT_EQ(raiz_.ContaMensagens("Confirmacao entregue - Rede: 5, Tipo: 135"), 1);
  EXPECT_FALSE(morvo_test::Exists(raiz_ / "tmp/confirmacoes.005"));
  EncerraFilasEscritaLink();
  kill(de_novo.pid, SIGKILL);
  morvo_test::Finish(de_novo);
  DefineRecusaPedidosEmCurso(nullptr);
  QD_RelogioInstala(nullptr);
}

}  // namespace
