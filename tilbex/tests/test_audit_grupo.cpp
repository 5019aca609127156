// Tilbex's audit writers share their syncs: records stay whole and in order, no writer returns
// before a sync that began after its record was appended has finished, concurrent writers pay
// about one sync, a failed sync is reported once for each record it covered, and a change of
// file syncs the old one without touching the descriptor of a sync still running.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audit.h"
#include "morvo_test_time.h"
#include "qd_file.h"
#include "relato_test_util.h"

namespace {

using morvo_test::LocalEpoch;
using relato_test::Raiz;
using relato_test::RegistroLido;

constexpr int kTipo = 70;
constexpr int kEsperaMs = 20000;  // bound of a wait for another thread's progress

class AuditGrupoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizaAudit();
    DefineTextoIdentificacaoAudit(nullptr);
    relato_test::CriaDir(raiz / "config");
    relogio_.emplace(LocalEpoch(2026, 12, 31, 14, 5, 9));
  }
  void TearDown() override {
    FinalizaAudit();
    DefineSincronizaAuditTeste(nullptr);
    relogio_.reset();
  }
  std::vector<RegistroLido> Registros(const std::string &nome = "audit/12311405.000") {
    bool inteiro = false;
    std::vector<RegistroLido> r = relato_test::LeAudit(raiz / nome, &inteiro);
    EXPECT_TRUE(inteiro) << nome;
    return r;
  }
  // A record is in the file before its writer counts it, both under the audit mutex: taking
  // that mutex once it is seen makes sure the next sync's leader counts it too.
  bool EsperaRegistros(size_t quantidade, const std::string &nome = "audit/12311405.000") {
    const bool vistos = morvo_test::WaitUntil(
        [&] { return relato_test::LeAudit(raiz / nome).size() >= quantidade; }, kEsperaMs);
    char atual[512];
    ObtemArquivoAuditAtual(atual, sizeof atual);
    return vistos;
  }
  Raiz raiz;
  std::optional<morvo_test::FakeClock> relogio_;
};

ino_t Inode(QD_FILE *arquivo) {
  struct stat st;
  return fstat(arquivo->handle, &st) == 0 ? st.st_ino : 0;
}

// ---- A sync that lasts 1 ms, counted ---------------------------------------------------------

std::atomic<int> g_iniciadas{0};
std::atomic<int> g_terminadas{0};
std::atomic<int> g_em_curso{0};
std::atomic<int> g_sobrepostas{0};

int SincronizaLenta(QD_FILE *) {
  if (g_em_curso.fetch_add(1) != 0) g_sobrepostas.fetch_add(1);
  g_iniciadas.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_terminadas.fetch_add(1);
  g_em_curso.fetch_sub(1);
  return 0;
}

TEST_F(AuditGrupoTest, ConcurrentWritersShareSyncsAndKeepTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kPorThread = 1000;
  DefineSincronizaAuditTeste(SincronizaLenta);
  std::atomic<int> cedo{0};  // writes that returned before a sync begun after their call ended
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &cedo] {
      for (int i = 0; i < kPorThread; ++i) {
        char texto[32];
        snprintf(texto, sizeof texto, "t%d n%04d", t, i);
        // Syncs run one at a time: the one numbered `antes` + 1 began after this call did.
        const int antes = g_iniciadas.load();
        GravaRegistroAuditTexto(kTipo, texto);
        if (g_terminadas.load() < antes + 1) cedo.fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(cedo.load(), 0);
  EXPECT_EQ(g_sobrepostas.load(), 0);
  // Writers shared syncs. How many each sync covers here depends on how the machine schedules
  // eight threads: that the writers waiting together pay one sync is shown, without scheduling,
  // by the held-sync case below.
  EXPECT_LT(g_iniciadas.load(), kThreads * kPorThread);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), static_cast<size_t>(kThreads * kPorThread));
  std::vector<int> proximo(kThreads, 0);
  for (const RegistroLido &x : r) {
    int t = -1, n = -1;
    ASSERT_EQ(sscanf(x.payload.c_str(), "t%d n%d", &t, &n), 2) << x.payload;
    ASSERT_TRUE(t >= 0 && t < kThreads) << x.payload;
    EXPECT_EQ(n, proximo[t]) << x.payload;
    proximo[t] = n + 1;
  }
  EXPECT_EQ(proximo, std::vector<int>(kThreads, kPorThread));
}

// ---- A sync held by the test -----------------------------------------------------------------

// The first sync waits inside the seam until the test lets it go; the syncs whose numbers are
// in `falham` fail with EIO. Each call keeps the inode of the file it was given, and the held
// one also the inode of its descriptor when let go.
struct Retencao {
  std::mutex mutex;
  std::condition_variable mudou;
  bool retida = false;
  bool solta = false;
  std::vector<int> falham;
  std::vector<ino_t> inodes;
  ino_t inode_ao_soltar = 0;
};
Retencao *g_retencao = nullptr;

int SincronizaRetida(QD_FILE *arquivo) {
  Retencao &r = *g_retencao;
  std::unique_lock<std::mutex> trava(r.mutex);
  r.inodes.push_back(Inode(arquivo));
  const int numero = static_cast<int>(r.inodes.size());
  if (numero == 1) {
    r.retida = true;
    r.mudou.notify_all();
    r.mudou.wait(trava, [&] { return r.solta; });
    r.inode_ao_soltar = Inode(arquivo);
    r.retida = false;
  }
  for (int f : r.falham)
    if (f == numero) return EIO;
  return 0;
}

class AuditRetidoTest : public AuditGrupoTest {
 protected:
  void SetUp() override {
    AuditGrupoTest::SetUp();
    g_retencao = &retencao_;
    DefineSincronizaAuditTeste(SincronizaRetida);
  }
  void TearDown() override {
    Solta();
    for (auto &e : escritas_) e.wait();
    AuditGrupoTest::TearDown();
    g_retencao = nullptr;
  }
  // A writer on a thread of its own; its future is ready once the write returned.
  std::shared_future<void> Escreve(const std::string &texto) {
    escritas_.push_back(
        std::async(std::launch::async, [texto] { GravaRegistroAuditTexto(kTipo, texto.c_str()); })
            .share());
    return escritas_.back();
  }
  bool EsperaRetida() {
    std::unique_lock<std::mutex> trava(retencao_.mutex);
    return retencao_.mudou.wait_for(trava, std::chrono::milliseconds(kEsperaMs),
                                    [&] { return retencao_.retida; });
  }
  void Solta() {
    std::lock_guard<std::mutex> trava(retencao_.mutex);
    retencao_.solta = true;
    retencao_.mudou.notify_all();
  }
  size_t Sincronizacoes() {
    std::lock_guard<std::mutex> trava(retencao_.mutex);
    return retencao_.inodes.size();
  }
  static bool Voltou(const std::shared_future<void> &f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  Retencao retencao_;
  std::vector<std::shared_future<void>> escritas_;
};

// While the first writer's sync is held, neither it nor the writers that append meanwhile
// return; once it ends, one more sync covers all of those.
TEST_F(AuditRetidoTest, HeldSyncHoldsItsWritersAndTheNextOnesShareOneSync) {
  std::shared_future<void> primeiro = Escreve("primeiro");
  ASSERT_TRUE(EsperaRetida());
  std::vector<std::shared_future<void>> outros;
  for (int i = 0; i < 7; ++i) outros.push_back(Escreve("outro " + std::to_string(i)));
  ASSERT_TRUE(EsperaRegistros(8));
  EXPECT_FALSE(Voltou(primeiro));
  for (const auto &f : outros) EXPECT_FALSE(Voltou(f));
  EXPECT_EQ(Sincronizacoes(), 1u);
  Solta();
  primeiro.wait();
  for (const auto &f : outros) f.wait();
  EXPECT_EQ(Sincronizacoes(), 2u);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].payload, "primeiro");
}

// The second sync covers three records and fails: three console lines, and none for the
// records of the syncs that succeeded before and after it.
TEST_F(AuditRetidoTest, FailedSyncIsReportedOnceForEachRecordItCovered) {
  retencao_.falham = {2};
  testing::internal::CaptureStdout();
  std::shared_future<void> primeiro = Escreve("primeiro");
  ASSERT_TRUE(EsperaRetida());
  std::vector<std::shared_future<void>> outros;
  for (int i = 0; i < 3; ++i) outros.push_back(Escreve("outro " + std::to_string(i)));
  ASSERT_TRUE(EsperaRegistros(4));
  Solta();
  primeiro.wait();
  for (const auto &f : outros) f.wait();
  GravaRegistroAuditTexto(kTipo, "depois");
  const std::string saida = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Sincronizacoes(), 3u);
  EXPECT_EQ(saida, "Erro na Gravacao do Arquivo AUDIT\n"
                   "Erro na Gravacao do Arquivo AUDIT\n"
                   "Erro na Gravacao do Arquivo AUDIT\n");
  EXPECT_EQ(Registros().size(), 5u);
}

// At the change of date the old file is synced before it is closed, which lets its waiting
// writers go, the held sync's own among them; the held sync keeps a descriptor of the old file
// although the new one may have taken the old descriptor's number, and the new file's record
// waits for a sync of its own.
TEST_F(AuditRetidoTest, DateChangeSyncsTheOldFileAndSparesTheRunningSync) {
  relogio_->Set(LocalEpoch(2026, 12, 31, 23, 59, 50));
  const std::string velho = "audit/12312359.000";
  std::shared_future<void> a = Escreve("a");
  ASSERT_TRUE(EsperaRetida());
  std::shared_future<void> b = Escreve("b");
  ASSERT_TRUE(EsperaRegistros(2, velho));
  struct stat st;
  ASSERT_EQ(stat((raiz / velho).c_str(), &st), 0);
  const ino_t inode_velho = st.st_ino;

  relogio_->Set(LocalEpoch(2027, 1, 1, 0, 0, 5));
  std::shared_future<void> c = Escreve("c");
  EXPECT_EQ(b.wait_for(std::chrono::milliseconds(kEsperaMs)), std::future_status::ready);
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(kEsperaMs)), std::future_status::ready);
  ASSERT_TRUE(EsperaRegistros(1, "audit/01010000.000"));
  EXPECT_FALSE(Voltou(c));
  Solta();
  a.wait();
  c.wait();

  ASSERT_EQ(stat((raiz / "audit/01010000.000").c_str(), &st), 0);
  const ino_t inode_novo = st.st_ino;
  EXPECT_EQ(retencao_.inodes, (std::vector<ino_t>{inode_velho, inode_velho, inode_novo}));
  EXPECT_EQ(retencao_.inode_ao_soltar, inode_velho);
  EXPECT_EQ(Registros(velho).size(), 2u);
  EXPECT_EQ(Registros("audit/01010000.000").size(), 1u);
}

}  // namespace
