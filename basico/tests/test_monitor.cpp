// Timer service: day change, idle-company release, keyed timers, work queue, start and stop.
// The calendar clock is the fake one and stands still; a timer due at once wakes the monitor
// thread after the clock was moved, so nothing waits for real hours.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "canaistrace.h"
#include "monitor.h"
#include "morvo_test_threads.h"
#include "morvo_test_time.h"
#include "qd_inifile.h"
#include "raiz_produto.h"
#include "tabempresa.h"

namespace {

using morvo_test::FakeClock;
using morvo_test::WaitUntil;

// The monitor thread changes these while the test thread reads them, hence the atomics; the list
// of texts has its own mutex.
std::atomic<int> g_viradas{0};
std::atomic<int> g_toques{0};
std::atomic<int> g_areaLimpa{1};
// This size is both given to ConfiguraTemporizadores and used as the loop bound in Temporizador.
// The two must agree, or the callback would run past the work area.
uint32_t g_tamArea = 16;
std::mutex g_dadosMutex;
std::vector<std::string> g_dados;

void Virada() { g_viradas++; }

// Expects a zeroed work area and then dirties it, so the next call finds zeros only if the service
// cleared the area in between. One dirty byte sets g_areaLimpa to 0, and it stays 0 until the next
// SetUp.
void Temporizador(void *dados, void *area) {
  unsigned char *a = static_cast<unsigned char *>(area);
  for (uint32_t i = 0; i < g_tamArea; i++)
    if (a[i] != 0) g_areaLimpa = 0;
  memset(a, 0xAB, g_tamArea);
  {
    std::lock_guard<std::mutex> l(g_dadosMutex);
    // The data is read as a C string, so the sizes given to IniciaTemporizador must count the
    // terminator: "toque" is passed as 6 bytes.
    g_dados.emplace_back(static_cast<const char *>(dados));
  }
  // Counted last, after the text is stored, so whoever sees the new count also finds that call's
  // text in g_dados.
  g_toques++;
}

// Records the audit-channel texts.
class AuditRecorder {
 public:
  AuditRecorder() {
    // Set before the handler is inserted, since a record may arrive from another thread from then
    // on. The handler finds its recorder only through this static pointer, so two recorders must
    // not live at once.
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "monitor_audit_recorder", QD_TRACE_HMODE_INSERT);
  }
  ~AuditRecorder() {
    // The reverse order of the constructor: the handler is taken out first, and only then is the
    // pointer cleared.
    QD_TraceHandlerConfigure(&handler_, "monitor_audit_recorder", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  // Returns a copy made under the lock, so the caller can walk it while new records still arrive.
  std::vector<std::string> Textos() {
    std::lock_guard<std::mutex> l(mutex_);
    return textos_;
  }

 private:
  static QD_STATUS Handle(QD_TRACEMSG *record, QD_TRACE_HANDLER *) {
    auto *ext = reinterpret_cast<TRACE_EXT_GRAVAAUDIT *>(QD_TraceExtFind(record, TRACE_GRAVAAUDIT));
    // Records without the audit extension or without data are passed over. The text is taken by
    // its stated length, not up to a terminator.
    if (self_ != nullptr && ext != nullptr && ext->dados != nullptr) {
      std::lock_guard<std::mutex> l(self_->mutex_);
      self_->textos_.emplace_back(static_cast<const char *>(ext->dados), ext->tamanho);
    }
    return 0;
  }
  static inline AuditRecorder *self_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> textos_;
  QD_TRACE_HANDLER handler_{Handle};
};

class MonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With UTC every day has 86400 seconds and no clock change, which the day-change steps below
    // count on. The new zone is taken up by tzset.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    g_viradas = 0;
    g_toques = 0;
    g_areaLimpa = 1;
    g_dados.clear();
    ASSERT_EQ(0, ConfiguraTemporizadores(8, Temporizador, g_tamArea));
  }
  // Both stops run after each test, also where the queue or the monitor was never started or is
  // already stopped; stopping then returns 0 as well.
  void TearDown() override {
    EXPECT_EQ(0, FinalizaMonitor());
    EXPECT_EQ(0, FinalizaFilaMonitor());
  }
  // A timer due at once: the monitor thread wakes, runs every job due by the fake clock, then
  // this one.
  void Toca() {
    // The count is read before the timer starts; read afterwards, it could already include the
    // call and the wait would run out. A failed ASSERT in here ends only this helper, not the
    // calling test.
    int antes = g_toques;
    ASSERT_EQ(0, IniciaTemporizador("toque", nullptr, nullptr, nullptr, nullptr, "toque", 6, 0));
    ASSERT_TRUE(WaitUntil([&] { return g_toques > antes; }, 5000));
  }
};

TEST_F(MonitorTest, DayChangeRunsAtTheNextOccurrenceAndCountsItsDays) {
  // The seconds run from 10:00 to the next occurrence: 08:00 has passed, so it is 22 hours off, on
  // the next day, while 12:00 is 2 hours off on the same day.
  struct Caso {
    const char *hora;
    int64_t segundos;
  } casos[] = {{"080000", 22 * 3600}, {"120000", 2 * 3600}};
  for (const Caso &c : casos) {
    FakeClock relogio(morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0));
    AuditRecorder audit;
    // Each round begins with a stopped and newly configured monitor, and the day count in the
    // audit texts is expected to begin at 1 again.
    ASSERT_EQ(0, FinalizaMonitor());
    ASSERT_EQ(0, ConfiguraTemporizadores(8, Temporizador, g_tamArea));
    g_viradas = 0;
    DefineVersaoMonitor("6.1.0.30");
    ASSERT_EQ(0, IniciaViradaDia(c.hora, Virada));
    // Stops one second short of the hour. Toca then makes the monitor look at the clock, so the
    // zero count means the job was not due, not that the thread was asleep.
    relogio.Advance(c.segundos - 1);
    Toca();
    EXPECT_EQ(0, g_viradas.load()) << c.hora;
    relogio.Advance(1);
    Toca();
    EXPECT_EQ(1, g_viradas.load()) << c.hora;
    // Each further day is tried on both sides of its limit: for day 2 the count is still 1 after
    // 86399 seconds and becomes 2 one second later.
    for (int dia = 2; dia <= 3; dia++) {
      relogio.Advance(86400 - 1);
      Toca();
      EXPECT_EQ(dia - 1, g_viradas.load()) << "not before its time";
      relogio.Advance(1);
      Toca();
      EXPECT_EQ(dia, g_viradas.load());
    }
    std::vector<std::string> viradas;
    // Other audit texts may be recorded too, so only those that begin with "Versao" are kept;
    // rfind from position 0 is a test for a prefix.
    for (const std::string &t : audit.Textos())
      if (t.rfind("Versao", 0) == 0) viradas.push_back(t);
    EXPECT_EQ((std::vector<std::string>{"Versao 6.1.0.30 ativo por 1 dia",
                                        "Versao 6.1.0.30 ativo por 2 dias",
                                        "Versao 6.1.0.30 ativo por 3 dias"}),
              viradas);
  }
  // Refused are a text that is not in the six-digit form, an hour of 25 and a missing function.
  EXPECT_EQ(QD_EINVAL, IniciaViradaDia("8h", Virada));
  EXPECT_EQ(QD_EINVAL, IniciaViradaDia("250000", Virada));
  EXPECT_EQ(QD_EINVAL, IniciaViradaDia("080000", nullptr));
}

TEST_F(MonitorTest, TimerSettingsAreChecked) {
  struct Caso {
    int32_t k;
    bool funcao;
    uint32_t area;
    QD_STATUS esperado;
  } casos[] = {{7, true, 0, QD_EINVAL},     {33, true, 0, QD_EINVAL},       {8, false, 0, QD_EINVAL},
               {8, true, 65537, QD_ENOBUFS}, {32, true, 65536, 0},           {8, true, 16, 0}};
  // K is accepted from 8 to 32 and the work area from 0 to 65536 bytes. Too large an area gives
  // QD_ENOBUFS, while a bad K or a missing function gives QD_EINVAL.
  for (const Caso &c : casos)
    EXPECT_EQ(c.esperado, ConfiguraTemporizadores(c.k, c.funcao ? Temporizador : nullptr, c.area))
        << "K " << c.k << " S " << c.area;
}

TEST_F(MonitorTest, TimerKeysAndSearchesByParts) {
  char chave[MONITOR_TAM_CHAVE];
  // After "T-" the parts are 8, 8, 6, 8 and 4 characters wide, 36 in all with the prefix. Short
  // parts are padded with the fill character, and a null part consists of it entirely.
  ASSERT_EQ(0, MontaChaveTemporizador(chave, sizeof chave, "A", nullptr, "B", "C", "D", '_'));
  EXPECT_STREQ("T-A_______________B_____C_______D___", chave);
  ASSERT_EQ(0, MontaChaveTemporizador(chave, sizeof chave, "123456789", nullptr, "B", "C", "D", '?'));
  EXPECT_STREQ("T-12345678????????B?????C???????D???", chave) << "parts are cut to their widths";
  // 36 bytes would hold the characters but not the terminator; 37 are needed.
  EXPECT_EQ(QD_ENOBUFS, MontaChaveTemporizador(chave, 36, "A", "B", "C", "D", "E", '_'));

  // The delays are long enough that none of the three timers comes due while the test searches for
  // them.
  ASSERT_EQ(0, IniciaTemporizador("A", nullptr, "B", "C", "D", "primeiro", 9, 3600));
  ASSERT_EQ(0, IniciaTemporizador("A", "x", "B", "C", "E", "segundo", 8, 7200));
  ASSERT_EQ(0, IniciaTemporizador("Z", nullptr, "B", "C", "D", "outro", 6, 60));
  // A null part matches any value, so "A" alone finds both of its timers and the answer is still
  // 1.
  EXPECT_EQ(1, ExisteTemporizador("A", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ExisteTemporizador("B", nullptr, nullptr, nullptr, nullptr));
  char buf[6];
  // The copy is cut to 6 bytes without an error and without a terminator, so the buffer must be
  // compared by length.
  EXPECT_EQ(0, ConsultaTemporizador("A", nullptr, nullptr, nullptr, nullptr, buf, sizeof buf));
  EXPECT_EQ(std::string("primei"), std::string(buf, 6)) << "cut at the buffer";
  // Obtem hands out the data but leaves the timer in place: "segundo" can still be removed further
  // down. The pointer is given back with LiberaTemporizador.
  void *d = ObtemTemporizador(nullptr, "x", nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("segundo", static_cast<char *>(d));
  EXPECT_EQ(0, LiberaTemporizador(d));
  EXPECT_EQ(QD_EINVAL, LiberaTemporizador(nullptr));

  char grande[16];
  // Each call removes a single match, so the same search gives "primeiro" first and "segundo"
  // next.
  EXPECT_EQ(0, RetiraTemporizador("A", nullptr, nullptr, nullptr, nullptr, grande, sizeof grande));
  EXPECT_STREQ("primeiro", grande);
  // The buffer was not initialised, so this zero past the 9 bytes of data comes from the call,
  // which clears the rest.
  EXPECT_EQ(0, grande[15]);
  EXPECT_EQ(0, RetiraTemporizador("A", nullptr, nullptr, nullptr, nullptr, grande, sizeof grande));
  EXPECT_STREQ("segundo", grande);
  // Filled with 'x' to show that a search without a match also zeroes the whole buffer.
  memset(grande, 'x', sizeof grande);
  EXPECT_EQ(QD_ENOENT, RetiraTemporizador("A", nullptr, nullptr, nullptr, nullptr, grande, sizeof grande));
  EXPECT_EQ(std::string(16, '\0'), std::string(grande, 16));
  EXPECT_EQ(QD_ENOENT, ConsultaTemporizador("A", nullptr, nullptr, nullptr, nullptr, buf, sizeof buf));
  EXPECT_EQ(1, ExisteTemporizador("Z", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(MonitorTest, DueTimerRunsWithItsDataAndTheWorkAreaIsClearedAfterEachCall) {
  // The clock is replaced before the timer starts, so that its 10 seconds are counted on the fake
  // clock.
  FakeClock relogio(morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0));
  ASSERT_EQ(0, IniciaTemporizador("T1", nullptr, nullptr, nullptr, nullptr, "dez", 4, 10));
  relogio.Advance(9);
  Toca();
  EXPECT_EQ(1, g_toques.load());
  EXPECT_EQ(1, ExisteTemporizador("T1", nullptr, nullptr, nullptr, nullptr));
  relogio.Advance(1);
  Toca();
  // The calls are the first "toque", then "dez" at 10 seconds, then the second "toque"; the
  // earlier due time runs first.
  EXPECT_EQ(3, g_toques.load());
  EXPECT_EQ(0, ExisteTemporizador("T1", nullptr, nullptr, nullptr, nullptr)) << "one-shot";
  std::lock_guard<std::mutex> l(g_dadosMutex);
  EXPECT_EQ((std::vector<std::string>{"toque", "dez", "toque"}), g_dados);
  EXPECT_EQ(1, g_areaLimpa.load());
}

TEST_F(MonitorTest, IdleCompaniesAreReleasedAfterTheConfiguredMinutes) {
  basico_test::ScratchRoot raiz;
  ASSERT_EQ(0, DefineDiretorioRaiz(nullptr));
  basico_test::MakeDir(raiz / "config");
  // Each round rewrites the same ini file and expects its new value, so a changed file has to be
  // noticed.
  QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON);
  // The cache and the use counter are static because the lambdas capture nothing and could not
  // reach plain locals.
  static BM_Radix_st *cache = nullptr;
  ASSERT_EQ(0, BM_RadixCria(&cache, 16, nullptr));
  static std::atomic<int> usos{0};
  auto obtem = []() -> BM_Radix_st ** {
    usos++;
    return &cache;
  };
  auto libera = [](BM_Radix_st **) { usos--; };
  // The setting is held between 10 and 1440 minutes: 5 counts as 10 and 2000 as 1440. A value of
  // -1 or a missing line turns the release off.
  struct Caso {
    const char *ini;  // the setting's line, or none
    int64_t minutos;  // 0: never released
  } casos[] = {{"LiberaEmpresasOciosas=5\n", 10},
               {"LiberaEmpresasOciosas=2000\n", 1440},
               {"LiberaEmpresasOciosas=30\n", 30},
               {"LiberaEmpresasOciosas=-1\n", 0},
               {nullptr, 0}};
  int64_t t0 = morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0);
  for (const Caso &c : casos) {
    FakeClock relogio(t0);
    ASSERT_TRUE(basico_test::WriteBytes(raiz / "config/morvocfg.ini",
                                        std::string("[Geral]\n") + (c.ini ? c.ini : "Outra=1\n")));
    ASSERT_EQ(0, ConfiguraCacheEmpresas(obtem, libera));
    void *e = BM_RadixObtem(&cache, "00000001");
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(0, BM_RadixLibera(e));
    // For 5 in the file the limit is 600 seconds: the entry must survive 599 and go at 600. Where
    // nothing is ever released, 30 days are tried instead.
    int64_t limite = c.minutos != 0 ? c.minutos * 60 : 30 * 86400;
    relogio.Set(t0 + limite - 1);
    ASSERT_EQ(0, LiberaEmpresasInativas());
    EXPECT_FALSE(BM_RadixVazio(&cache)) << (c.ini ? c.ini : "none");
    relogio.Set(t0 + limite);
    ASSERT_EQ(0, LiberaEmpresasInativas());
    EXPECT_EQ(c.minutos != 0, BM_RadixVazio(&cache) == 1) << (c.ini ? c.ini : "none");
    EXPECT_EQ(0, usos.load()) << "every use of the cache is ended";
    // Takes out the entry that stays in the rounds without a release, so the next round starts
    // with an empty cache.
    BM_RadixRemove(&cache, "00000001");
  }

  // The monitor runs the release every 60 s.
  FakeClock relogio(t0);
  ASSERT_TRUE(basico_test::WriteBytes(raiz / "config/morvocfg.ini", "[Geral]\nLiberaEmpresasOciosas=10\n"));
  ASSERT_EQ(0, ConfiguraCacheEmpresas(obtem, libera));
  ASSERT_EQ(0, FreeIdleEmpresas());
  ASSERT_EQ(0, BM_RadixLibera(BM_RadixObtem(&cache, "00000002")));
  // The job runs at 599 seconds, one short of the 600 second limit, and keeps the entry. Its next
  // run at 659 finds the entry past the limit and releases it.
  relogio.Advance(599);
  Toca();
  EXPECT_FALSE(BM_RadixVazio(&cache));
  relogio.Advance(60);
  Toca();  // the job, rescheduled 60 s after its last run, is due again
  EXPECT_TRUE(BM_RadixVazio(&cache));
  // The monitor is stopped before the cache is destroyed, because its job still reaches the cache
  // through obtem.
  EXPECT_EQ(0, FinalizaMonitor());
  EXPECT_EQ(0, BM_RadixDestroi(&cache));
}

TEST_F(MonitorTest, TheFrameworkCompanyCacheIsReleasedWhenIdle) {
  basico_test::ScratchRoot raiz;
  ASSERT_EQ(0, DefineDiretorioRaiz(nullptr));
  basico_test::MakeDir(raiz / "config");
  QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON);
  ASSERT_TRUE(basico_test::WriteBytes(raiz / "config/morvocfg.ini", "[Geral]\nLiberaEmpresasOciosas=10\n"));
  int64_t t0 = morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0);
  FakeClock relogio(t0);
  ASSERT_EQ(0, InicializaCacheEmpresas(16, 0, 265));
  ASSERT_NE(nullptr, ObtemCacheEmpresas());
  void *ociosa = ObtemEmpresaCache("ABC");
  ASSERT_NE(nullptr, ociosa);
  LiberaEmpresaCache(ociosa);
  void *emUso = ObtemEmpresaCache("XYZ");  // held through the release
  ASSERT_NE(nullptr, emUso);
  // The function that ends a use of the cache may be null.
  ASSERT_EQ(0, ConfiguraCacheEmpresas(ObtemCacheEmpresas, nullptr));
  // Both entries are now 600 seconds old, exactly the limit. Only "ABC" goes, because "XYZ" is
  // still in use.
  relogio.Set(t0 + 600);
  ASSERT_EQ(0, LiberaEmpresasInativas());
  std::vector<std::string> restantes;
  PercorreEmpresasCache(
      [](void *, const char *codigo, void *valor) {
        static_cast<std::vector<std::string> *>(valor)->push_back(codigo);
        return 0;
      },
      &restantes);
  EXPECT_EQ(std::vector<std::string>{"XYZ"}, restantes);
  LiberaEmpresaCache(emUso);
}

TEST_F(MonitorTest, StopWithEveryKindOfJobIsQuickAndTheMonitorStartsAgain) {
  ASSERT_EQ(0, IniciaViradaDia("080000", Virada));
  ASSERT_EQ(0, FreeIdleEmpresas());
  ASSERT_EQ(0, IniciaTemporizador("T", nullptr, nullptr, nullptr, nullptr, "x", 2, 600));
  // Real time is measured here. The jobs are due minutes or hours from now, so a quick stop shows
  // that the thread does not sleep on until the next one.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, FinalizaMonitor());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(0, FinalizaMonitor()) << "not running";
  EXPECT_EQ(0, ExisteTemporizador("T", nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, IniciaMonitor());
  EXPECT_EQ(0, ExisteTemporizador("T", nullptr, nullptr, nullptr, nullptr)) << "a fresh scheduler";
  // The timer function is not configured again after the restart, yet the new timer reaches it.
  Toca();
  EXPECT_EQ(1, g_toques.load());
}

TEST_F(MonitorTest, ConcurrentStartsLeaveOneThread) {
  for (int volta = 0; volta < 20; volta++) {
    ASSERT_EQ(0, FinalizaMonitor());
    // Counted while the monitor is stopped, so exactly one more thread is expected after the two
    // starts.
    int antes = morvo_test::SettledThreadCount();
    std::atomic<int> prontos{0};
    QD_STATUS st[2] = {-1, -1};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
      ts.emplace_back([&, i] {
        prontos++;
        // Both threads spin until the other is ready, so that the two calls fall as close together
        // as possible; the 20 rounds give a clash more chances to show.
        while (prontos < 2) {
        }
        st[i] = IniciaMonitor();
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(0, st[0]);
    EXPECT_EQ(0, st[1]);
    EXPECT_EQ(antes + 1, morvo_test::SettledThreadCount()) << "round " << volta;
  }
}

std::mutex g_itensMutex;
std::vector<int> g_itens;
std::atomic<int> g_filaAreaLimpa{1};

// The 8 bytes checked and dirtied must match the area size given to ConfiguraFilaMonitor. The
// sleep of 1 ms makes the consumer slower than the inserting loop, so the queue can fill up.
void Item(void *item, void *area) {
  unsigned char *a = static_cast<unsigned char *>(area);
  for (int i = 0; i < 8; i++)
    if (a[i] != 0) g_filaAreaLimpa = 0;
  memset(a, 0xCD, 8);
  int v;
  memcpy(&v, item, sizeof v);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> l(g_itensMutex);
  g_itens.push_back(v);
}

TEST_F(MonitorTest, WorkQueueHandsOnEveryItemBeforeItCloses) {
  EXPECT_EQ(QD_EINVAL, ConfiguraFilaMonitor(nullptr, 8));
  EXPECT_EQ(QD_ENOBUFS, ConfiguraFilaMonitor(Item, 65537));
  unsigned char item[MONITOR_TAM_ITEM] = {0};
  EXPECT_EQ(QD_EINTR, InsereFilaMonitor(item)) << "not running";
  ASSERT_EQ(0, ConfiguraFilaMonitor(Item, 8));
  g_itens.clear();
  int aceitos = 0;
  for (int i = 0; i < 150; i++) {
    // The same buffer is overwritten for each item, so the queue must keep its own copy; otherwise
    // the values received would repeat.
    memcpy(item, &i, sizeof i);
    QD_STATUS st = InsereFilaMonitor(item);
    if (st == 0)
      aceitos++;
    else
      EXPECT_EQ(QD_ENOBUFS, st) << "a full queue refuses at once";
  }
  // How many of the 150 are refused depends on how fast the queue drains, so only a lower bound is
  // fixed.
  EXPECT_GE(aceitos, 100);
  // Returns only after the waiting items were handed on, which is why the count can be compared
  // right afterwards.
  EXPECT_EQ(0, FinalizaFilaMonitor());
  EXPECT_EQ(QD_EINTR, InsereFilaMonitor(item));
  std::lock_guard<std::mutex> l(g_itensMutex);
  ASSERT_EQ(static_cast<size_t>(aceitos), g_itens.size()) << "nothing lost at the close";
  // Strictly rising values show that items arrive in the order of insertion and none arrives
  // twice; refused numbers leave gaps, so neighbours need not differ by 1.
  for (size_t i = 1; i < g_itens.size(); i++) EXPECT_LT(g_itens[i - 1], g_itens[i]);
  EXPECT_EQ(1, g_filaAreaLimpa.load());
  EXPECT_EQ(0, FinalizaFilaMonitor());
}

}  // namespace
