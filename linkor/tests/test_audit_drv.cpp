// The driver's audit trail: file name, record layout and scrambling, the switch in audit.ini,
// the re-open after 300 s, the day change and a restart within the same minute.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audit_drv.h"
#include "audit_teste.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "qd_file.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace morvo_test;
using namespace audit_teste;

namespace {

class AuditDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(raiz_ / "config");
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    FakeClock::Set(LocalEpoch(2026, 12, 31, 14, 5, 7));
  }
  void TearDown() override {
    EncerraAuditDrv();
    chdir(anterior_);
    QD_InifileCacheClear();
  }
  void Switch(int ligado) {
    ASSERT_TRUE(WriteFile(raiz_ / "config/audit.ini",
                          "[ControleAuditLinkor]\r\n296=" + std::to_string(ligado) + "\r\n"));
    QD_InifileCacheClear();
  }
  ScratchRoot raiz_;
  FakeClock relogio_;
  char anterior_[4096] = "";
};

TEST_F(AuditDrv, RecordsOfAFile) {
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("abcde");
  const std::string longo(200, 'x');
  GravaAuditDrv(longo.c_str());
  const std::string mensagem = "0200" + std::string(30, '7');
  GravaAuditDrvDados('3', mensagem.data(), static_cast<uint32_t>(mensagem.size()));
  const auto r = LeRegistros(raiz_ / "audit/12311405.linkor.296");
  ASSERT_EQ(r.size(), 4u);
  for (const Registro &reg : r) EXPECT_EQ(reg.hora, "14:05:07");
  EXPECT_EQ(r[0].tipo, 0);
  EXPECT_EQ(r[0].tamanho, 49);
  EXPECT_EQ(r[0].corpo, std::string(16, '\0') + std::string("6.1.1.26", 8) + std::string(16, '\0'));
  EXPECT_EQ(r[1].tamanho, 49);
  EXPECT_EQ(r[1].corpo.substr(16, 16), std::string("abcde") + std::string(11, '\0'));
  EXPECT_EQ(r[2].tamanho, 201 + 33);
  EXPECT_EQ(r[2].corpo.substr(16, 201), longo + '\0');
  EXPECT_EQ(r[3].tipo, '3');
  EXPECT_EQ(r[3].corpo.substr(0, 16), Md5(mensagem));
  EXPECT_EQ(r[3].corpo.substr(16, 16), mensagem.substr(0, 16));
  // The counters: calls of the writer and calls under the lock, both 3 at the third record.
  EXPECT_EQ(r[3].corpo.substr(32), std::string("\3\0\0\0\3\0\0\0", 8));
}

TEST_F(AuditDrv, RestartInTheSameMinuteKeepsTheFirstRun) {
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("primeira");
  EncerraAuditDrv();
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("segunda");
  const auto r = LeRegistros(raiz_ / "audit/12311405.linkor.296");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].corpo.substr(16, 9), std::string("primeira", 9));
  EXPECT_EQ(r[2].corpo.substr(16, 8), std::string("6.1.1.26"));
  EXPECT_EQ(r[3].corpo.substr(16, 8), std::string("segunda", 8));
}

TEST_F(AuditDrv, SwitchedOffThenOnAfter300Seconds) {
  Switch(0);
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("nada");
  EXPECT_TRUE(List(raiz_ / "audit").empty());
  Switch(1);
  FakeClock::Advance(299);
  GravaAuditDrv("ainda nada");
  EXPECT_TRUE(List(raiz_ / "audit").empty());
  FakeClock::Advance(2);
  GravaAuditDrv("agora");
  const auto r = LeRegistros(raiz_ / "audit/12311410.linkor.296");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].corpo.substr(16, 5), "agora");
}

TEST_F(AuditDrv, MidnightOpensANewFile) {
  FakeClock::Set(LocalEpoch(2026, 12, 31, 23, 59, 50));
  AbreAuditDrv(296, "6.1.1.26");
  GravaAuditDrv("antes");
  FakeClock::Advance(20);
  GravaAuditDrv("depois");
  ASSERT_EQ(LeRegistros(raiz_ / "audit/12312359.linkor.296").size(), 2u);
  const auto r = LeRegistros(raiz_ / "audit/01010000.linkor.296");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].hora, "00:00:10");
  EXPECT_EQ(r[1].corpo.substr(16, 6), "depois");
}

// ---- Shared syncs: a sync of 1 ms, counted -----------------------------------------------------

std::atomic<int> g_iniciadas{0};
std::atomic<int> g_terminadas{0};
std::atomic<int> g_emCurso{0};
std::atomic<int> g_sobrepostas{0};

QD_STATUS SincronizaLenta(QD_FILE *) {
  if (g_emCurso.fetch_add(1) != 0) g_sobrepostas.fetch_add(1);
  g_iniciadas.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_terminadas.fetch_add(1);
  g_emCurso.fetch_sub(1);
  return 0;
}

TEST_F(AuditDrv, ConcurrentWritersShareSyncsAndKeepTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kPorThread = 500;
  g_iniciadas = g_terminadas = g_emCurso = g_sobrepostas = 0;
  AbreAuditDrv(296, "6.1.1.26");
  const AUDIT_DRV_SINCRONIZA_FN anterior = DefineSincronizaAuditDrv(SincronizaLenta);
  std::atomic<int> cedo{0};  // writes that returned before a sync begun after their call ended
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &cedo] {
      for (int i = 0; i < kPorThread; ++i) {
        char texto[32];
        snprintf(texto, sizeof texto, "t%d n%04d", t, i);
        // Syncs run one at a time: the one numbered `antes` + 1 began after this call did.
        const int antes = g_iniciadas.load();
        // Host messages (type '3') go through the same writer as the texts.
        if (i % 2 == 0)
          GravaAuditDrv(texto);
        else
          GravaAuditDrvDados('3', texto, static_cast<uint32_t>(strlen(texto)));
        if (g_terminadas.load() < antes + 1) cedo.fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  DefineSincronizaAuditDrv(anterior);

  EXPECT_EQ(cedo.load(), 0);
  EXPECT_EQ(g_sobrepostas.load(), 0);
  // Writers shared syncs. How many each sync covers here depends on how the machine schedules
  // eight threads: that records waiting together pay one sync is shown, without scheduling, by
  // the unwaited-records case below.
  EXPECT_LT(g_iniciadas.load(), kThreads * kPorThread);
  const auto r = LeRegistros(raiz_ / "audit/12311405.linkor.296");
  ASSERT_EQ(r.size(), static_cast<size_t>(kThreads * kPorThread + 1));
  EXPECT_EQ(r[0].corpo.substr(16, 8), "6.1.1.26");
  std::vector<int> proximo(kThreads, 0);
  for (size_t k = 1; k < r.size(); ++k) {
    int t = -1, n = -1;
    const std::string texto = r[k].corpo.substr(16, 16);
    ASSERT_EQ(sscanf(texto.c_str(), "t%d n%d", &t, &n), 2) << texto;
    ASSERT_TRUE(t >= 0 && t < kThreads) << texto;
    EXPECT_EQ(r[k].tipo, n % 2 == 0 ? 0 : '3') << texto;
    EXPECT_EQ(n, proximo[t]) << texto;
    proximo[t] = n + 1;
  }
  EXPECT_EQ(proximo, std::vector<int>(kThreads, kPorThread));
}

// A receive thread reads a run of frames while their records wait; a sender that holds its
// bytes takes them, frames its own, and its one wait is one sync that covers them all. A frame
// sent by a thread that does not hold its bytes never leaves before its record.
TEST_F(AuditDrv, RecordsLeftUnwaitedShareTheOneSyncTheirTakerWaitsFor) {
  g_iniciadas = g_terminadas = g_emCurso = g_sobrepostas = 0;
  AbreAuditDrv(296, "6.1.1.26");
  const AUDIT_DRV_SINCRONIZA_FN anterior = DefineSincronizaAuditDrv(SincronizaLenta);
  uint64_t numeros[6] = {};
  int syncsAoLer = -1;
  std::atomic<bool> tomado{false};
  std::thread leitor([&] {
    AdiaSincroniaAuditDrv(1);
    for (int i = 0; i < 6; ++i) {
      const char quadro[] = "4 recebido";
      GravaAuditDrvDados('4', quadro, sizeof quadro);
      numeros[i] = UltimoRegistroAuditDrv();
    }
    syncsAoLer = g_iniciadas.load();
    while (!tomado.load()) std::this_thread::yield();
    AdiaSincroniaAuditDrv(0);
  });
  while (numeros[5] == 0 || syncsAoLer < 0) std::this_thread::yield();
  // The sender: the frames' wait joins its own, made once before its bytes leave.
  AdiaSincroniaAuditDrv(AUDIT_DRV_ADIA_ENVIOS);
  AguardaRegistroAuditDrv(numeros[5]);
  const uint8_t enviado[] = "3 enviado";
  AuditaMsgHost(enviado, sizeof enviado, 0, 1);
  const int antesDaEspera = g_iniciadas.load();
  AdiaSincroniaAuditDrv(0);
  const int depoisDaEspera = g_iniciadas.load();
  tomado = true;
  leitor.join();
  const int depoisDoLeitor = g_iniciadas.load();
  // On a thread that lets its records wait but writes its bytes itself, a frame sent out
  // still waits for its own record.
  int antesDoEnvio = 0, terminadasAoVoltar = 0;
  std::thread enviador([&] {
    AdiaSincroniaAuditDrv(1);
    antesDoEnvio = g_iniciadas.load();
    AuditaMsgHost(enviado, sizeof enviado, 0, 1);
    terminadasAoVoltar = g_terminadas.load();
    AdiaSincroniaAuditDrv(0);
  });
  enviador.join();
  DefineSincronizaAuditDrv(anterior);

  for (int i = 1; i < 6; ++i) EXPECT_EQ(numeros[i], numeros[i - 1] + 1);
  EXPECT_EQ(syncsAoLer, 0);  // six records read, none waited for
  EXPECT_EQ(antesDaEspera, 0);
  EXPECT_EQ(depoisDaEspera, 1);  // one sync for the seven
  EXPECT_EQ(depoisDoLeitor, 1);
  EXPECT_GE(terminadasAoVoltar, antesDoEnvio + 1);
  EXPECT_EQ(LeRegistros(raiz_ / "audit/12311405.linkor.296").size(), 9u);
}

}  // namespace
