// Writers that share their syncs: no writer returns before a sync that began after its record
// was appended has finished, syncs never overlap, concurrent writers pay about one sync, a
// failed sync is reported to every writer it covered, and a sync on the spot lets go the
// writers it covered while the leader's sync is still held. Each case runs with a sync thread
// and with writers that lead.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grupo_sincronia.h"

namespace {

constexpr int kEsperaMs = 20000;  // bound of a wait for another thread's progress

// The file's owner: appends under its lock, counts its syncs, may hold the first one until
// the test lets it go and fail those whose numbers are listed.
struct Dono {
  std::mutex trava;
  std::atomic<int> iniciadas{0};
  std::atomic<int> terminadas{0};
  std::atomic<int> em_curso{0};
  std::atomic<int> sobrepostas{0};
  bool lenta = false;  // each sync lasts 1 ms
  bool reter = false;  // the first sync waits for Solta
  std::vector<int> falham;
  std::mutex mutex;
  std::condition_variable mudou;
  bool retida = false;
  bool solta = false;
  std::vector<std::pair<int, uint64_t>> relatos;  // (status, records) of each failure report
};

int SincronizaDono(void *contexto) {
  Dono &d = *static_cast<Dono *>(contexto);
  if (d.em_curso.fetch_add(1) != 0) d.sobrepostas.fetch_add(1);
  const int numero = d.iniciadas.fetch_add(1) + 1;
  if (d.lenta) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (d.reter && numero == 1) {
    std::unique_lock<std::mutex> trava(d.mutex);
    d.retida = true;
    d.mudou.notify_all();
    d.mudou.wait(trava, [&] { return d.solta; });
  }
  d.terminadas.fetch_add(1);
  d.em_curso.fetch_sub(1);
  for (int f : d.falham)
    if (f == numero) return EIO;
  return 0;
}

void RelataDono(void *contexto, int status, uint64_t registros) {
  Dono &d = *static_cast<Dono *>(contexto);
  std::lock_guard<std::mutex> trava(d.mutex);
  d.relatos.emplace_back(status, registros);
}

int IniciaThreadTeste(GRUPO_ROTINA_FN rotina, void *argumento) {
  std::thread(rotina, argumento).detach();
  return 1;
}

// The groups and their owners outlive their tests (a sync thread, once started, sleeps on its
// group for ever): kept here, they stay reachable until the process ends.
std::vector<std::pair<std::unique_ptr<Dono>, GRUPO_SINCRONIA *>> &g_mantidos =
    *new std::vector<std::pair<std::unique_ptr<Dono>, GRUPO_SINCRONIA *>>;

class GrupoSincroniaTest : public ::testing::TestWithParam<bool> {
 protected:
  GrupoSincroniaTest()
      : dono_(new Dono),
        grupo_(new GRUPO_SINCRONIA(SincronizaDono, RelataDono, dono_,
                                   GetParam() ? IniciaThreadTeste : nullptr)) {
    g_mantidos.emplace_back(std::unique_ptr<Dono>(dono_), grupo_);
  }
  void TearDown() override {
    Solta();
    for (auto &e : escritas_) e.wait();
  }
  uint64_t Anexa() {
    std::lock_guard<std::mutex> trava(dono_->trava);
    return GrupoSincroniaAnexa(grupo_);
  }
  // A writer on a thread of its own: its future holds what its wait returned.
  std::shared_future<int> Escreve() {
    GRUPO_SINCRONIA *g = grupo_;
    const uint64_t numero = Anexa();
    escritas_.push_back(
        std::async(std::launch::async, [g, numero] { return GrupoSincroniaAguarda(g, numero); })
            .share());
    return escritas_.back();
  }
  bool EsperaRetida() {
    std::unique_lock<std::mutex> trava(dono_->mutex);
    return dono_->mudou.wait_for(trava, std::chrono::milliseconds(kEsperaMs),
                                 [&] { return dono_->retida; });
  }
  void Solta() {
    std::lock_guard<std::mutex> trava(dono_->mutex);
    dono_->solta = true;
    dono_->mudou.notify_all();
  }
  static bool Voltou(const std::shared_future<int> &f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  Dono *dono_;
  GRUPO_SINCRONIA *grupo_;
  std::vector<std::shared_future<int>> escritas_;
};

INSTANTIATE_TEST_SUITE_P(Lideres, GrupoSincroniaTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? "ComThread" : "EscritoresLideram";
                         });

TEST_P(GrupoSincroniaTest, ConcurrentWritersShareSyncsAndNoneReturnsEarly) {
  constexpr int kThreads = 8;
  constexpr int kPorThread = 500;
  dono_->lenta = true;
  std::atomic<int> cedo{0};    // waits that returned before a sync begun after their append ended
  std::atomic<int> falhas{0};  // waits that did not return 0
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPorThread; ++i) {
        // Syncs run one at a time: the one numbered `antes` + 1 began after this append.
        const int antes = dono_->iniciadas.load();
        const uint64_t numero = Anexa();
        if (GrupoSincroniaAguarda(grupo_, numero) != 0) falhas.fetch_add(1);
        if (dono_->terminadas.load() < antes + 1) cedo.fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(cedo.load(), 0);
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(dono_->sobrepostas.load(), 0);
  // Writers shared syncs. How many each sync covers here depends on how the machine schedules
  // eight threads (a loaded two-core machine gave under four a sync): that the writers waiting
  // together pay one sync is shown, without scheduling, by the held-sync case below.
  EXPECT_LT(dono_->iniciadas.load(), kThreads * kPorThread);
  EXPECT_EQ(GrupoSincroniaAnexados(grupo_), static_cast<uint64_t>(kThreads * kPorThread));
  EXPECT_EQ(GrupoSincroniaPendente(grupo_), 0u);
  EXPECT_TRUE(dono_->relatos.empty());
}

// While the first sync is held, neither its writer nor those that append meanwhile return;
// once it ends, one more sync covers all of those.
TEST_P(GrupoSincroniaTest, HeldSyncHoldsItsWritersAndTheNextOnesShareOneSync) {
  dono_->reter = true;
  std::shared_future<int> primeiro = Escreve();
  ASSERT_TRUE(EsperaRetida());
  std::vector<std::shared_future<int>> outros;
  for (int i = 0; i < 7; ++i) outros.push_back(Escreve());
  EXPECT_FALSE(Voltou(primeiro));
  for (const auto &f : outros) EXPECT_FALSE(Voltou(f));
  EXPECT_EQ(dono_->iniciadas.load(), 1);
  Solta();
  EXPECT_EQ(primeiro.get(), 0);
  for (const auto &f : outros) EXPECT_EQ(f.get(), 0);
  EXPECT_EQ(dono_->iniciadas.load(), 2);
}

// The second sync covers three records and fails: each of their writers is told EIO, the
// report hook hears once of three records, and the writers of the syncs before and after it
// are told success.
TEST_P(GrupoSincroniaTest, FailedSyncIsReportedToEveryWriterItCovered) {
  dono_->reter = true;
  dono_->falham = {2};
  std::shared_future<int> primeiro = Escreve();
  ASSERT_TRUE(EsperaRetida());
  std::vector<std::shared_future<int>> outros;
  for (int i = 0; i < 3; ++i) outros.push_back(Escreve());
  Solta();
  EXPECT_EQ(primeiro.get(), 0);
  for (const auto &f : outros) EXPECT_EQ(f.get(), EIO);
  EXPECT_EQ(Escreve().get(), 0);
  EXPECT_EQ(dono_->iniciadas.load(), 3);
  std::lock_guard<std::mutex> trava(dono_->mutex);
  EXPECT_EQ(dono_->relatos, (std::vector<std::pair<int, uint64_t>>{{EIO, 3}}));
}

// The owner syncs on the spot (as before closing its file) while the leader's sync is held:
// the writers waiting are let go at once with that sync's status, and the held sync's own
// writer, once that sync ends well, is not told success for a record a failed sync covered.
TEST_P(GrupoSincroniaTest, SyncOnTheSpotLetsItsWritersGoWithItsStatus) {
  dono_->reter = true;
  std::shared_future<int> primeiro = Escreve();
  ASSERT_TRUE(EsperaRetida());
  std::shared_future<int> segundo = Escreve();
  uint64_t alvo;
  {
    std::lock_guard<std::mutex> trava(dono_->trava);
    alvo = GrupoSincroniaPendente(grupo_);
  }
  EXPECT_EQ(alvo, 2u);
  GrupoSincroniaCobre(grupo_, alvo, EIO);
  EXPECT_EQ(segundo.get(), EIO);
  EXPECT_EQ(GrupoSincroniaPendente(grupo_), 0u);
  Solta();
  EXPECT_EQ(primeiro.get(), EIO);
  EXPECT_EQ(Escreve().get(), 0);
  std::lock_guard<std::mutex> trava(dono_->mutex);
  EXPECT_EQ(dono_->relatos, (std::vector<std::pair<int, uint64_t>>{{EIO, 2}}));
}

// More failed syncs than the ring keeps: a writer whose failure left the ring is still told
// of a failure, never of success.
TEST_P(GrupoSincroniaTest, FailureOlderThanTheRingIsStillReported) {
  const uint64_t antigo = Anexa();
  GrupoSincroniaCobre(grupo_, antigo, EIO);
  for (int i = 0; i < GRUPO_SINCRONIA_FALHAS + 3; ++i) GrupoSincroniaCobre(grupo_, Anexa(), EIO);
  EXPECT_EQ(GrupoSincroniaAguarda(grupo_, antigo), EIO);
  EXPECT_EQ(GrupoSincroniaAguarda(grupo_, antigo + 1), EIO);
  EXPECT_EQ(GrupoSincroniaAguarda(grupo_, 0), 0);
}

// The owner's side of GrupoSincroniaArquivo: whether its lock is held, and what each sync saw.
struct DonoArquivo {
  bool travado = false;
  int chamadas = 0;
  bool sob_trava = false;
  int handle = -1;  // the descriptor the sync was given
  int status = 0;   // what the sync returns
};
DonoArquivo g_donoArquivo;

struct GuardaDonoArquivo {
  GuardaDonoArquivo() { g_donoArquivo.travado = true; }
  ~GuardaDonoArquivo() { g_donoArquivo.travado = false; }
  GuardaDonoArquivo(const GuardaDonoArquivo &) = delete;
};

int SincronizaArquivoDono(QD_FILE *arquivo) {
  ++g_donoArquivo.chamadas;
  g_donoArquivo.sob_trava = g_donoArquivo.travado;
  g_donoArquivo.handle = arquivo->handle;
  return g_donoArquivo.status;
}

TEST(GrupoSincroniaArquivoTest, SyncsACopyOutsideTheLockOrTheFileUnderItOrNothing) {
  const std::string caminho = ::testing::TempDir() + "grupo_sincronia_arquivo.dat";
  QD_FILE aberto;
  memset(&aberto, 0, sizeof aberto);
  ASSERT_EQ(QD_FileObjOpen(&aberto, caminho.c_str(),
                           QD_FILEMODE_READWRITE | QD_FILEMODE_CREATE_ALWAYS, nullptr),
            0);
  QD_FILE semDescritor;  // a copy of it cannot be had
  memset(&semDescritor, 0, sizeof semDescritor);
  semDescritor.handle = -7;
  struct Caso {
    const char *nome;
    QD_FILE *arquivo;
    bool aberto;
    int status;
    int chamadas;    // syncs expected
    bool sob_trava;  // the one sync ran under the owner's lock
    bool copia;      // on another descriptor than the file's
  } casos[] = {
      {"open file: its copy, outside the lock", &aberto, true, EIO, 1, false, true},
      {"no descriptor to spare: the file, under the lock", &semDescritor, true, EIO, 1, true,
       false},
      {"closed file: nothing to sync", &aberto, false, EIO, 0, false, false},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    g_donoArquivo = DonoArquivo{};
    g_donoArquivo.status = c.status;
    const bool aberta = c.aberto;
    const int rc = GrupoSincroniaArquivo([] { return GuardaDonoArquivo(); }, c.arquivo, &aberta,
                                         SincronizaArquivoDono);
    EXPECT_EQ(g_donoArquivo.chamadas, c.chamadas);
    EXPECT_EQ(rc, c.chamadas != 0 ? c.status : 0);
    EXPECT_FALSE(g_donoArquivo.travado);
    if (c.chamadas == 0) continue;
    EXPECT_EQ(g_donoArquivo.sob_trava, c.sob_trava);
    EXPECT_EQ(g_donoArquivo.handle != c.arquivo->handle, c.copia);
    if (c.copia) {  // the copy was closed after its sync
      EXPECT_EQ(fcntl(g_donoArquivo.handle, F_GETFD), -1);
    }
  }
  EXPECT_EQ(QD_FileObjClose(&aberto), 0);
  remove(caminho.c_str());
}

}  // namespace
