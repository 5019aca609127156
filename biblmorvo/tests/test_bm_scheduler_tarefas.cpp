// The scheduler seen from the timer service: jobs handed over as records, empty names, takers'
// own deadlines, and time-of-day delays that may move to the next day.
// ctest: run serial (deadlines and wake-up delays are measured)
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bm_scheduler.h"
#include "morvo_test_time.h"

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// The cast drops the fraction, so 99.9 ms reads as 99; the lower bounds checked below therefore
// sit 2 ms under the nominal deadline.
int64_t ms_desde(Relogio::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - t0).count();
}

// Each test gets a scheduler of its own, so jobs left queued by one test cannot reach the next.
class TarefasTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    // The C library has to be told to read TZ again before conversions to local time use the new
    // value.
    tzset();
  }
  void SetUp() override { ASSERT_EQ(0, BM_SchedulerCria(&s_)); }
  void TearDown() override {
    // googletest runs TearDown even when SetUp failed, and then there may be no scheduler to
    // destroy.
    if (s_ != nullptr) {
      EXPECT_EQ(0, DestroiAgenda(&s_));
      EXPECT_EQ(nullptr, s_);
    }
  }
  BM_Scheduler_st* s_ = nullptr;
};

// The clock stands still, so "due" depends only on the delay: within 6 ms counts as due.
TEST_F(TarefasTest, DelaysWithinTheMarginAreDueAtOnce) {
  morvo_test::FakeClock relogio;
  struct Caso {
    int64_t delay;
    QD_STATUS esperado;
  } casos[] = {{-5, 0}, {0, 0}, {5, 0}, {7, QD_ETIMEDOUT}};
  for (const Caso& c : casos) {
    // A take that times out leaves its job queued, so each case starts from an empty scheduler;
    // the null name selects jobs whatever they are called.
    ASSERT_EQ(0, RemoveTarefas(&s_, nullptr, 0));
    int v = 9;
    ASSERT_EQ(0, AgendaTarefa(&s_, "j", &v, sizeof(v), c.delay));
    // Starting at -1 lets the check tell a buffer cleared to 0 on timeout from one that was not
    // touched.
    int out = -1;
    EXPECT_EQ(c.esperado, RetiraTarefa(&s_, &out, sizeof(out), 0)) << "delay " << c.delay;
    EXPECT_EQ(c.esperado == 0 ? 9 : 0, out) << "delay " << c.delay;
  }
}

TEST_F(TarefasTest, AWaitingTakerGetsAJobOf5MsAtOnce) {
  morvo_test::FakeClock relogio;  // still: only the add's wake-up can end this wait
  // -1 means "still waiting" here, so it must differ from the status the take returns.
  std::atomic<QD_STATUS> st{-1};
  void* dados = nullptr;
  std::thread taker([&] { st = RetiraTarefaRegistro(&s_, &dados, -1); });
  // Gives the taker time to enter its wait; if it is slower than this, it simply finds the job
  // already queued.
  std::this_thread::sleep_for(30ms);
  int v = 5;
  ASSERT_EQ(0, AgendaTarefa(&s_, nullptr, &v, sizeof(v), 5));
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return st != -1; }, 5000));
  // dados is a plain pointer written by the taker, so it is read only after the join.
  taker.join();
  EXPECT_EQ(0, st.load());
  ASSERT_NE(nullptr, dados);
  EXPECT_EQ(5, *static_cast<int*>(dados));
  EXPECT_EQ(0, LiberaTarefa(dados));
}

TEST_F(TarefasTest, AnEmptyWaitEndsAtItsDeadlineUnlessAJobComes) {
  char buf[8];
  // The filler makes the clearing visible: without it, eight zero bytes could have been there
  // before the call.
  memset(buf, 'x', sizeof(buf));
  auto t0 = Relogio::now();
  EXPECT_EQ(QD_ETIMEDOUT, RetiraTarefa(&s_, buf, sizeof(buf), 100));
  int64_t ms = ms_desde(t0);
  EXPECT_GE(ms, 98);
  EXPECT_LT(ms, 260);  // room for a busy machine
  EXPECT_EQ(std::string(8, '\0'), std::string(buf, 8)) << "cleared on failure";

  // The job arrives at about 50 ms of a 100 ms wait, so the take must be woken midway rather than
  // find the job at its start or give up.
  std::thread produtor([&] {
    std::this_thread::sleep_for(50ms);
    int v = 77;
    AgendaTarefa(&s_, "tarde", &v, sizeof(v), 0);
  });
  int out = 0;
  EXPECT_EQ(0, RetiraTarefa(&s_, &out, sizeof(out), 100));
  EXPECT_EQ(77, out);
  produtor.join();
}

// With the clock frozen, time alone cannot tell the three jobs apart, so the keys need something
// more, and they must still sort as strings in the order of adding.
TEST_F(TarefasTest, JobsAddedInOneNanosecondGetDifferentKeysAndComeInOrder) {
  morvo_test::FakeClock relogio(1800000000, 123456789);
  // The address of the loop variable is passed each time, yet 0, 1 and 2 are expected back: the
  // data has to be copied when the job is added.
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, AgendaTarefa(&s_, "", &i, sizeof(i), 0));
  std::vector<std::string> chaves;
  for (int i = 0; i < 3; i++) {
    void* dados = nullptr;
    ASSERT_EQ(0, RetiraTarefaRegistro(&s_, &dados, 0));
    ASSERT_NE(nullptr, dados);
    EXPECT_EQ(i, *static_cast<int*>(dados));
    // The key is copied into a string because the job it belongs to is released on the next line.
    chaves.push_back(BM_SchedulerJobDe(dados)->chave);
    EXPECT_EQ(0, LiberaTarefa(dados));
  }
  EXPECT_LT(chaves[0], chaves[1]);
  EXPECT_LT(chaves[1], chaves[2]);
}

TEST_F(TarefasTest, EmptyAndMissingNamesLeaveTheJobFoundOnlyByItsKey) {
  const char* nomes[] = {nullptr, ""};
  for (const char* nome : nomes) {
    ASSERT_EQ(0, RemoveTarefas(&s_, nullptr, 0));
    int v = 3;
    // A minute's delay keeps the job from being due; the lookups must find it all the same.
    ASSERT_EQ(0, AgendaTarefa(&s_, nome, &v, sizeof(v), 60000));
    void* d = ProcuraTarefa(&s_, nullptr, 0);
    ASSERT_NE(nullptr, d);
    // Copied while the lock from ProcuraTarefa is still held, as the job may change once it is
    // released.
    std::string chave = BM_SchedulerJobDe(d)->chave;
    ASSERT_EQ(0, BM_SchedulerLibera(d));
    // An empty name is not a wildcard: unlike null, it matches no job here, not even one added
    // with an empty name.
    EXPECT_EQ(0, ExisteTarefa(&s_, "", 0));
    EXPECT_EQ(1, ExisteTarefa(&s_, chave.c_str(), 0));
    d = ProcuraTarefa(&s_, chave.c_str(), 0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(3, *static_cast<int*>(d));
    ASSERT_EQ(0, BM_SchedulerLibera(d));
    int out = 0;
    EXPECT_EQ(QD_ENOENT, RemoveTarefaDados(&s_, "", &out, sizeof(out), 0));
    EXPECT_EQ(0, RemoveTarefaDados(&s_, chave.c_str(), &out, sizeof(out), 0));
    EXPECT_EQ(3, out);
  }
}

TEST_F(TarefasTest, RecordsAreHandedOverAndFoundWithTheLockHeld) {
  int a = 1, b = 2;
  ASSERT_EQ(0, AgendaTarefa(&s_, "vazio", nullptr, 0, 1000));
  ASSERT_EQ(0, AgendaTarefa(&s_, "T-um", &a, sizeof(a), 2000));
  ASSERT_EQ(0, AgendaTarefa(&s_, "T-dois", &b, sizeof(b), 3000));

  // The first job in due order carries no data: the search passes over it.
  void* d = ProcuraTarefa(&s_, nullptr, 0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(1, *static_cast<int*>(d));
  std::atomic<bool> adicionou{false};
  std::thread outro([&] {
    int c = 3;
    AgendaTarefa(&s_, "outro", &c, sizeof(c), 0);
    adicionou = true;
  });
  std::this_thread::sleep_for(50ms);
  // The 50 ms pause gives the other thread time to reach its add, which must then block.
  EXPECT_FALSE(adicionou.load()) << "the lock is held until BM_SchedulerLibera";
  EXPECT_EQ(0, BM_SchedulerLibera(d));
  outro.join();
  EXPECT_TRUE(adicionou.load());
  // The job exists but has no data to point to, so the answer is null, as for an unknown name, and
  // there is no lock to release.
  EXPECT_EQ(nullptr, ProcuraTarefa(&s_, "vazio", 0));
  EXPECT_EQ(nullptr, ProcuraTarefa(&s_, "nada", 0));
  EXPECT_EQ(1, ExisteTarefa(&s_, "outro", 0)) << "the lock was released";

  // Each "?" stands for one character: "T-dois" has four after the dash and matches, "T-um" has
  // two and does not. The 2 goes with a pattern, where exact names are passed with 0.
  void* r = RemoveTarefaRegistro(&s_, "T-????", 2);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(2, *static_cast<int*>(r));
  EXPECT_EQ(0, ExisteTarefa(&s_, "T-dois", 0));
  EXPECT_EQ(0, LiberaTarefa(r));
  EXPECT_EQ(nullptr, RemoveTarefaRegistro(&s_, "T-dois", 0));
  EXPECT_EQ(QD_EINVAL, LiberaTarefa(nullptr));

  // A due job without data ends the wait and hands over nothing.
  ASSERT_EQ(0, RemoveTarefas(&s_, nullptr, 0));
  ASSERT_EQ(0, AgendaTarefa(&s_, "vazio", nullptr, 0, 0));
  // A non-null start shows that the call itself writes the null.
  void* nada = &a;
  EXPECT_EQ(0, RetiraTarefaRegistro(&s_, &nada, 0));
  EXPECT_EQ(nullptr, nada);
  EXPECT_EQ(0, ExisteTarefa(&s_, "vazio", 0));
}

TEST_F(TarefasTest, StoppedSchedulerRefusesJobsAndEndsTakes) {
  ASSERT_EQ(0, BM_SchedulerTermina(&s_, 0));
  int v = 1;
  EXPECT_EQ(QD_EINTR, AgendaTarefa(&s_, "x", &v, sizeof(v), 0));
  void* d = &v;
  // With a timeout of -1 this would wait without end if the stop were not noticed.
  EXPECT_EQ(QD_EINTR, RetiraTarefaRegistro(&s_, &d, -1));
  EXPECT_EQ(nullptr, d);
}

// Each taker's wait ends at its own deadline whatever the others do.
TEST_F(TarefasTest, TakersEndNearTheirOwnDeadlines) {
  const int prazo[3] = {100, 200, 300};
  // A wait held to another's deadline ends 100 ms late or more in every round; a busy machine
  // can make a round late now and then, so a few late rounds are let pass.
  int voltasAtrasadas = 0;
  // A round lasts as long as its longest wait, about 300 ms, so the whole loop takes some 30
  // seconds.
  for (int volta = 0; volta < 100; volta++) {
    int64_t ms[3] = {0, 0, 0};
    QD_STATUS st[3] = {-1, -1, -1};
    std::vector<std::thread> ts;
    // The index is captured by value because the loop goes on changing it; the arrays are captured
    // by reference and outlive the threads, which are joined within the round.
    for (int i = 0; i < 3; i++)
      ts.emplace_back([&, i] {
        auto t0 = Relogio::now();
        // The middle taker uses the record form, so both kinds of take wait on the same scheduler
        // together.
        if (i == 1) {
          void* d = nullptr;
          st[i] = RetiraTarefaRegistro(&s_, &d, prazo[i]);
        } else {
          char buf[4];
          st[i] = RetiraTarefa(&s_, buf, sizeof(buf), prazo[i]);
        }
        ms[i] = ms_desde(t0);
      });
    for (auto& t : ts) t.join();
    bool atrasada = false;
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(QD_ETIMEDOUT, st[i]) << "round " << volta;
      ASSERT_GE(ms[i], prazo[i] - 2) << "round " << volta;
      // Example: the 100 ms taker held until the next deadline ends at about 200 ms, over its
      // limit of 190, while ordinary delays stay below it.
      if (ms[i] >= prazo[i] + 90) atrasada = true;
    }
    voltasAtrasadas += atrasada;
  }
  EXPECT_LE(voltasAtrasadas, 5);
}

TEST(CalculaAtrasoHoraTest, PastTimesAreNegativeOrTomorrow) {
  // This test does not use the fixture, so it sets the time zone itself.
  setenv("TZ", "UTC", 1);
  tzset();
  morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0));
  struct Caso {
    const char* texto;
    int proximoDia;
    // At 10:00, "090000" is one hour back: -3600000 ms, or 23 hours ahead with the flag. A time
    // equal to now also moves a full day, 86400000 ms. Text that does not fit the format gives 0
    // with either flag.
    int64_t ms;
  } casos[] = {
      {"090000", 0, -3600000},      {"090000", 1, 23 * 3600000LL}, {"110000", 0, 3600000},
      {"110000", 1, 3600000},       {"100000", 0, 0},              {"100000", 1, 86400000},
      {"dez horas", 0, 0},          {"dez horas", 1, 0},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(c.ms, CalculaAtrasoHora(c.texto, "%H%M%S", c.proximoDia))
        << c.texto << " flag " << c.proximoDia;
  // Now 400 ms past the second: the distance back to 09:00:00 grows from 3600000 to 3600400 ms, so
  // fractions of a second count.
  relogio.Set(morvo_test::LocalEpoch(2026, 5, 20, 10, 0, 0), 400000000);
  EXPECT_EQ(-3600400, CalculaAtrasoHora("090000", "%H%M%S", 0));
  EXPECT_EQ(0, CalculaAtrasoHora(nullptr, "%H", 1));
}

}  // namespace
