// The reply path: the 'v' and 'Z' items, the slot lookup (re-entry, code 15), the replies that
// reach no PDV, a delivery that arrives on the PDV's connection, the 251st delivery in progress
// running on the link thread, and the delivery threads kept and reused.
#include "entrega.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arquivos_adm.h"
#include "audit.h"
#include "configuracao.h"
#include "conexoes.h"
#include "link_modulo.h"
#include "link_test_util.h"
#include "memoria.h"
#include "morvo_test_time.h"
#include "relato_test_util.h"
#include "saida_pdv.h"
#include "saida_tcp.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "tab_pdvs.h"

namespace {

using link_test::Elemento;
using link_test::Item;
using link_test::Itens;
using link_test::RaizLink;

// An 'H' item's 85 data bytes: the two result characters, then bytes whose value is their
// position (so the 'Z' item shows which ones it took).
std::string DadosH(const char *resultado) {
  std::string h(85, '\0');
  h[0] = resultado[0];
  h[1] = resultado[1];
  // The values repeat every 50 positions, but the ranges that 'Z' takes do not meet: 2 to 5 give
  // 'C' to 'F', while 77 to 84 count as 27 to 34.
  for (size_t i = 2; i < h.size(); ++i) h[i] = static_cast<char>('A' + i % 50);
  return h;
}

std::string ZDe(const std::string &h) {
  // Twelve characters: four after the result, then the last eight of the 85, in two adjoining
  // pieces.
  return h.substr(2, 4) + h.substr(77, 6) + h.substr(83, 2);
}

// An element in a block of the delivery's heap, as the link thread hands it over.
struct Bloco {
  uint8_t *dados;
  uint32_t tamanho;
  uint32_t capacidade;
};
Bloco Copia(const std::vector<uint8_t> &e) {
  // The slack past the element is room for the items that the delivery adds; `tamanho` leaves it
  // out, and only `capacidade` counts it.
  uint32_t cap = static_cast<uint32_t>(e.size()) + ENTREGA_FOLGA_ELEMENTO;
  auto *p = static_cast<uint8_t *>(AlocaMemoria(cap));
  memcpy(p, e.data(), e.size());
  return {p, static_cast<uint32_t>(e.size()), cap};
}

// A thread starter that keeps the records instead of running them.
std::vector<RegEntrega *> g_guardadas;
int GuardaEntrega(void (*)(void *), uint32_t, void *registro) {
  g_guardadas.push_back(static_cast<RegEntrega *>(registro));
  // Reports a started thread, so the delivery stays counted as in progress until the test runs its
  // record.
  return 1;
}

// 0 is the answer of a thread that could not be started.
int RecusaThread(void (*)(void *), uint32_t, void *) { return 0; }

// A thread starter that starts real threads, counts them, and holds each at a gate before it
// runs its routine while the gate is shut.
std::atomic<int> g_inicios{0};
std::mutex g_portao_trava;
std::condition_variable g_portao_aberto_cv;
bool g_portao_aberto = true;

void DefinePortao(bool aberto) {
  {
    std::lock_guard<std::mutex> trava(g_portao_trava);
    g_portao_aberto = aberto;
  }
  // Wakes every thread held at the gate, not just one, and does so after the lock is released, so
  // that they do not wake only to wait for it.
  g_portao_aberto_cv.notify_all();
}

// A thread gets a single pointer, so the routine and its argument travel together in a heap block.
struct InicioRetido {
  void (*rotina)(void *);
  void *argumento;
};

void CorpoRetido(void *bloco) {
  InicioRetido inicio = *static_cast<InicioRetido *>(bloco);
  // From here on the block belongs to the thread; the starter deletes it only when no thread was
  // started.
  delete static_cast<InicioRetido *>(bloco);
  {
    std::unique_lock<std::mutex> trava(g_portao_trava);
    // The condition is tested before waiting as well, so a thread that arrives with the gate open
    // goes straight through, and a spurious wake-up does not let one pass.
    g_portao_aberto_cv.wait(trava, [] { return g_portao_aberto; });
  }
  // Runs after the lock is released; held through the routine, it would let the deliveries run
  // only one at a time.
  inicio.rotina(inicio.argumento);
}

int IniciaContando(void (*rotina)(void *), uint32_t pilha, void *argumento) {
  auto *bloco = new InicioRetido{rotina, argumento};
  if (IniciaThread(CorpoRetido, pilha, bloco) == 0) {
    delete bloco;
    return 0;
  }
  ++g_inicios;
  return 1;
}

// Deliveries end on other threads, so the count is read under the semaphore of the PDV table.
int EmAndamento(const ContadorEntregas &contador) {
  ObtemSemaforoTabPdvs();
  int n = contador.em_andamento;
  LiberaSemaforoTabPdvs();
  return n;
}

// No delivery in progress does not mean that the threads have ended: they may be kept for the next
// replies.
bool TerminamTodas(const ContadorEntregas &contador) {
  return morvo_test::WaitUntil([&] { return EmAndamento(contador) == 0; }, 10000);
}

// Sets up the link's state, a false clock and the ways out for replies. The thread starter, the
// slots and the re-entry mark are global, so TearDown puts them back and no test inherits those of
// another.
class Entrega : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::IniciaEstadoGerente();
    relogio_.emplace();
    g_guardadas.clear();
    g_inicios = 0;
    // Clears the first eight slots; the tests use slots 0 to 2.
    memset(TabPdvs, 0, sizeof(RegPdv) * 8);
    pdvAt = 0;
    // The ways out that the TCP links and the administration files install when they start.
    DefineSaidaPdv(ORIGEM_PDV_TCP, SaidaRespostaTcp);
    DefineSaidaPdv(ORIGEM_ADMINISTRACAO, SaidaRespostaAdm);
  }
  void TearDown() override {
    DefineSaidaPdv(ORIGEM_PDV_TCP, nullptr);
    DefineSaidaPdv(ORIGEM_ADMINISTRACAO, nullptr);
    DefineIniciaThreadEntrega(nullptr);
    relogio_.reset();
    DefineReentradaAtiva(0);
    memset(TabPdvs, 0, sizeof(RegPdv) * 8);
    pdvAt = 0;
    FinalizaAudit();
  }
  static void Slot(int i, const char *empresa, const char *terminal, int16_t reentrada,
                   int32_t socket) {
    RegPdv &s = TabPdvs[i];
    memset(&s, 0, sizeof s);
    s.num_pdv = i;
    snprintf(s.empresa, sizeof s.empresa, "%s", empresa);
    snprintf(s.terminal, sizeof s.terminal, "%s", terminal);
    s.rede_reentrada = reentrada;
    // A positive re-entry network makes the slot one taken by a module; 0 leaves it as the PDV's
    // own TCP slot.
    s.origem = reentrada > 0 ? ORIGEM_PDV_REENTRADA : ORIGEM_PDV_TCP;
    s.socket = socket;
    // Keeps the table's bound one past the highest slot filled, in whatever order the test fills
    // them.
    if (pdvAt <= i) pdvAt = i + 1;
  }
  // Runs the kept deliveries to their end (their sends find no connection).
  static void TerminaGuardadas() {
    for (RegEntrega *e : g_guardadas) EntregaRespostaPdv(e);
    g_guardadas.clear();
  }
  // Hands one approved reply for slot 0 to the link's deliveries.
  static int Responde(ContadorEntregas *contador) {
    Bloco b = Copia(Elemento(0, 0x30, "00000001", "12345678", {{'D', "APROVADA"}}));
    return TrataRespostaModulo(5, b.dados, b.tamanho, b.capacidade, 0, contador);
  }
  RaizLink raiz_;
  std::optional<morvo_test::FakeClock> relogio_;
};

TEST_F(Entrega, VersionItem) {
  auto e = Elemento(0, 0x30, "00000001", "12345678", {{'D', "APROVADA"}});
  e.resize(e.size() + ENTREGA_TAM_ITEM_VERSAO);
  uint32_t total = static_cast<uint32_t>(e.size()) - ENTREGA_TAM_ITEM_VERSAO;
  // One byte short: the item is refused and `total` stays as it was, which the next call needs in
  // order to fit exactly.
  ASSERT_EQ(IncluiItemVersao(e.data(), &total, total + ENTREGA_TAM_ITEM_VERSAO - 1), 0);  // no room
  ASSERT_EQ(IncluiItemVersao(e.data(), &total, static_cast<uint32_t>(e.size())), 1);
  EXPECT_EQ(total, e.size());
  EXPECT_EQ(QD_LoadUInt16Le(e.data()), total - 2);
  auto itens = Itens(e.data() + 32, PdvTamDados(reinterpret_cast<HeaderPdv *>(e.data() + 2)));
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[1].tipo, 'v');
  EXPECT_EQ(itens[1].dados, "000000050000037");
}

TEST_F(Entrega, ZItem) {
  const std::string aprovada = DadosH("00");
  const std::string negada = DadosH("05");
  struct Caso {
    const char *nome;
    uint8_t tipo_msg;
    std::vector<Item> itens;
    bool inclui;
  } casos[] = {
      {"approved", 0, {{'D', "APROVADA"}, {'H', aprovada}}, true},
      {"refused", 0, {{'H', negada}}, false},
      {"refused, type 1", 1, {{'H', negada}}, true},
      {"has a Z", 0, {{'H', aprovada}, {'Z', "123456789012"}}, false},
      {"no H", 0, {{'D', "APROVADA"}}, false},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    auto e = Elemento(c.tipo_msg, 0x30, "00000001", "12345678", c.itens);
    size_t antes = e.size();
    // Leaves ample room, so a 'Z' that is not added is missing because of the rule and not for
    // want of space.
    e.resize(antes + 64);
    uint32_t total = static_cast<uint32_t>(antes);
    EXPECT_EQ(IncluiItemZ(e.data(), &total, static_cast<uint32_t>(e.size())), c.inclui ? 1 : 0);
    auto itens = Itens(e.data() + 32, PdvTamDados(reinterpret_cast<HeaderPdv *>(e.data() + 2)));
    if (c.inclui) {
      EXPECT_EQ(total, antes + ENTREGA_TAM_ITEM_Z);
      ASSERT_EQ(itens.back().tipo, 'Z');
      // In the cases that get a 'Z', the 'H' is the last item given, so `back()` is the data it
      // was made from.
      EXPECT_EQ(itens.back().dados, ZDe(c.itens.back().dados));
      EXPECT_EQ(QD_LoadUInt16Le(e.data()), total - 2);
    } else {
      EXPECT_EQ(total, antes);
      EXPECT_EQ(itens.size(), c.itens.size());
    }
  }
}

// A reply finds its slot by merchant and terminal. With re-entry active, the module's slot goes
// before the PDV's own, save for an approved code 15, which goes to the PDV's own slot; a refused
// one goes back to the module.
TEST_F(Entrega, SlotLookup) {
  DefineIniciaThreadEntrega(GuardaEntrega);
  Slot(0, "12345678", "00000001", 0, -1);   // the PDV's own slot
  Slot(1, "12345678", "00000001", 82, -1);  // the same PDV re-entered by a module
  Slot(2, "12345678", "00000002", 0, -1);
  struct Caso {
    const char *nome;
    int reentrada_ativa;
    uint8_t codigo;
    uint8_t resultado;
    const char *terminal;
    int esperado;  // TrataRespostaModulo's result
    int32_t indice;
    int reentrada;
    int codigo15;
  } casos[] = {
      {"no re-entry link: first match", 0, 0x30, 0, "00000001", RESPOSTA_ENTREGUE_THREAD, 0, 0, 0},
      {"re-entry slot wins", 1, 0x30, 0, "00000001", RESPOSTA_ENTREGUE_THREAD, 1, 1, 0},
      {"code 15 approved: own slot", 1, 15, 0, "00000001", RESPOSTA_ENTREGUE_THREAD, 0, 0, 1},
      {"code 15 refused: re-entry", 1, 15, 5, "00000001", RESPOSTA_ENTREGUE_THREAD, 1, 1, 0},
      {"other terminal", 1, 0x30, 0, "00000002", RESPOSTA_ENTREGUE_THREAD, 2, 0, 0},
      {"no slot", 1, 0x30, 0, "00000009", RESPOSTA_DESCARTADA, -1, 0, 0},
  };
  ContadorEntregas contador{0, nullptr};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    DefineReentradaAtiva(c.reentrada_ativa);
    Bloco b = Copia(Elemento(c.resultado, c.codigo, c.terminal, "12345678", {}));
    ASSERT_EQ(TrataRespostaModulo(5, b.dados, b.tamanho, b.capacidade, 0, &contador), c.esperado);
    if (c.indice < 0) {
      EXPECT_TRUE(g_guardadas.empty());
      // A discarded reply leaves the block with the caller.
      LiberaMemoria(b.dados);
      continue;
    }
    ASSERT_EQ(g_guardadas.size(), 1u);
    const RegEntrega *e = g_guardadas[0];
    EXPECT_EQ(e->indice_pdv, c.indice);
    EXPECT_EQ(e->reentrada, c.reentrada);
    EXPECT_EQ(e->codigo15, c.codigo15);
    // Run within the loop, so that each case finds exactly one record kept.
    TerminaGuardadas();
  }
  EXPECT_EQ(contador.em_andamento, 0);
}

TEST_F(Entrega, RepliesThatReachNoPdv) {
  DefineIniciaThreadEntrega(GuardaEntrega);
  // The terminal of the administration answer: its last three digits name the file expected in
  // tmp, morvo_rx.998, though the slot itself is set up like a TCP one.
  Slot(0, "12345678", "00000998", 0, -1);
  Slot(1, "12345678", "00000001", 0, -1);
  auto invalida = Elemento(0, 0x30, "00000001", "12345678", {});
  // The header starts after the 2 bytes of the length word.
  PdvDefineVersao(reinterpret_cast<HeaderPdv *>(invalida.data() + 2), 0x0400);
  struct Caso {
    const char *nome;
    std::vector<uint8_t> elemento;
    int esperado;
  } casos[] = {
      {"table push", Elemento(0, ENTREGA_CODIGO_CARGA, "Tilbex01", "12345678", {{'y', "4111"}}),
       RESPOSTA_CARGA},
      {"administration answer", Elemento(0, 0x30, "00000998", "12345678", {{'D', "OK"}}),
       RESPOSTA_ADMINISTRACAO},
      {"invalid version", invalida, RESPOSTA_DESCARTADA},
  };
  ContadorEntregas contador{0, nullptr};
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    Bloco b = Copia(c.elemento);
    // Only expected, not asserted, so that the block is still freed when a case fails.
    EXPECT_EQ(TrataRespostaModulo(5, b.dados, b.tamanho, b.capacidade, 0, &contador), c.esperado);
    LiberaMemoria(b.dados);
  }
  EXPECT_TRUE(g_guardadas.empty());
  EXPECT_TRUE(morvo_test::Exists(raiz_ / "tmp/morvo_rx.998"));
  EXPECT_EQ(raiz_.ContaMensagens("ATENCAO: Rede: 5, MsgInv: "), 1);
}

TEST_F(Entrega, DeliveryReachesThePdvConnection) {
  struct Caso {
    int32_t rede;
    uint32_t flags;
    bool com_z;
  } casos[] = {
      {5, 0, true},
      {55, 0, false},
      {265, 0, false},                       // networks from 256 on
      {7, FLAG_REDE_SEM_ITEM_Z, false},
  };
  const std::string h = DadosH("00");
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.rede);
    // One end stands for the PDV's connection in the table; the test reads the reply at the other,
    // as the PDV would.
    int par[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, par), 0);
    uint16_t sequencia = ProximaSequenciaConexao();
    ASSERT_EQ(RegistraConexaoPdv(par[0], sequencia), 0);
    Slot(0, "12345678", "00000001", 0, par[0]);
    // Descriptor numbers may come back from one case to the next, while the sequence is drawn
    // anew; slot and registered connection must carry the same one.
    TabPdvs[0].sequencia_conexao = sequencia;
    if (c.flags) LigaFlagRede(c.rede, c.flags);
    ContadorEntregas contador{0, nullptr};
    Bloco b = Copia(Elemento(0, 0x30, "00000001", "12345678", {{'D', "APROVADA"}, {'H', h}}));
    ASSERT_EQ(TrataRespostaModulo(c.rede, b.dados, b.tamanho, b.capacidade, 0, &contador),
              RESPOSTA_ENTREGUE_THREAD);
    pollfd p{par[1], POLLIN, 0};
    // The delivery runs on another thread, so the wait is bounded at 5 s instead of expecting the
    // reply at once.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::vector<uint8_t> recebido(4096);
    ssize_t n = recv(par[1], recebido.data(), recebido.size(), 0);
    ASSERT_GT(n, 32);
    recebido.resize(static_cast<size_t>(n));
    EXPECT_EQ(QD_LoadUInt16Le(recebido.data()), recebido.size() - 2);
    auto itens = Itens(recebido.data() + 32,
                       PdvTamDados(reinterpret_cast<HeaderPdv *>(recebido.data() + 2)));
    std::string tipos;
    for (const Item &i : itens) tipos += static_cast<char>(i.tipo);
    // 'v' is added before 'Z', and both come after the module's own items.
    EXPECT_EQ(tipos, c.com_z ? "DHvZ" : "DHv");
    if (c.com_z) {
      EXPECT_EQ(itens.back().dados, ZDe(h));
    }
    // The delivery holds a pointer to this local counter, so it has to end before the case does.
    EXPECT_TRUE(morvo_test::WaitUntil([&] { return contador.em_andamento == 0; }, 5000));
    FechaConexaoPdv(par[0], sequencia);
    close(par[1]);
    // The flags outlast the case, and the one of network 7 would reach later tests.
    LimpaFlagsRede(c.rede);
  }
}

TEST_F(Entrega, The251stDeliveryRunsOnTheLinkThread) {
  DefineIniciaThreadEntrega(GuardaEntrega);
  Slot(0, "12345678", "00000001", 0, -1);
  ContadorEntregas contador{0, nullptr};
  // No kept delivery runs, so the count climbs to the bound and only the last reply finds no
  // place.
  for (int i = 1; i <= ENTREGA_MAX_THREADS + 1; ++i) {
    Bloco b = Copia(Elemento(0, 0x30, "00000001", "12345678", {{'D', "APROVADA"}}));
    int r = TrataRespostaModulo(5, b.dados, b.tamanho, b.capacidade, 0, &contador);
    ASSERT_EQ(r, i <= ENTREGA_MAX_THREADS ? RESPOSTA_ENTREGUE_THREAD : RESPOSTA_ENTREGUE_LINK)
        << i;
  }
  EXPECT_EQ(g_guardadas.size(), static_cast<size_t>(ENTREGA_MAX_THREADS));
  EXPECT_EQ(g_guardadas.back()->numero, ENTREGA_MAX_THREADS);
  EXPECT_EQ(contador.em_andamento, ENTREGA_MAX_THREADS);  // the 251st has ended
  TerminaGuardadas();
  EXPECT_EQ(contador.em_andamento, 0);
}

TEST_F(Entrega, ADeliveryThreadThatCannotStartLeavesTheReplyToTheLinkThread) {
  DefineIniciaThreadEntrega(RecusaThread);
  Slot(0, "12345678", "00000001", 0, -1);
  ContadorEntregas contador{0, nullptr};
  EXPECT_EQ(Responde(&contador), RESPOSTA_ENTREGUE_LINK);
  // A start that failed must give its place back, or each failure would lower the bound for good.
  EXPECT_EQ(contador.em_andamento, 0);
}

// Each reply waits for the previous one to be delivered: the thread that delivered the first
// delivers them all.
TEST_F(Entrega, RepliesOneAfterAnotherShareOneThread) {
  DefineIniciaThreadEntrega(IniciaContando);
  Slot(0, "12345678", "00000001", 0, -1);
  ContadorEntregas contador{0, nullptr};
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Responde(&contador), RESPOSTA_ENTREGUE_THREAD) << i;
    // Waiting for the end of each delivery leaves its thread idle when the next reply comes, which
    // is what lets it be reused.
    ASSERT_TRUE(TerminamTodas(contador)) << i;
  }
  EXPECT_EQ(g_inicios.load(), 1);
}

TEST_F(Entrega, ABurstOfRepliesStartsNoMoreThreadsThanTheBound) {
  DefineIniciaThreadEntrega(IniciaContando);
  Slot(0, "12345678", "00000001", 0, -1);
  ContadorEntregas contador{0, nullptr};
  constexpr int kRespostas = 3 * ENTREGA_MAX_THREADS;
  for (int i = 0; i < kRespostas; ++i) {
    int r = Responde(&contador);
    // Either result is right: it depends on how many deliveries have ended by the time the reply
    // arrives.
    ASSERT_TRUE(r == RESPOSTA_ENTREGUE_THREAD || r == RESPOSTA_ENTREGUE_LINK) << i << ": " << r;
  }
  ASSERT_TRUE(TerminamTodas(contador));
  EXPECT_GE(g_inicios.load(), 1);
  EXPECT_LE(g_inicios.load(), ENTREGA_MAX_THREADS);
}

// 250 deliveries held on their threads: the 251st runs on the link thread. Once they are free,
// the threads are kept: a burst twice the bound starts none.
TEST_F(Entrega, The251stConcurrentDeliveryRunsOnTheLinkThreadAndThreadsAreKept) {
  DefineIniciaThreadEntrega(IniciaContando);
  Slot(0, "12345678", "00000001", 0, -1);
  ContadorEntregas contador{0, nullptr};
  // Shut before the first reply, so that no thread gets as far as its delivery while the places
  // are being filled.
  DefinePortao(false);
  for (int i = 1; i <= ENTREGA_MAX_THREADS + 1; ++i) {
    int r = Responde(&contador);
    if (r != (i <= ENTREGA_MAX_THREADS ? RESPOSTA_ENTREGUE_THREAD : RESPOSTA_ENTREGUE_LINK)) {
      // FAIL leaves the test at once, and the threads held at the gate would otherwise wait there
      // for good.
      DefinePortao(true);
      FAIL() << i << ": " << r;
    }
  }
  EXPECT_EQ(g_inicios.load(), ENTREGA_MAX_THREADS);
  EXPECT_EQ(EmAndamento(contador), ENTREGA_MAX_THREADS);  // the 251st has ended
  DefinePortao(true);
  ASSERT_TRUE(TerminamTodas(contador));

  for (int i = 0; i < 2 * ENTREGA_MAX_THREADS; ++i) {
    int r = Responde(&contador);
    ASSERT_TRUE(r == RESPOSTA_ENTREGUE_THREAD || r == RESPOSTA_ENTREGUE_LINK) << i << ": " << r;
  }
  ASSERT_TRUE(TerminamTodas(contador));
  // The starts are counted from the beginning of the test, so an unchanged total proves that the
  // 500 later replies used kept threads or the link thread.
  EXPECT_EQ(g_inicios.load(), ENTREGA_MAX_THREADS);
}

// The audit record of a reply going back to a re-entry module masks a track the reply holds,
// as the record of a reply to a PDV does.
TEST_F(Entrega, ReentryReplyAuditMasksTrack) {
  AuditHabilitado = 1;
  DefineIniciaThreadEntrega(GuardaEntrega);
  DefineReentradaAtiva(1);
  Slot(0, "12345678", "00000001", 0, -1);
  // The same merchant and terminal as slot 0; with re-entry active the reply goes to this slot and
  // leaves the re-entry record.
  Slot(1, "12345678", "00000001", 82, -1);
  const std::string trilha = "4111111111111111=25121010000012345678";
  ContadorEntregas contador{0, nullptr};
  Bloco b = Copia(Elemento(0, 0x30, "00000001", "12345678", {{'D', trilha}}));
  ASSERT_EQ(TrataRespostaModulo(5, b.dados, b.tamanho, b.capacidade, 0, &contador),
            RESPOSTA_ENTREGUE_THREAD);
  ASSERT_EQ(g_guardadas.size(), 1u);
  ASSERT_EQ(g_guardadas[0]->reentrada, 1);
  TerminaGuardadas();
  // Closes the audit before its files are read; the one in TearDown comes too late for that.
  FinalizaAudit();
  int registros = 0;
  for (const std::string &nome : morvo_test::List(raiz_ / "audit")) {
    for (const auto &r : relato_test::LeAudit(raiz_ / ("audit/" + nome))) {
      if (r.tipo != AUDIT_TLX_TIPO_REENTRADA) continue;
      ++registros;
      EXPECT_EQ(r.payload.find(trilha.substr(0, 16)), std::string::npos);
      // Position 16 is the '=', so this looks for the first 14 digits after it, as the line above
      // does for the 16 before it.
      EXPECT_EQ(r.payload.find(trilha.substr(17, 14)), std::string::npos);
    }
  }
  // Without this the test would also pass when no re-entry record was written, since the checks
  // inside the loop would never run.
  EXPECT_EQ(registros, 1);
}

}  // namespace
