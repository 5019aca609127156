// Timed-job scheduler: due order, waits with their own time-outs, stop, name matching, keys.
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

// Elapsed time comes from the steady clock, which changes to the calendar time do not move. The
// result is cut down to whole milliseconds, so it may read up to 1 ms short.
int64_t ms_desde(Relogio::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - t0).count();
}

// Calendar seconds of a UTC date and time (the tests run with TZ=UTC).
int64_t utc(int ano, int mes, int dia, int h, int m, int s) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  // timegm then reads the fields as UTC whatever TZ says.
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

// Each test gets its own scheduler, and TearDown requires its destruction to succeed even when
// jobs are still pending.
class SchedulerTest : public ::testing::Test {
 protected:
  // Keys are written as date and time digits, and the tests compare them with fixed UTC texts. The
  // zone is therefore set before the first scheduler exists, and tzset makes the C library read it
  // again.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override { ASSERT_EQ(0, BM_SchedulerCria(&s_)); }
  void TearDown() override {
    if (s_ != nullptr) {
      EXPECT_EQ(0, BM_SchedulerDestroi(&s_));
    }
  }
  // Key of the first job in due order (empty when there is none).
  std::string primeira_chave() {
    // A null name asks for the first job of all. The job comes back held and stays in the
    // scheduler, so the key is copied out and the hold given back before returning.
    void* d = BM_SchedulerObtem(&s_, nullptr, 0);
    if (d == nullptr) return "";
    std::string k = BM_SchedulerJobDe(d)->chave;
    BM_SchedulerLibera(d);
    return k;
  }
  BM_Scheduler_st* s_ = nullptr;
};

TEST_F(SchedulerTest, WaitWithTimeout0OnAnEmptySchedulerTimesOutAtOnce) {
  char buf[8];
  // The buffer starts non-zero so that the zeros checked below can only come from the failed call.
  memset(buf, 'x', sizeof(buf));
  auto t0 = Relogio::now();
  EXPECT_EQ(QD_ETIMEDOUT, BM_SchedulerEspera(&s_, buf, sizeof(buf), 0));
  // No wait at all; the bound leaves room for a busy machine's scheduling.
  EXPECT_LT(ms_desde(t0), 500);
  for (char c : buf) EXPECT_EQ(0, c) << "the buffer is zeroed on a failure";
}

TEST_F(SchedulerTest, JobDueWithinTheMarginIsDeliveredAtOnce) {
  int v = 42;
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "j", &v, sizeof(v), 3));
  // The job carries 4 bytes and the buffer has room for 8, so the second -1 must turn into 0.
  int out[2] = {-1, -1};
  auto t0 = Relogio::now();
  EXPECT_EQ(0, BM_SchedulerEspera(&s_, out, sizeof(out), 1000));
  // Well short of the time-out the wait was given; the rest is room for a busy machine.
  EXPECT_LT(ms_desde(t0), 500);
  EXPECT_EQ(42, out[0]);
  EXPECT_EQ(0, out[1]) << "the rest of the buffer is zero-filled";
}

TEST_F(SchedulerTest, JobIsDeliveredWhenDueNotBefore) {
  int v = 7;
  auto t0 = Relogio::now();
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, nullptr, &v, sizeof(v), 120));
  int out = 0;
  // This wait ends about 90 ms before the job is due, and must time out without taking it. The
  // wait after it, with -1 for no limit, then receives the job.
  EXPECT_EQ(QD_ETIMEDOUT, BM_SchedulerEspera(&s_, &out, sizeof(out), 30));
  EXPECT_EQ(0, BM_SchedulerEspera(&s_, &out, sizeof(out), -1));
  int64_t ms = ms_desde(t0);
  // Delivery may come a few milliseconds early, so up to 7 ms before the 120 ms is accepted.
  EXPECT_GE(ms, 120 - 7);
  EXPECT_LT(ms, 120 + 100);
  EXPECT_EQ(7, out);
}

TEST_F(SchedulerTest, JobsWithTheSameDelayComeInTheOrderAdded) {
  // Name and delay are the same for all 50 jobs, so only the order of adding can tell them apart.
  for (int i = 0; i < 50; i++) ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "mesmo", &i, sizeof(i), 0));
  for (int i = 0; i < 50; i++) {
    int out = -1;
    ASSERT_EQ(0, BM_SchedulerEspera(&s_, &out, sizeof(out), 0));
    EXPECT_EQ(i, out);
  }
}

// A wait held to the other's deadline, or started over when the other ends, would end 250 ms
// late or more; the bound below leaves the rest as room for a busy machine (over 100 ms seen
// beside other test programs).
TEST_F(SchedulerTest, EveryWaitEndsNearItsOwnDeadline) {
  for (int volta = 0; volta < 5; volta++) {
    int64_t ms[2] = {0, 0};
    QD_STATUS st[2] = {-1, -1};
    // The 250 ms between the deadlines shows either mistake. A short wait held to the long one
    // would end near 500, past its bound of 410; a long wait started over when the short one ends
    // would finish near 750, past its bound of 660.
    const int prazo[2] = {250, 500};
    std::vector<std::thread> ts;
    // Each thread takes its own copy of the index and writes only its own slots of `st` and `ms`,
    // so no lock is needed; they are read after the joins.
    for (int i = 0; i < 2; i++)
      ts.emplace_back([&, i] {
        char buf[4];
        auto t0 = Relogio::now();
        st[i] = BM_SchedulerEspera(&s_, buf, sizeof(buf), prazo[i]);
        ms[i] = ms_desde(t0);
      });
    for (auto& t : ts) t.join();
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(QD_ETIMEDOUT, st[i]) << "round " << volta;
      EXPECT_GE(ms[i], prazo[i] - 2) << "round " << volta;
      EXPECT_LT(ms[i], prazo[i] + 160) << "round " << volta;
    }
  }
}

TEST_F(SchedulerTest, WaitThatEndsWithAJobLeavesNothingBehind) {
  int v = 1;
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "j", &v, sizeof(v), 0));
  int out = 0;
  ASSERT_EQ(0, BM_SchedulerEspera(&s_, &out, sizeof(out), 100));
  EXPECT_EQ("", primeira_chave()) << "no marker or job left in the tree";
  // A later wait keeps its full time-out and is not woken by anything left over.
  auto t0 = Relogio::now();
  // Anything the earlier wait left in the tree could end this one early, so it must last nearly
  // the full 150 ms.
  EXPECT_EQ(QD_ETIMEDOUT, BM_SchedulerEspera(&s_, &out, sizeof(out), 150));
  EXPECT_GE(ms_desde(t0), 148);
  // A wait without limit still gets the next job.
  std::thread produtor([&] {
    // The delay lets the unlimited wait below block first, so that the add has to wake it.
    std::this_thread::sleep_for(50ms);
    int w = 2;
    BM_SchedulerAdiciona(&s_, "k", &w, sizeof(w), 0);
  });
  EXPECT_EQ(0, BM_SchedulerEspera(&s_, &out, sizeof(out), -1));
  EXPECT_EQ(2, out);
  produtor.join();
}

TEST_F(SchedulerTest, AWaitThatTimesOutPassesTheWakeUpOnToAnotherWaiter) {
  for (int volta = 0; volta < 5; volta++) {
    // The value -1 means that thread a's wait has not returned yet; the polling loop below relies
    // on it.
    std::atomic<QD_STATUS> semLimite{-1};
    std::thread a([&] {
      int out;
      semLimite = BM_SchedulerEspera(&s_, &out, sizeof(out), -1);
    });
    std::thread b([&] {
      int out;
      EXPECT_EQ(QD_ETIMEDOUT, BM_SchedulerEspera(&s_, &out, sizeof(out), 40));
    });
    std::this_thread::sleep_for(20ms);
    int v = volta;
    // Due well after b's time-out, so that b times out even when its thread starts late on a
    // busy machine; the wake-up of this add must then reach a.
    ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, nullptr, &v, sizeof(v), 400));
    b.join();
    // The job is due 400 ms after it was added; the loop allows about 3 s, so a lost wake-up shows
    // as a failure and not as a hang.
    for (int i = 0; i < 300 && semLimite == -1; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(0, semLimite.load()) << "round " << volta;
    // When the wake-up was lost, thread a is still blocked and a plain join would not return.
    // Stopping the scheduler ends its wait, and the thread must be joined before its object is
    // destroyed.
    if (semLimite == -1) {
      BM_SchedulerTermina(&s_, 0);
      a.join();
      return;
    }
    a.join();
  }
}

TEST_F(SchedulerTest, StopWithWaitReturnsAfterPendingJobsWereTakenAndEndsEveryWait) {
  constexpr int kJobs = 6;
  std::atomic<int> tomados{0};
  std::atomic<int> intr{0};
  std::vector<std::thread> ts;
  // Two workers take jobs until a wait returns something other than 0, which must be QD_EINTR for
  // both.
  for (int i = 0; i < 2; i++)
    ts.emplace_back([&] {
      int out;
      QD_STATUS st;
      while ((st = BM_SchedulerEspera(&s_, &out, sizeof(out), -1)) == 0) tomados++;
      if (st == QD_EINTR) intr++;
    });
  auto t0 = Relogio::now();
  // The delays are 0, 30, 60, 90, 120 and 150 ms. A stop that waits for the pending jobs can
  // therefore return no sooner than about 150 ms, less the 7 ms of early delivery.
  for (int i = 0; i < kJobs; i++) ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "j", &i, sizeof(i), 30 * i));
  EXPECT_EQ(0, BM_SchedulerTermina(&s_, 1));
  EXPECT_GE(ms_desde(t0), 30 * (kJobs - 1) - 7) << "returned before the last job was due";
  for (auto& t : ts) t.join();
  EXPECT_EQ(kJobs, tomados.load());
  EXPECT_EQ(2, intr.load());
  int v = 0;
  // Once stopped, the scheduler refuses new jobs and new waits with the same status that ended the
  // blocked ones.
  EXPECT_EQ(QD_EINTR, BM_SchedulerAdiciona(&s_, "late", &v, sizeof(v), 0));
  EXPECT_EQ(QD_EINTR, BM_SchedulerEspera(&s_, &v, sizeof(v), 0));
}

TEST_F(SchedulerTest, StopWithoutWaitKeepsJobsUntilDestroyed) {
  int v = 1;
  // The job is due in 10 s, far beyond the test, so it is still pending when the stop returns and
  // when TearDown destroys the scheduler.
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "j", &v, sizeof(v), 10000));
  EXPECT_EQ(0, BM_SchedulerTermina(&s_, 0));
  EXPECT_EQ(1, BM_SchedulerExiste(&s_, "j", 0));
}

TEST_F(SchedulerTest, RemoveMatchesNamesByMode) {
  // Mode 1 treats the pattern as a wildcard and ignores case, mode 2 is a wildcard that respects
  // case, and mode 0 compares the text as it stands, so "pre*" matches only the job of that very
  // name. "xpre" survives all three because a pattern must match from the first character.
  struct Caso {
    int mode;
    std::vector<std::string> removidos;
  } casos[] = {
      {1, {"PREfix", "prefix", "pre*"}},
      {2, {"prefix", "pre*"}},
      {0, {"pre*"}},
  };
  const std::vector<std::string> nomes = {"PREfix", "prefix", "pre*", "other", "xpre"};
  for (const Caso& c : casos) {
    // A null name removes every job, so what one case left behind does not count in the next.
    ASSERT_EQ(0, BM_SchedulerRemove(&s_, nullptr, 0));
    for (const auto& n : nomes) ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, n.c_str(), nullptr, 0, 60000));
    EXPECT_EQ(0, BM_SchedulerRemove(&s_, "pre*", c.mode));
    for (const auto& n : nomes) {
      bool removido = false;
      for (const auto& r : c.removidos) removido |= (r == n);
      EXPECT_EQ(removido ? 0 : 1, BM_SchedulerExiste(&s_, n.c_str(), 0))
          << "mode " << c.mode << " name " << n;
    }
  }
  // A null name finds nothing here although jobs remain, unlike in the remove and obtain calls,
  // where it stands for all jobs or the first one.
  EXPECT_EQ(0, BM_SchedulerExiste(&s_, nullptr, 0));
  EXPECT_EQ(1, BM_SchedulerExiste(&s_, "OTH?R", 1));
  EXPECT_EQ(0, BM_SchedulerExiste(&s_, "OTH?R", 2));
}

TEST_F(SchedulerTest, RetiraTakesTheFirstMatchInDueOrder) {
  int a = 1, b = 2, c = 3;
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "x-late", &a, sizeof(a), 5000));
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "x-early", &b, sizeof(b), 1000));
  // "y" is due first but does not match "x-*". Of the two that do, "x-early" at 1000 ms comes
  // before "x-late" at 5000 ms although it was added second. Taking a job this way does not wait
  // until it is due.
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "y", &c, sizeof(c), 10));
  int out = -1;
  EXPECT_EQ(0, BM_SchedulerRetira(&s_, "x-*", &out, sizeof(out), 2));
  EXPECT_EQ(2, out);
  EXPECT_EQ(QD_ENOENT, BM_SchedulerRetira(&s_, "z", &out, sizeof(out), 0));
  EXPECT_EQ(0, out);
  void* d = BM_SchedulerObtem(&s_, "x-late", 0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(1, *static_cast<int*>(d));
  EXPECT_EQ(0, BM_SchedulerLibera(d));
  EXPECT_EQ(nullptr, BM_SchedulerObtem(&s_, "nothing", 0));
  EXPECT_EQ(QD_EINVAL, BM_SchedulerLibera(nullptr));
  // A job without a name is found under its key.
  std::string k = primeira_chave();
  // A key is 23 digits: 14 for the date and time down to the second, then 9 for the nanoseconds.
  ASSERT_EQ(23u, k.size());
  EXPECT_EQ(0, BM_SchedulerExiste(&s_, k.c_str(), 0)) << "the first job has a name";
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, nullptr, &a, sizeof(a), 0));
  k = primeira_chave();
  EXPECT_EQ(1, BM_SchedulerExiste(&s_, k.c_str(), 0));
}

TEST_F(SchedulerTest, KeysCarryTheCounterIntoTheNextSecondAndStayInDueOrder) {
  morvo_test::FakeClock relogio;
  struct Caso {
    int64_t seg;
    const char* antes;  // key of the first job added in that instant
    const char* depois; // key of the sixth (the counter carries)
  } casos[] = {
      {utc(2026, 12, 12, 10, 20, 59), "20261212102059999999995", "20261212102100000000000"},
      {utc(2026, 12, 31, 23, 59, 59), "20261231235959999999995", "20270101000000000000000"},
  };
  for (const Caso& c : casos) {
    // The counter added to each key goes on for the life of a scheduler, so a new one is needed
    // for the case to start again from 0.
    BM_SchedulerDestroi(&s_);
    ASSERT_EQ(0, BM_SchedulerCria(&s_));
    // The counter is added to the nanoseconds: the first key ends in 999999995 + 0, and the sixth
    // reaches 999999995 + 5 = 1000000000, which becomes 0 nanoseconds of the next second. In the
    // second case that carry runs through to the new year.
    relogio.Set(c.seg, 999999995);
    for (int i = 0; i < 10; i++) ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, nullptr, &i, sizeof(i), 0));
    std::vector<std::string> chaves;
    for (int i = 0; i < 10; i++) {
      // The job is first looked at under a hold, then released and taken out, so that the next
      // round sees the following one.
      void* d = BM_SchedulerObtem(&s_, nullptr, 0);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(i, *static_cast<int*>(d)) << "due order is the order added";
      chaves.push_back(BM_SchedulerJobDe(d)->chave);
      BM_SchedulerLibera(d);
      int out;
      ASSERT_EQ(0, BM_SchedulerRetira(&s_, nullptr, &out, sizeof(out), 0));
    }
    EXPECT_EQ(c.antes, chaves[0]);
    EXPECT_EQ(c.depois, chaves[5]);
    for (size_t i = 0; i < chaves.size(); i++) {
      EXPECT_EQ(23u, chaves[i].size());
      if (i > 0) {
        // The keys have a fixed width and run from year to nanosecond, so comparing them as text
        // is comparing them in time.
        EXPECT_LT(chaves[i - 1], chaves[i]);
      }
    }
  }
}

TEST_F(SchedulerTest, DelayIsAddedToTheClockWithCarries) {
  // Half a second before midnight plus 1500 ms gives one second past midnight on 29 February, as
  // 2028 is a leap year.
  morvo_test::FakeClock relogio(utc(2028, 2, 28, 23, 59, 59), 500000000);
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "a", nullptr, 0, 1500));
  EXPECT_EQ("20280229000001000000000", primeira_chave());
  ASSERT_EQ(0, BM_SchedulerRemove(&s_, nullptr, 0));
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "neg", nullptr, 0, -5000));
  // The final 1 is the counter, not part of the delay: this is the second key of this scheduler,
  // and removing the first job did not set the counter back.
  EXPECT_EQ("20280228235959500000001", primeira_chave()) << "a negative delay counts as 0";
  ASSERT_EQ(0, BM_SchedulerRemove(&s_, nullptr, 0));
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "far", nullptr, 0, INT64_MAX));
  EXPECT_EQ("20280228235959500000002", primeira_chave()) << "beyond year 9999: due now";
}

TEST_F(SchedulerTest, After1000KeysTheNextOneCostsAPause) {
  for (int i = 0; i < 1000; i++) ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "n", nullptr, 0, 0));
  auto t0 = Relogio::now();
  ASSERT_EQ(0, BM_SchedulerAdiciona(&s_, "n", nullptr, 0, 0));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Relogio::now() - t0).count(),
            1000);
}

TEST(SchedulerTime, MsUntilATimeOfDay) {
  setenv("TZ", "UTC", 1);
  tzset();
  morvo_test::FakeClock relogio(utc(2026, 12, 12, 12, 0, 0));
  // 11:59 has passed at noon, so the next one is tomorrow: 86400000 - 60000 = 86340000 ms. The
  // present moment itself also counts as passed and gives a full day, while text that does not fit
  // the format gives 0.
  EXPECT_EQ(86340000, BM_SchedulerMsAteHora("11:59:00", "%H:%M:%S"));
  EXPECT_EQ(60000, BM_SchedulerMsAteHora("12:01:00", "%H:%M:%S"));
  EXPECT_EQ(86400000, BM_SchedulerMsAteHora("12:00:00", "%H:%M:%S"));
  EXPECT_EQ(0, BM_SchedulerMsAteHora("meio-dia", "%H:%M:%S"));
  relogio.Set(utc(2026, 12, 12, 12, 0, 0), 250000000);
  // The fraction of the current second is taken off: 60000 - 250 = 59750.
  EXPECT_EQ(59750, BM_SchedulerMsAteHora("12:01:00", "%H:%M:%S"));
}

TEST(SchedulerTime, KeyDifferenceFormatAndCurrentTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  // The result is the second key minus the first, in milliseconds: from 23:59:59.5 to 00:00:01.0
  // across the year's end is 1500, and swapping the keys turns the sign.
  EXPECT_EQ(1500, BM_SchedulerDiferencaMs("20261231235959500000000", "20270101000001000000000"));
  EXPECT_EQ(-1500, BM_SchedulerDiferencaMs("20270101000001000000000", "20261231235959500000000"));
  QD_DATETIME dt{};
  dt.year = 2026;
  dt.month = 3;
  dt.day = 4;
  dt.hour = 5;
  dt.minute = 6;
  dt.second = 7;
  dt.nanoseconds = 8;
  char buf[32];
  // The return value counts the characters without the NUL. Each field is padded with zeros, so 8
  // nanoseconds become 000000008.
  EXPECT_EQ(23, BM_SchedulerFormataHora(buf, sizeof(buf), &dt));
  EXPECT_STREQ("20260304050607000000008", buf);

  {
    morvo_test::FakeClock relogio(utc(2026, 12, 12, 10, 20, 30), 123456789);
    ASSERT_EQ(0, BM_SchedulerHoraAtual(&dt));
    EXPECT_EQ(2026, dt.year);
    EXPECT_EQ(12, dt.month);
    EXPECT_EQ(30, dt.second);
    EXPECT_EQ(123456789u, dt.nanoseconds);
  }

  // The text gives only hour and minute, so the date comes from this base and the seconds are 0.
  // Text that cannot be read gives 0.
  struct tm base {};
  base.tm_year = 2020 - 1900;
  base.tm_mon = 0;
  base.tm_mday = 15;
  EXPECT_EQ(utc(2020, 1, 15, 8, 30, 0), BM_SchedulerConverteHora("08:30", "%H:%M", &base));
  EXPECT_EQ(0, BM_SchedulerConverteHora("xx", "%H:%M", &base));
}

TEST(SchedulerArgs, NullHandlesAreRefused) {
  BM_Scheduler_st* nulo = nullptr;
  // Non-zero contents let the test see that the buffer is cleared even when the handle is refused.
  char buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(QD_EINVAL, BM_SchedulerCria(nullptr));
  EXPECT_EQ(QD_EINVAL, BM_SchedulerAdiciona(&nulo, "a", nullptr, 0, 0));
  EXPECT_EQ(QD_EINVAL, BM_SchedulerEspera(&nulo, buf, sizeof(buf), 0));
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(QD_EINVAL, BM_SchedulerTermina(&nulo, 0));
  EXPECT_EQ(0, BM_SchedulerExiste(&nulo, "a", 0));
  EXPECT_EQ(nullptr, BM_SchedulerObtem(&nulo, nullptr, 0));
}

}  // namespace
