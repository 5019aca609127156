// Tilbex's queue layer: the wire layout seen by a raw reader, the join and its failures, writers
// on many threads, and the exchange with a module process using the module-side queues.
#include "fila.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morvo_test_time.h"
#include "plat_mailslot.h"
#include "vigia_processos.h"

namespace {

// A message whose bytes tell its sender and sequence: never 0xFF, so never a fragment mark.
std::vector<unsigned char> Mensagem(size_t tamanho, unsigned semente) {
  std::vector<unsigned char> m(tamanho);
  for (size_t i = 0; i < tamanho; ++i) m[i] = static_cast<unsigned char>((i * 7 + semente * 13) % 251);
  return m;
}

class Fila : public ::testing::Test {
 protected:
  void SetUp() override {
    char raiz[] = "/tmp/tilbex_fila_XXXXXX";
    ASSERT_NE(mkdtemp(raiz), nullptr);
    root_ = raiz;
    ipc_ = root_ + "/ipc";
    ASSERT_EQ(mkdir(ipc_.c_str(), 0700), 0);
    setenv("MORVO_DIR", root_.c_str(), 1);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Every datagram of a raw mailslot reader, waiting up to 2 s for the first.
  static std::vector<std::vector<unsigned char>> Pecas(PLAT_MAILSLOT* bruto, size_t quantas) {
    std::vector<std::vector<unsigned char>> pecas;
    while (pecas.size() < quantas) {
      if (PLAT_MailslotWait(bruto, nullptr, 2000) != 0) break;
      std::vector<unsigned char> p(PLAT_MAILSLOT_MSG_MAX);
      size_t n = 0;
      if (PLAT_MailslotReceive(bruto, p.data(), p.size(), &n) != 0) break;
      p.resize(n);
      pecas.push_back(std::move(p));
    }
    return pecas;
  }
  std::string root_;
  std::string ipc_;
};

TEST_F(Fila, OpenBeforeCreateFails) {
  HQUEUE f = reinterpret_cast<HQUEUE>(1);
  uint32_t dono = 9;
  EXPECT_EQ(DosOpenQueue(&dono, &f, "\\queues\\pdvwr.7d"), 1);
  EXPECT_EQ(f, nullptr);
  HQUEUE leitor = nullptr;
  ASSERT_EQ(DosCreateQueue(&leitor, 0, "\\queues\\pdvwr.7d"), 0);
  HQUEUE segundo = nullptr;
  EXPECT_EQ(DosCreateQueue(&segundo, 0, "\\QUEUES\\PDVWR.7D"), 1);  // one reader per name
  EXPECT_EQ(DosOpenQueue(&dono, &f, "\\queues\\pdvwr.7d"), 0);
  EXPECT_EQ(dono, 0u);
  EXPECT_EQ(DosCloseQueue(f), 0);
  EXPECT_EQ(DosCloseQueue(leitor), 0);
  EXPECT_EQ(DosCloseQueue(nullptr), 1);
}

TEST_F(Fila, RawReaderSeesTheLegacyPieces) {
  PLAT_MAILSLOT* bruto = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&bruto, "\\\\.\\mailslot\\Morvo\\queues\\bruto"), 0);
  HQUEUE f = nullptr;
  ASSERT_EQ(DosOpenQueue(nullptr, &f, "\\queues\\bruto"), 0);
  struct Case {
    size_t tamanho;
    std::vector<size_t> pecas;
  } cases[] = {
      {1, {1}},
      {16384, {16384}},
      {16385, {16384, 3}},
      {16384 + 16382, {16384, 16384}},
      {40000, {16384, 16384, 7236}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> m = Mensagem(c.tamanho, 3);
    ASSERT_EQ(DosWriteQueue(f, 0, static_cast<uint32_t>(m.size()), m.data(), 0), 0);
    auto pecas = Pecas(bruto, c.pecas.size());
    ASSERT_EQ(pecas.size(), c.pecas.size()) << c.tamanho;
    // Rebuild by the layout: bytes 2 on of every piece after the first two message bytes,
    // which travel at the start of the last piece; the others begin 0xFF 0xFF.
    std::vector<unsigned char> junta;
    for (size_t i = 0; i < pecas.size(); ++i) {
      EXPECT_EQ(pecas[i].size(), c.pecas[i]) << c.tamanho << " piece " << i;
      if (pecas.size() > 1 && i + 1 < pecas.size()) {
        EXPECT_EQ(pecas[i][0], 0xFF);
        EXPECT_EQ(pecas[i][1], 0xFF);
      }
    }
    if (pecas.size() == 1) {
      junta = pecas[0];
    } else {
      junta.assign(pecas.back().begin(), pecas.back().begin() + 2);
      for (const auto& p : pecas) junta.insert(junta.end(), p.begin() + 2, p.end());
    }
    EXPECT_TRUE(junta == m) << c.tamanho;
  }
  EXPECT_EQ(DosCloseQueue(f), 0);
  PLAT_MailslotClose(bruto);
}

TEST_F(Fila, ReadJoinsAndRefusesBrokenFragments) {
  HQUEUE leitor = nullptr;
  ASSERT_EQ(DosCreateQueue(&leitor, 0, "\\queues\\pdvrd.7d"), 0);
  PLAT_MAILSLOT* bruto = nullptr;
  ASSERT_EQ(PLAT_MailslotOpen(&bruto, "\\\\.\\mailslot\\Morvo\\queues\\pdvrd.7d"), 0);
  // A fragment followed by a 1-byte piece: 1, length 0, no block.
  const unsigned char frag[] = {0xFF, 0xFF, 'a', 'b', 'c'};
  ASSERT_EQ(PLAT_MailslotSend(bruto, frag, sizeof frag), 0);
  ASSERT_EQ(PLAT_MailslotSend(bruto, "x", 1), 0);
  uint32_t n = 77;
  void* m = reinterpret_cast<void*>(1);
  EXPECT_EQ(DosReadQueue(leitor, nullptr, &n, &m, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m, nullptr);
  // The queue goes on with the next message; a hand-made split joins.
  const unsigned char fim[] = {'P', 'Q', 'd'};
  ASSERT_EQ(PLAT_MailslotSend(bruto, frag, sizeof frag), 0);
  ASSERT_EQ(PLAT_MailslotSend(bruto, fim, sizeof fim), 0);
  ASSERT_EQ(DosReadQueue(leitor, nullptr, &n, &m, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(memcmp(m, "PQabcd", 6), 0);
  EXPECT_EQ(DosFreeMem(m), 0);
  // An empty message is a message.
  ASSERT_EQ(PLAT_MailslotSend(bruto, "", 0), 0);
  ASSERT_EQ(DosReadQueue(leitor, nullptr, &n, &m, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(m, nullptr);
  DosFreeMem(m);
  PLAT_MailslotClose(bruto);
  EXPECT_EQ(DosCloseQueue(leitor), 0);
}

TEST_F(Fila, WriteFailuresAreReportedOnTheConsole) {
  HQUEUE leitor = nullptr;
  ASSERT_EQ(DosCreateQueue(&leitor, 0, "\\queues\\morvord.1"), 0);
  HQUEUE f = nullptr;
  ASSERT_EQ(DosOpenQueue(nullptr, &f, "\\queues\\morvord.1"), 0);
  // A message that begins 0xFF 0xFF would be taken for a fragment: refused, nothing sent.
  std::vector<unsigned char> ruim = {0xFF, 0xFF, 1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(DosWriteQueue(f, 0, 4, ruim.data(), 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WriteFile = 22, nEscritos = 0\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(DosWriteQueue(leitor, 0, 1, "x", 0), 1);  // a reading handle does not write
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WriteFile = 9, nEscritos = 0\n");
  // The reader is gone: the first piece fails and its kind is named.
  EXPECT_EQ(DosCloseQueue(leitor), 0);
  std::vector<unsigned char> longa = Mensagem(20000, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DosWriteQueue(f, 0, static_cast<uint32_t>(longa.size()), longa.data(), 0), 1);
  std::string texto = testing::internal::GetCapturedStdout();
  EXPECT_EQ(texto.rfind("WriteFile(Fracionado) = ", 0), 0u) << texto;
  EXPECT_NE(texto.find(", nEscritos = 0"), std::string::npos) << texto;
  testing::internal::CaptureStdout();
  EXPECT_EQ(DosWriteQueue(f, 0, 3, "abc", 0), 1);
  texto = testing::internal::GetCapturedStdout();
  EXPECT_EQ(texto.rfind("WriteFile = ", 0), 0u) << texto;
  EXPECT_EQ(DosCloseQueue(f), 0);
}

TEST_F(Fila, ManyWritersNeverInterleaveFragments) {
  HQUEUE leitor = nullptr;
  ASSERT_EQ(DosCreateQueue(&leitor, 0, "\\queues\\pdvwr.1"), 0);
  constexpr int kThreads = 8;
  constexpr int kCada = 6;
  std::vector<std::thread> threads;
  std::vector<int> falhas(kThreads, 0);
  HQUEUE compartilhada = nullptr;  // half the threads share a handle, half open their own
  ASSERT_EQ(DosOpenQueue(nullptr, &compartilhada, "\\queues\\pdvwr.1"), 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HQUEUE f = compartilhada;
      if (t % 2 == 1 && DosOpenQueue(nullptr, &f, "\\QUEUES\\pdvwr.1") != 0) {
        ++falhas[t];
        return;
      }
      for (int i = 0; i < kCada; ++i) {
        std::vector<unsigned char> m = Mensagem(40000, t * 100 + i);
        m[0] = static_cast<unsigned char>(t);
        m[1] = static_cast<unsigned char>(i);
        if (DosWriteQueue(f, 0, 40000, m.data(), 0) != 0) ++falhas[t];
      }
      if (f != compartilhada) DosCloseQueue(f);
    });
  }
  std::vector<int> vistos(kThreads, 0);
  for (int k = 0; k < kThreads * kCada; ++k) {
    uint32_t n = 0;
    void* m = nullptr;
    if (DosReadQueue(leitor, nullptr, &n, &m, 0, 0, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "read " << k << " failed";
      break;
    }
    const unsigned char* b = static_cast<const unsigned char*>(m);
    int t = n == 40000 ? b[0] : kThreads;
    int i = n == 40000 ? b[1] : 0;
    if (t >= kThreads) {
      ADD_FAILURE() << "message " << k << " is no whole message: " << n << " bytes";
      DosFreeMem(m);
      break;
    }
    std::vector<unsigned char> esperado = Mensagem(40000, t * 100 + i);
    esperado[0] = static_cast<unsigned char>(t);
    esperado[1] = static_cast<unsigned char>(i);
    EXPECT_EQ(memcmp(b, esperado.data(), 40000), 0) << "thread " << t << " message " << i;
    EXPECT_EQ(i, vistos[t]) << "messages of one writer arrive in order";
    ++vistos[t];
    DosFreeMem(m);
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(falhas[t], 0);
  DosCloseQueue(compartilhada);
  DosCloseQueue(leitor);
}

TEST_F(Fila, ExchangeWithModuleProcess) {
  HQUEUE respostas = nullptr;
  ASSERT_EQ(DosCreateQueue(&respostas, 0, "\\queues\\pdvrd.7d"), 0);
  pid_t pid = fork();
  if (pid == 0) {
    execl(MORVO_TEST_BIN_DIR "/prog_fila_modulo", "prog_fila_modulo", "7d", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The module creates its request queue when it starts: retry every 200 ms, as the link does.
  HQUEUE pedidos = nullptr;
  for (int i = 0; i < 50 && DosOpenQueue(nullptr, &pedidos, "\\queues\\pdvwr.7d") != 0; ++i) {
    DosSleep(200);
  }
  ASSERT_NE(pedidos, nullptr);
  unsigned semente = 1;
  for (size_t tamanho : {1u, 16384u, 16385u, 40000u, 16385u, 1u}) {
    std::vector<unsigned char> m = Mensagem(tamanho, semente++);
    m[0] = 'M';
    ASSERT_EQ(DosWriteQueue(pedidos, 0, static_cast<uint32_t>(m.size()), m.data(), 0), 0);
    uint32_t n = 0;
    void* volta = nullptr;
    ASSERT_EQ(DosReadQueue(respostas, nullptr, &n, &volta, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(n, tamanho);
    EXPECT_EQ(memcmp(volta, m.data(), tamanho), 0) << tamanho;
    DosFreeMem(volta);
  }
  ASSERT_EQ(DosWriteQueue(pedidos, 0, 3, "FIM", 0), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  DosCloseQueue(pedidos);
  DosCloseQueue(respostas);
}

// A module process of the tests (prog_fila_modulo on the network in base 36) with its request
// queue opened for writing, retried every 200 ms as the link does.
struct ModuloFilho {
  pid_t pid = -1;
  HQUEUE pedidos = nullptr;
  explicit ModuloFilho(const std::string& base36) {
    pid = fork();
    if (pid == 0) {
      execl(MORVO_TEST_BIN_DIR "/prog_fila_modulo", "prog_fila_modulo", base36.c_str(), nullptr);
      _exit(127);
    }
    const std::string nome = "\\queues\\pdvwr." + base36;
    for (int i = 0; i < 100 && pid > 0 && DosOpenQueue(nullptr, &pedidos, nome.c_str()) != 0; ++i)
      DosSleep(200);
  }
  ~ModuloFilho() {
    Mata();
    DosCloseQueue(pedidos);
  }
  void Mata() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

std::mutex g_fins_mutex;
// A reader's wait that ends early: a ring from another thread ends a wait without limit, a ring
// made while nobody waits is kept for the next wait and ends that one only, a message that is
// there is read, and a wait whose time passed reads nothing. A writer's handle has no wake-up.
TEST_F(Fila, TheReadersWaitEndsAtARingOrItsTime) {
  HQUEUE leitor = nullptr, escritor = nullptr;
  ASSERT_EQ(DosCreateQueue(&leitor, 0, "\\queues\\pdvrd.7d"), 0);
  ASSERT_EQ(DosOpenQueue(nullptr, &escritor, "\\queues\\pdvrd.7d"), 0);
  uint32_t n = 7;
  void *bloco = reinterpret_cast<void *>(1);

  std::atomic<bool> esperando{false};
  std::thread acorda([&] {
    morvo_test::WaitUntil([&] { return esperando.load(); }, 10000);
    EXPECT_EQ(AcordaQueue(leitor), 0);
  });
  esperando.store(true);
  EXPECT_EQ(DosReadQueueAte(leitor, -1, &n, &bloco), EINTR);
  acorda.join();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bloco, nullptr);

  ASSERT_EQ(AcordaQueue(leitor), 0);
  ASSERT_EQ(AcordaQueue(leitor), 0);
  EXPECT_EQ(DosReadQueueAte(leitor, -1, &n, &bloco), EINTR);
  EXPECT_EQ(DosReadQueueAte(leitor, 0, &n, &bloco), ETIMEDOUT);

  std::vector<unsigned char> m = Mensagem(40000, 5);
  ASSERT_EQ(DosWriteQueue(escritor, 0, static_cast<uint32_t>(m.size()), m.data(), 0), 0);
  ASSERT_EQ(DosReadQueueAte(leitor, 10000, &n, &bloco), 0);
  EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(bloco),
                                       static_cast<unsigned char *>(bloco) + n),
            m);
  DosFreeMem(bloco);
  EXPECT_EQ(DosReadQueueAte(leitor, 0, &n, &bloco), ETIMEDOUT);

  EXPECT_EQ(AcordaQueue(escritor), 1);
  EXPECT_EQ(DosReadQueueAte(escritor, 0, &n, &bloco), 1);
  DosCloseQueue(escritor);
  DosCloseQueue(leitor);
}

std::vector<std::pair<int32_t, uint64_t>> g_fins;
void AnotaFim(int32_t chave, uint64_t marca) {
  std::lock_guard<std::mutex> trava(g_fins_mutex);
  g_fins.emplace_back(chave, marca);
}

// The end of a queue's reader is told when it happens, once, with the watch's key and mark; a
// watch ended before its process is told nothing, and a reader that has ended gives no watch.
TEST_F(Fila, TheEndOfTheReaderIsToldWhenItHappens) {
  HQUEUE respostas_a = nullptr, respostas_b = nullptr;
  ASSERT_EQ(DosCreateQueue(&respostas_a, 0, "\\queues\\pdvrd.7d"), 0);
  ASSERT_EQ(DosCreateQueue(&respostas_b, 0, "\\queues\\pdvrd.7e"), 0);
  ModuloFilho a("7d"), b("7e");
  ASSERT_NE(a.pedidos, nullptr);
  ASSERT_NE(b.pedidos, nullptr);
  int fim_a = -1, fim_b = -1;
  ASSERT_EQ(DescritorFimLeitorFila(a.pedidos, &fim_a), 0);
  ASSERT_EQ(DescritorFimLeitorFila(b.pedidos, &fim_b), 0);
  ASSERT_EQ(VigiaFimProcesso(fim_a, 1, 11, AnotaFim), 0);
  ASSERT_EQ(VigiaFimProcesso(fim_b, 2, 22, AnotaFim), 0);
  EncerraVigiaProcesso(1);
  a.Mata();
  b.Mata();
  ASSERT_TRUE(morvo_test::WaitUntil(
      [] {
        std::lock_guard<std::mutex> trava(g_fins_mutex);
        return !g_fins.empty();
      },
      10000));
  {
    std::lock_guard<std::mutex> trava(g_fins_mutex);
    EXPECT_EQ(g_fins, (std::vector<std::pair<int32_t, uint64_t>>{{2, 22}}));
  }
  int fim = -1;
  EXPECT_EQ(DescritorFimLeitorFila(a.pedidos, &fim), ESRCH);
  EXPECT_EQ(fim, -1);
  DosCloseQueue(respostas_a);
  DosCloseQueue(respostas_b);
}

// A write that must not wait, to a module whose process is stopped: once its queue is full the
// write says EAGAIN at once, with nothing written; the handle's waiting writes still wait for
// room (the short time-out was that one send's); and once the module goes on, it gets every
// message written, once, in order.
TEST_F(Fila, AWriteThatMustNotWaitSaysNoRoomAndTheWaitingOnesStillWait) {
  HQUEUE respostas = nullptr;
  ASSERT_EQ(DosCreateQueue(&respostas, 0, "\\queues\\pdvrd.7d"), 0);
  ModuloFilho modulo("7d");
  ASSERT_NE(modulo.pedidos, nullptr);
  ASSERT_EQ(kill(modulo.pid, SIGSTOP), 0);
  int st = 0;
  ASSERT_EQ(waitpid(modulo.pid, &st, WUNTRACED), modulo.pid);
  ASSERT_TRUE(WIFSTOPPED(st));

  std::vector<unsigned char> m = Mensagem(100, 9);
  m[0] = 'S';
  int escritas = 0;
  int rc = 0;
  while (escritas < 1000 &&
         (rc = DosWriteQueueSemEspera(modulo.pedidos, static_cast<uint32_t>(m.size()), m.data())) == 0)
    ++escritas;
  ASSERT_EQ(rc, EAGAIN);
  ASSERT_GT(escritas, 0);

  std::vector<unsigned char> ultima = Mensagem(100, 10);
  ultima[0] = 'U';
  std::atomic<int> esperando{-1};
  std::thread escritor([&] {
    esperando.store(DosWriteQueue(modulo.pedidos, 0, static_cast<uint32_t>(ultima.size()),
                                  ultima.data(), 0));
  });
  // Still waiting while the module stands still (a handle left with the short time-out would
  // have failed it at once).
  EXPECT_FALSE(morvo_test::WaitUntil([&] { return esperando.load() != -1; }, 200));
  EXPECT_EQ(kill(modulo.pid, SIGCONT), 0);
  escritor.join();
  EXPECT_EQ(esperando.load(), 0);

  for (int i = 0; i <= escritas; ++i) {
    uint32_t n = 0;
    void *volta = nullptr;
    ASSERT_EQ(DosReadQueueAte(respostas, 10000, &n, &volta), 0) << i;
    const std::vector<unsigned char> &esperada = i < escritas ? m : ultima;
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(volta),
                                         static_cast<unsigned char *>(volta) + n),
              esperada)
        << i;
    DosFreeMem(volta);
  }
  uint32_t n = 0;
  void *mais = nullptr;
  ASSERT_EQ(DosWriteQueue(modulo.pedidos, 0, 3, "FIM", 0), 0);
  int status = 0;
  ASSERT_EQ(waitpid(modulo.pid, &status, 0), modulo.pid);
  modulo.pid = -1;
  EXPECT_EQ(DosReadQueueAte(respostas, 0, &n, &mais), ETIMEDOUT);
  DosCloseQueue(respostas);
}

}  // namespace
