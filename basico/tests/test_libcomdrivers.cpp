// The driver link: links and their sides, the rings, the queue carriers across processes and
// across a restart of the driver, the 5.x file channel, and closing with joinable threads.
// Every test uses networks of its own: a link lives as long as its process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canais_trace_teste.h"
#include "canal_test_util.h"
#include "libcomdrivers.h"
#include "msgqueue.h"
#include "plat_fault.h"

using namespace canal_test;
using basico_test::Child;
using basico_test::Exists;
using basico_test::ReadBytes;
using basico_test::Start;
using basico_test::WriteBytes;

namespace {

constexpr uint32_t kModulo = COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                             COMDRIVERS_THREADS_JUNTAVEIS;                          // 6.x module
constexpr uint32_t kDriver = COMDRIVERS_SEM_ARQUIVO | COMDRIVERS_THREADS_JUNTAVEIS;  // 6.x driver
constexpr uint32_t kModuloArquivo = COMDRIVERS_LADO_MODULO | COMDRIVERS_THREADS_JUNTAVEIS;
constexpr uint32_t kDriverArquivo = COMDRIVERS_SEM_FILA | COMDRIVERS_THREADS_JUNTAVEIS;

std::string Canalteste() { return MORVO_CANALTESTE; }

std::string Padrao(uint32_t i, uint32_t tamanho) {
  std::string s(tamanho, '\0');
  for (uint32_t k = 0; k < tamanho; ++k) s[k] = static_cast<char>('A' + (i * 7 + k) % 26);
  return s;
}

int32_t Envia(int rede, const std::string &frame) {
  return EnviaMsgCanal(static_cast<int16_t>(rede), frame.data(),
                       static_cast<uint32_t>(frame.size()));
}

std::string Recebe(int rede, uint32_t tamanho, int32_t esperaMs) {
  std::string buffer(tamanho, '\0');
  int32_t n = RecebeMsgCanal(static_cast<int16_t>(rede), buffer.data(), tamanho, esperaMs);
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

// Waits until the writer of the link holds the first message, so the ring is empty again.
void EsperaEscritorComMensagem(int rede) {
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return QuantidadeMsgTx(rede) == 0; }, 5000));
}

using LinkTest = CanalTest;

TEST_F(LinkTest, OpeningASideTwiceGivesTheFirstLinkAndTheOtherSideASecond) {
  const int threads = Threads();
  int32_t modulo = IniciaComunicacao_interna_NAO_USAR(901, kModulo, 0);
  ASSERT_GE(modulo, 0);
  const int comUmLado = Threads();
  EXPECT_EQ(comUmLado - threads, 3);  // the writer, its reader's watcher and the queue reader
  EXPECT_EQ(IniciaComunicacao_interna_NAO_USAR(901, kModulo, 0), modulo);
  EXPECT_EQ(Threads(), comUmLado);
  int32_t driver = IniciaComunicacao_interna_NAO_USAR(901, kDriver, 0);
  EXPECT_NE(driver, modulo);
  EXPECT_EQ(ProcuraCanal(901), modulo);
  EXPECT_EQ(ProcuraCanalLado(901, kDriver), driver);
  EXPECT_EQ(ProcuraCanalLado(901, kModulo), modulo);
  EXPECT_EQ(ProcuraCanal(902), -1);
  EXPECT_EQ(EnviaMsgCanal(902, "x", 1), -1);
  EXPECT_EQ(FinalizaComunicacao(901, kDriver), driver);
  EXPECT_EQ(FinalizaComunicacaoModulo(901), modulo);
  EXPECT_EQ(Threads(), threads);
  // Stopped, the link takes nothing; opened again, it stays the same stopped link.
  EXPECT_EQ(EnviaMsgCanal(901, "x", 1), 0);
  EXPECT_EQ(IniciaComunicacao_interna_NAO_USAR(901, kModulo, 0), modulo);
  EXPECT_EQ(Threads(), threads);
}

TEST_F(LinkTest, TwoProcessesExchangeAThousandFramesEachWayInEitherStartOrder) {
  struct Case {
    int rede;
    bool driverPrimeiro;
  };
  for (const Case &c : {Case{296, true}, Case{297, false}}) {
    SCOPED_TRACE(c.rede);
    const std::string rede = std::to_string(c.rede);
    const std::vector<std::string> driverArgs = {Canalteste(), "--lado", "driver", "--rede", rede};
    const std::vector<std::string> moduloArgs = {Canalteste(), "--lado", "modulo", "--rede", rede};
    Child driver, modulo;
    if (c.driverPrimeiro) driver = Start(driverArgs);
    modulo = Start(moduloArgs);
    if (!c.driverPrimeiro) driver = Start(driverArgs);
    std::string saida;
    int status = basico_test::Finish(modulo, &saida);
    kill(driver.pid, SIGKILL);
    basico_test::Finish(driver);
    EXPECT_EQ(morvo_test::ExitCode(status), 0) << saida;
    EXPECT_NE(saida.find("ok 1000"), std::string::npos) << saida;
  }
}

TEST_F(LinkTest, AfterTheDriverIsKilledTheWriterReopensSendsTheMessageInHandThenAnnounces) {
  struct Case {
    int rede;
    int32_t legado;
    uint32_t modo;
  };
  for (const Case &c : {Case{310, 0, QD_MSGQUEUE_CHUNK}, Case{311, 1, 7}}) {
    SCOPED_TRACE(c.rede);
    std::vector<std::string> args = {Canalteste(), "--lado", "driver", "--rede",
                                     std::to_string(c.rede)};
    if (c.legado) args.push_back("--legado");
    Child driver = Start(args);
    ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(static_cast<int16_t>(c.rede), kModulo, c.legado),
              0);
    ASSERT_EQ(Envia(c.rede, Frame(0, "antes")), 14);
    EXPECT_EQ(Recebe(c.rede, 100, 10000), Frame(127, "antes"));
    kill(driver.pid, SIGKILL);
    basico_test::Finish(driver);

    // The driver's queue comes back with a plain reader of our own.
    QD_i_MSGQUEUE *tx = nullptr;
    ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", c.rede).c_str(), c.modo), 0);
    ASSERT_EQ(Envia(c.rede, Frame(0, "depois")), 15);
    std::string msg;
    ASSERT_EQ(Le(tx, &msg), 0);
    EXPECT_EQ(msg, Frame(0, "depois"));
    ASSERT_EQ(Envia(c.rede, Frame(0, "seguinte")), 17);
    if (c.modo == QD_MSGQUEUE_CHUNK) {
      EXPECT_EQ(Le(tx, &msg), 305);  // the announcement
    }
    ASSERT_EQ(Le(tx, &msg), 0);
    EXPECT_EQ(msg, Frame(0, "seguinte"));
    EXPECT_EQ(FinalizaComunicacaoModulo(static_cast<int16_t>(c.rede)), ProcuraCanal(c.rede));
    QD_MsgQueueClose(&tx);
  }
}

void Escreve(QD_i_MSGQUEUE *fila, const std::string &msg) {
  ASSERT_EQ(QD_MsgQueueWrite(&fila, msg.data(), static_cast<uint32_t>(msg.size())), 0);
}

// The driver dies with frames it took but gave no receipt for: they go again, in order, once its
// queue is back, before anything the module sends after, without the module sending anything
// to find the end; a frame whose receipt came (scrambled) does not, and neither a receipt nor a
// malformed one reaches the module.
TEST_F(LinkTest, KeptFramesGoAgainInOrderWhenTheDriverEndsUnlessTheirReceiptCame) {
  const int rede = 343;
  Child driver = Start({Canalteste(), "--lado", "driver", "--rede", std::to_string(rede)});
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModulo, 0), 0);
  const std::string k1 = Frame(1, "primeira"), k2 = Frame(0x86, "segunda"),
                    pedido = Frame(0, "pedido"), k3 = Frame(1, "terceira");
  for (const std::string &f : {k1, k2, pedido, k3}) ASSERT_GT(Envia(rede, f), 0);
  for (const std::string &f : {k1, k2, pedido, k3}) {
    std::string eco = f;
    eco[0] = 127;
    EXPECT_EQ(Recebe(rede, 100, 60000), eco);  // the driver took it
  }
  QD_i_MSGQUEUE *rx = AbreQuandoExistir(NomeFila("RX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  Escreve(rx, Recibo({k2}, true));
  Escreve(rx, Recibo({k1}, false).substr(0, INTERCOM_TAM_CABECALHO + 5));
  Escreve(rx, Frame(127, "marca"));
  EXPECT_EQ(Recebe(rede, 100, 60000), Frame(127, "marca"));  // the receipts were read before it
  const int32_t retornos = RetornosCanal(rede);
  kill(driver.pid, SIGKILL);
  basico_test::Finish(driver);

  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(LeMensagem(tx), k1);
  EXPECT_EQ(LeMensagem(tx), k3);
  ASSERT_GT(Envia(rede, Frame(0, "depois")), 0);
  EXPECT_EQ(LeMensagem(tx), Frame(0, "depois"));
  EXPECT_EQ(RetornosCanal(rede), retornos + 1);
  EXPECT_EQ(QuantidadeMsgRx(rede), 0);
  EXPECT_EQ(FinalizaComunicacaoModulo(rede), ProcuraCanal(rede));
  QD_MsgQueueClose(&rx);
  QD_MsgQueueClose(&tx);
}

// Settings of the module's keep in the test's root, read when a link opens.
void ConfiguraGuardados(const std::string &raiz, const std::string &linhas) {
  morvo_test::MakeDir(raiz + "/config");
  ASSERT_TRUE(WriteBytes(raiz + "/config/morvocfg.ini", "[CanalDriver]\n" + linhas));
}

// The module's link of the network, its TX queue read by a plain reader of the test's own: the
// reader.
QD_i_MSGQUEUE *ModuloComLeitor(int rede) {
  QD_i_MSGQUEUE *tx = nullptr;
  EXPECT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_GE(IniciaComunicacao_interna_NAO_USAR(static_cast<int16_t>(rede), kModulo, 0), 0);
  return tx;
}

// The messages of the queue up to `ultima` (included), read in order.
std::vector<std::string> LeAte(QD_i_MSGQUEUE *fila, const std::string &ultima) {
  std::vector<std::string> lidas;
  do {
    lidas.push_back(LeMensagem(fila));
  } while (lidas.back() != ultima && !lidas.back().empty());
  return lidas;
}

// The keep's bound never stops the frames behind it and drops none: past it a frame is written
// and kept all the same (every kept one is written again once its period passed), and the full
// keep is named to the operator once.
TEST_F(LinkTest, PastTheBoundOfUnreceiptedFramesTheyStayKeptAndTheFullKeepIsNamedOnce) {
  const int rede = 344;
  ConfiguraGuardados(root_.path(), "LimiteGuardados=3\nSegundosReenvioGuardados=1\n");
  morvo_test::CanaisTrace canais;
  QD_i_MSGQUEUE *tx = ModuloComLeitor(rede);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> kept;
  for (int i = 0; i < 6; ++i) kept.push_back(Frame(1, "confirmacao " + std::to_string(i)));
  for (const std::string &f : kept) ASSERT_GT(Envia(rede, f), 0);
  ASSERT_GT(Envia(rede, Frame(0, "alem")), 0);
  std::vector<std::string> esperadas = kept;
  esperadas.push_back(Frame(0, "alem"));
  EXPECT_EQ(LeAte(tx, Frame(0, "alem")), esperadas);
  // All six come again once their period passed, those past the bound too (a writer held up
  // past a period may give one a second time), and nothing else.
  std::vector<std::string> repetidas;
  while (repetidas.size() < kept.size() && !HasFailure()) {
    const std::string m = LeMensagem(tx);
    EXPECT_NE(std::find(kept.begin(), kept.end(), m), kept.end()) << m;
    if (std::find(repetidas.begin(), repetidas.end(), m) == repetidas.end()) repetidas.push_back(m);
  }
  std::sort(repetidas.begin(), repetidas.end());
  std::vector<std::string> todas = kept;
  std::sort(todas.begin(), todas.end());
  EXPECT_EQ(repetidas, todas);
  ASSERT_GT(Envia(rede, Frame(0, "marca")), 0);
  for (const std::string &m : LeAte(tx, Frame(0, "marca")))
    EXPECT_TRUE(m == Frame(0, "marca") || std::find(kept.begin(), kept.end(), m) != kept.end())
        << m;
  EXPECT_EQ(FinalizaComunicacaoModulo(rede), ProcuraCanal(rede));
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM,
                         "Rede 344: limite de 3 mensagens sem recibo do driver; as seguintes ficam "
                         "guardadas"),
            1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "limite de 3 mensagens sem recibo do driver"), 1);
  QD_MsgQueueClose(&tx);
}

// A kept frame whose receipt has not come its period after it was written goes again to the
// live driver, before the frames after it; one whose receipt came does not. (The process clock
// is moved, and a new frame wakes the writer.)
TEST_F(LinkTest, AKeptFrameWithoutItsReceiptIsWrittenAgainItsPeriodAfterItsWrite) {
  const int rede = 345;
  ConfiguraGuardados(root_.path(), "SegundosReenvioGuardados=30\n");
  morvo_test::FakeClock relogio;
  QD_i_MSGQUEUE *tx = ModuloComLeitor(rede);
  ASSERT_FALSE(HasFailure());
  const std::string a = Frame(1, "com recibo"), b = Frame(0x86, "sem recibo"),
                    m1 = Frame(0, "depois 1"), m2 = Frame(0, "depois 2");
  for (const std::string &f : {a, b}) ASSERT_GT(Envia(rede, f), 0);
  EXPECT_EQ(LeAte(tx, b), (std::vector<std::string>{a, b}));
  QD_i_MSGQUEUE *rx = AbreQuandoExistir(NomeFila("RX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  Escreve(rx, Recibo({a}, false));
  Escreve(rx, Frame(127, "marca"));
  EXPECT_EQ(Recebe(rede, 100, 60000), Frame(127, "marca"));  // the receipt was read before it
  relogio.Advance(29);
  ASSERT_GT(Envia(rede, m1), 0);
  EXPECT_EQ(LeMensagem(tx), m1);  // not due yet
  relogio.Advance(1);
  ASSERT_GT(Envia(rede, m2), 0);
  EXPECT_EQ(LeAte(tx, b), (std::vector<std::string>{m2, b}));
  const std::string m3 = Frame(0, "depois 3");
  ASSERT_GT(Envia(rede, m3), 0);
  EXPECT_EQ(LeMensagem(tx), m3);  // b counts as written again now: not due for another period
  EXPECT_EQ(FinalizaComunicacaoModulo(rede), ProcuraCanal(rede));
  QD_MsgQueueClose(&rx);
  QD_MsgQueueClose(&tx);
}

std::atomic<int> g_avisos{0};
std::atomic<int> g_redeAvisada{0};

void ContaAviso(int16_t rede) {
  g_redeAvisada.store(rede);
  g_avisos.fetch_add(1);
}

TEST_F(LinkTest, EachFrameReceivedIsAnnouncedOnceAndNothingElseIs) {
  const int rede = 333;
  DefineAvisoMsgRx(ContaAviso);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kDriver, 0), 0);
  QD_i_MSGQUEUE *tx = AbreQuandoExistir(NomeFila("TX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(QD_MsgQueueWriteControl(&tx, nullptr, 0, QD_MSGQUEUE_ANNOUNCE), 0);
  for (const char *p : {"um", "dois"}) {
    const std::string f = Frame(0, p);
    ASSERT_EQ(QD_MsgQueueWrite(&tx, f.data(), static_cast<uint32_t>(f.size())), 0);
  }
  EXPECT_TRUE(morvo_test::WaitUntil([] { return g_avisos.load() >= 2; }, 5000));
  EXPECT_EQ(g_redeAvisada.load(), rede);
  EXPECT_EQ(Recebe(rede, 100, 1000), Frame(0, "um"));
  EXPECT_EQ(Recebe(rede, 100, 1000), Frame(0, "dois"));
  // What the driver sends goes the other way: no announcement.
  ASSERT_EQ(Envia(rede, Frame(127, "r")), 10);
  EsperaEscritorComMensagem(rede);
  EXPECT_EQ(g_avisos.load(), 2);
  DefineAvisoMsgRx(nullptr);
  FinalizaComunicacao(rede, kDriver);
  QD_MsgQueueClose(&tx);
}

// A barrier that numbers each frame put into a ring and holds its taker until the test lets the
// record of that number go to disk.
std::atomic<uint64_t> g_marcas{0};
std::atomic<int> g_adiamentos{0};
std::mutex g_travaBarreira;
std::condition_variable g_liberou;
uint64_t g_liberado = 0;
std::vector<uint64_t> g_aguardados;

void AdiaTeste(int32_t adia) {
  if (adia) g_adiamentos.fetch_add(1);
}
uint64_t MarcaTeste() { return g_marcas.fetch_add(1) + 1; }
void AguardaTeste(uint64_t marca) {
  std::unique_lock<std::mutex> trava(g_travaBarreira);
  g_aguardados.push_back(marca);
  g_liberou.wait(trava, [marca] { return g_liberado >= marca; });
}
void Libera(uint64_t marca) {
  std::lock_guard<std::mutex> trava(g_travaBarreira);
  g_liberado = marca;
  g_liberou.notify_all();
}
size_t Aguardados() {
  std::lock_guard<std::mutex> trava(g_travaBarreira);
  return g_aguardados.size();
}

TEST_F(LinkTest, AFrameIsTakenOnlyOnceTheRecordItCarriesIsOnDisk) {
  const int rede = 334;
  static const BarreiraCanal kBarreira = {AdiaTeste, MarcaTeste, AguardaTeste, nullptr};
  DefineBarreiraCanal(&kBarreira);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kDriver, 0), 0);
  QD_i_MSGQUEUE *tx = AbreQuandoExistir(NomeFila("TX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(tx, nullptr);
  for (const char *p : {"um", "dois", "tres"}) {
    const std::string f = Frame(0, p);
    ASSERT_EQ(QD_MsgQueueWrite(&tx, f.data(), static_cast<uint32_t>(f.size())), 0);
  }
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return QuantidadeMsgRx(rede) == 3; }, 5000));
  EXPECT_EQ(g_adiamentos.load(), 1);  // the reader's records wait in the ring, not in it
  std::string primeiro;
  std::thread tomador([&] { primeiro = Recebe(rede, 100, 1000); });
  // The taker waits for the first frame's record and has not taken the frame meanwhile.
  ASSERT_TRUE(morvo_test::WaitUntil([] { return Aguardados() == 1; }, 5000));
  EXPECT_EQ(QuantidadeMsgRx(rede), 3);
  Libera(3);  // one sync covers the three records
  tomador.join();
  EXPECT_EQ(primeiro, Frame(0, "um"));
  EXPECT_EQ(Recebe(rede, 100, 1000), Frame(0, "dois"));
  EXPECT_EQ(Recebe(rede, 100, 1000), Frame(0, "tres"));
  {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    EXPECT_EQ(g_aguardados, (std::vector<uint64_t>{3}));  // one wait, for the newest
  }
  // The other way: the writer takes the driver's frame only once its putter's record is on disk.
  ASSERT_EQ(Envia(rede, Frame(127, "r")), 10);
  ASSERT_TRUE(morvo_test::WaitUntil([] { return Aguardados() == 2; }, 5000));
  EXPECT_EQ(QuantidadeMsgTx(rede), 1);
  Libera(4);
  EsperaEscritorComMensagem(rede);
  DefineBarreiraCanal(nullptr);
  FinalizaComunicacao(rede, kDriver);
  QD_MsgQueueClose(&tx);
}

std::vector<uint64_t> g_juntados;
void JuntaTeste(uint64_t marca) {
  std::lock_guard<std::mutex> trava(g_travaBarreira);
  g_juntados.push_back(marca);
}

// A writer whose queue write waits for its own record takes the frame without waiting and joins
// the frame's record to that wait; its wait after the write is only a backstop.
TEST_F(LinkTest, TheQueueWriterJoinsTheFramesRecordToItsOwnWrite) {
  const int rede = 335;
  static const BarreiraCanal kBarreira = {AdiaTeste, MarcaTeste, AguardaTeste, JuntaTeste};
  {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    g_aguardados.clear();
    g_liberado = 0;
  }
  g_marcas = 40;
  DefineBarreiraCanal(&kBarreira);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kDriver, 0), 0);
  QD_i_MSGQUEUE *rx = AbreQuandoExistir(NomeFila("TX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  QD_MsgQueueClose(&rx);
  QD_i_MSGQUEUE *modulo = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&modulo, NomeFila("RX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  ASSERT_EQ(Envia(rede, Frame(127, "r")), 10);  // record 41
  std::atomic<bool> lido{false};
  std::string mensagem;
  std::thread leitor([&] {
    mensagem = LeMensagem(modulo);
    lido = true;
  });
  // Out while the record's own wait is still held.
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return lido.load(); }, 5000));
  EXPECT_TRUE(morvo_test::WaitUntil([] { return Aguardados() == 1; }, 5000));
  Libera(41);  // a writer that waits goes on, so the reader ends either way
  leitor.join();
  EXPECT_EQ(mensagem, Frame(127, "r"));
  {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    EXPECT_EQ(g_juntados, (std::vector<uint64_t>{41}));
  }
  DefineBarreiraCanal(nullptr);
  FinalizaComunicacao(rede, kDriver);
  QD_MsgQueueClose(&modulo);
}

// Frames that waited together go to the module as one batch: every queue write is built first,
// one wait covers the highest record the frames carry, and only then does any of them leave.
TEST_F(LinkTest, FramesWaitingTogetherShareOneWaitBeforeAnyLeaves) {
  const int rede = 336;
  static const BarreiraCanal kBarreira = {AdiaTeste, MarcaTeste, AguardaTeste, JuntaTeste};
  {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    g_aguardados.clear();
    g_juntados.clear();
    g_liberado = 0;
  }
  g_marcas = 50;
  DefineBarreiraCanal(&kBarreira);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kDriver, 0), 0);
  QD_i_MSGQUEUE *rx = AbreQuandoExistir(NomeFila("TX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  QD_MsgQueueClose(&rx);
  // No module queue yet: the writer holds the first frame while the others come.
  ASSERT_EQ(Envia(rede, Frame(127, "um")), 11);  // record 51
  EsperaEscritorComMensagem(rede);
  ASSERT_EQ(Envia(rede, Frame(127, "dois")), 13);  // 52
  ASSERT_EQ(Envia(rede, Frame(127, "tres")), 13);  // 53
  QD_i_MSGQUEUE *modulo = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&modulo, NomeFila("RX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  std::atomic<int> lidos{0};
  std::vector<std::string> mensagens;
  std::thread leitor([&] {
    for (int i = 0; i < 3; ++i) {
      mensagens.push_back(LeMensagem(modulo));
      lidos = i + 1;
    }
  });
  auto aguardou53 = [] {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    return std::find(g_aguardados.begin(), g_aguardados.end(), 53u) != g_aguardados.end();
  };
  EXPECT_TRUE(morvo_test::WaitUntil(aguardou53, 5000));
  EXPECT_EQ(lidos.load(), 0);  // held by the wait
  Libera(53);
  leitor.join();
  EXPECT_EQ(mensagens, (std::vector<std::string>{Frame(127, "um"), Frame(127, "dois"),
                                                 Frame(127, "tres")}));
  {
    std::lock_guard<std::mutex> trava(g_travaBarreira);
    EXPECT_EQ(g_aguardados.front(), 53u);
  }
  DefineBarreiraCanal(nullptr);
  FinalizaComunicacao(rede, kDriver);
  QD_MsgQueueClose(&modulo);
}

using RingTest = CanalTest;

TEST_F(RingTest, AHundredMessagesFillTheRingAndTheNextIsRefusedAfterItsWait) {
  const int rede = 320;  // no driver: the writer holds the first message and retries
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModulo, 0), 0);
  ASSERT_EQ(Envia(rede, Frame(0, "m")), 10);
  EsperaEscritorComMensagem(rede);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Envia(rede, Frame(0, "m")), 10) << i;
  EXPECT_EQ(QuantidadeMsgTx(rede), 100);
  EXPECT_EQ(Envia(rede, Frame(0, "m")), 0);
  EXPECT_EQ(EnviaMsgCanalAtual("x", 1), -1);  // the current network is the last one opened
  FinalizaComunicacaoModulo(rede);
}

TEST_F(RingTest, TheFreeBytesBoundTheRingAndWrappedMessagesArriveIntact) {
  const int rede = 321;
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModulo, 0), 0);
  const std::string primeira = Padrao(1, 100);
  ASSERT_EQ(Envia(rede, primeira), 100);
  EsperaEscritorComMensagem(rede);
  // The ring's write position is now 100: the second message ends 1,000 bytes before the
  // end of the data area, the exact-fit third one wraps to its start.
  const std::string grande = Padrao(2, 59000);
  const std::string exata = Padrao(3, 1000);
  ASSERT_EQ(Envia(rede, grande), 59000);
  EXPECT_EQ(Envia(rede, Padrao(4, 1001)), 0);
  ASSERT_EQ(Envia(rede, exata), 1000);
  EXPECT_EQ(Envia(rede, Padrao(5, 1)), 0);

  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&tx, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(LeMensagem(tx), primeira);
  EXPECT_EQ(LeMensagem(tx), grande);
  EXPECT_EQ(LeMensagem(tx), exata);
  FinalizaComunicacaoModulo(rede);
  QD_MsgQueueClose(&tx);
}

TEST_F(RingTest, AMessageOlderThanTwentySecondsIsDroppedOneOfNineteenSent) {
  morvo_test::FakeClock relogio;
  const int velha = 330, nova = 331;
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(velha, kModulo, 0), 0);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(nova, kModulo, 0), 0);
  ASSERT_EQ(Envia(velha, Frame(0, "velha")), 14);
  relogio.Advance(2);
  ASSERT_EQ(Envia(nova, Frame(0, "nova")), 13);
  relogio.Advance(19);
  QD_i_MSGQUEUE *txVelha = nullptr, *txNova = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&txVelha, NomeFila("TX", velha).c_str(), QD_MSGQUEUE_CHUNK), 0);
  ASSERT_EQ(QD_MsgQueueCreate(&txNova, NomeFila("TX", nova).c_str(), QD_MSGQUEUE_CHUNK), 0);
  EXPECT_EQ(LeMensagem(txNova), Frame(0, "nova"));
  ASSERT_EQ(Envia(velha, Frame(0, "depois")), 15);
  EXPECT_EQ(LeMensagem(txVelha), Frame(0, "depois"));  // the old one never went out
  FinalizaComunicacaoModulo(velha);
  FinalizaComunicacaoModulo(nova);
  QD_MsgQueueClose(&txVelha);
  QD_MsgQueueClose(&txNova);
}

TEST_F(RingTest, AMessageLongerThanTheBufferIsLostAndShortFramesNeverArrive) {
  const int rede = 332;
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede, kModulo, 0), 0);
  QD_i_MSGQUEUE *rx = AbreQuandoExistir(NomeFila("RX", rede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  const std::string longa = Frame(127, Padrao(1, 92));  // 101 bytes
  const std::string curta = "12345678";                 // shorter than a frame header
  const std::string boa = Frame(127, "resposta");
  for (const std::string *m : {&longa, &curta, &boa})
    ASSERT_EQ(QD_MsgQueueWrite(&rx, m->data(), static_cast<uint32_t>(m->size())), 0);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return QuantidadeMsgRx(rede) == 2; }, 10000));
  EXPECT_EQ(Recebe(rede, 100, -1), "");
  EXPECT_EQ(Recebe(rede, 100, -1), boa);
  EXPECT_EQ(QuantidadeMsgRx(rede), 0);
  EXPECT_EQ(Recebe(rede, 100, 0), "");
  FinalizaComunicacaoModulo(rede);
  QD_MsgQueueClose(&rx);
}

using FileChannelTest = CanalTest;

// A writer numbers on after the files its driver has not taken yet, wrapping from 9999 to 0000,
// and never replaces one; its files are private and hold no frame in the clear.
TEST_F(FileChannelTest, ModuleWritesPrivateNumberedFilesAndTheCounterWraps) {
  struct Case {
    int rede;
    const char *prefixo;
  };
  for (const Case &c : {Case{296, "T-88"}, Case{5, "TX5-"}}) {
    SCOPED_TRACE(c.rede);
    const std::string tmp = root_ / "tmp";
    const std::string antigo = tmp + "/" + c.prefixo + "9999";
    ASSERT_TRUE(WriteBytes(antigo, "nao tomado"));
    // No driver reads the TX queue, so every message goes out as a file.
    ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(static_cast<int16_t>(c.rede), kModuloArquivo, 1),
              0);
    const std::string frames[] = {Frame(0, "4111111111111111=primeiro"),
                                  Frame(0, "4111111111111111=segundo")};
    for (const std::string &f : frames) {
      while (Envia(c.rede, f) == 0) {
      }
    }
    for (int i = 0; i < 2; ++i) {
      const std::string nome = tmp + "/" + c.prefixo + (i == 0 ? "0000" : "0001");
      ASSERT_TRUE(morvo_test::WaitUntil([&] { return Exists(nome); }, 30000)) << nome;
      const std::string conteudo = ReadBytes(nome);  // renamed into place whole
      EXPECT_EQ(conteudo.substr(0, 4), "CNL1");
      EXPECT_EQ(conteudo.find("4111111111111111"), std::string::npos);
      EXPECT_EQ(conteudo.find(frames[i]), std::string::npos);
      struct stat st;
      ASSERT_EQ(lstat(nome.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(ReadBytes(antigo), "nao tomado");
    FinalizaComunicacaoModulo(static_cast<int16_t>(c.rede));
  }
}

TEST_F(FileChannelTest, DriverDropsStaleFilesAndDeliversAnUndeletableFileOncePerLink) {
  const int a = 340, b = 341;  // prefixes T-9g and T-9h
  const std::string tmp = root_ / "tmp";
  ASSERT_TRUE(WriteBytes(tmp + "/T-9g0007", Frame(0, "velho")));
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(a, kDriverArquivo, 1), 0);
  EXPECT_FALSE(Exists(tmp + "/T-9g0007"));
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(b, kDriverArquivo, 1), 0);

  const std::string frame = Frame(0, "mesmo conteudo");
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_UNLINK, EACCES, 0, 1000000), 0);
  ASSERT_TRUE(WriteBytes(tmp + "/T-9g0001", frame));
  ASSERT_TRUE(WriteBytes(tmp + "/T-9h0001", frame));
  EXPECT_EQ(Recebe(a, 100, 10000), frame);
  EXPECT_EQ(Recebe(b, 100, 10000), frame);
  // Read again on later passes (its deletion keeps failing), never delivered again.
  EXPECT_EQ(Recebe(a, 100, 1000), "");
  EXPECT_TRUE(Exists(tmp + "/T-9g0001"));
  PLAT_FaultClear(PLAT_FAULT_UNLINK);
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return !Exists(tmp + "/T-9g0001"); }, 10000));

  // A link planted in the directory is removed, its target neither read nor touched.
  ASSERT_TRUE(WriteBytes(root_ / "segredo", Frame(0, "4111111111111111")));
  ASSERT_EQ(symlink((root_ / "segredo").c_str(), (tmp + "/T-9g0002").c_str()), 0);
  ASSERT_TRUE(WriteBytes(tmp + "/T-9g0003", Frame(0, "depois")));
  EXPECT_EQ(Recebe(a, 100, 10000), Frame(0, "depois"));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return !Exists(tmp + "/T-9g0002"); }, 10000));
  EXPECT_EQ(ReadBytes(root_ / "segredo"), Frame(0, "4111111111111111"));
  EXPECT_EQ(QuantidadeMsgRx(a), 0);
  FinalizaComunicacao(a, kDriverArquivo);
  FinalizaComunicacao(b, kDriverArquivo);
}

TEST_F(FileChannelTest, TwoProcessesExchangeFramesAsFiles) {
  const std::string rede = "350";
  Child driver = Start({Canalteste(), "--lado", "driver", "--rede", rede, "--legado", "--arquivo"});
  // The driver removes the files it finds when it opens its side: the module starts once that
  // is done, or its first frames could be taken for leftovers.
  char linha[8] = {};
  const bool pronto = read(driver.out, linha, 7) == 7 && strcmp(linha, "pronto\n") == 0;
  std::string saida;
  int status = -1;
  if (pronto)
    status = basico_test::RunChild(
        {Canalteste(), "--lado", "modulo", "--rede", rede, "--legado", "--arquivo", "--frames", "40"},
        {}, &saida);
  kill(driver.pid, SIGKILL);
  basico_test::Finish(driver);
  ASSERT_TRUE(pronto) << linha;
  EXPECT_EQ(morvo_test::ExitCode(status), 0) << saida;
  EXPECT_NE(saida.find("ok 40"), std::string::npos) << saida;
}

using CloseTest = CanalTest;

TEST_F(CloseTest, JoinableThreadsHaveEndedWhenTheLinkIsClosed) {
  // Odd rounds: the queue reader is blocked in its read. Even rounds: its queue name is taken,
  // so it keeps re-creating the queue.
  for (int rodada = 0; rodada < 100; ++rodada) {
    SCOPED_TRACE(rodada);
    const int rede = 500 + rodada;
    const std::string rx = NomeFila("RX", rede);
    QD_i_MSGQUEUE *ocupada = nullptr;
    if (rodada % 2 == 0) {
      ASSERT_EQ(QD_MsgQueueCreate(&ocupada, rx.c_str(), QD_MSGQUEUE_CHUNK), 0);
    }
    const int threads = Threads();
    ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(static_cast<int16_t>(rede), kModulo, 0), 0);
    if (rodada % 2 == 1) {
      QD_i_MSGQUEUE *w = AbreQuandoExistir(rx, QD_MSGQUEUE_CHUNK);  // the reader is up
      ASSERT_NE(w, nullptr);
      QD_MsgQueueClose(&w);
    }
    ASSERT_GE(FinalizaComunicacaoModulo(static_cast<int16_t>(rede)), 0);
    EXPECT_EQ(Threads(), threads);
    if (ocupada != nullptr) QD_MsgQueueClose(&ocupada);
    // The reader let its queue go: the name can be created again.
    QD_i_MSGQUEUE *de_novo = nullptr;
    EXPECT_EQ(QD_MsgQueueCreate(&de_novo, rx.c_str(), QD_MSGQUEUE_CHUNK), 0);
    QD_MsgQueueClose(&de_novo);
  }
}

}  // namespace
