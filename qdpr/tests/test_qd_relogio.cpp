// The replaceable clock of the process: installed readings, their fall-back to the system clock
// and the local conversion.
#include "qd_relogio.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "qd_clock.h"

namespace {

int64_t g_segundos = 0;
int32_t g_nanos = 0;
QD_STATUS g_status = 0;
uint64_t g_ms = 0;
uint32_t g_dormido = 0;

// Writes both values even when it returns a failure, so a test can tell whether a refused reading
// was used all the same.
QD_STATUS Calendario(int64_t *segundos, int32_t *nanos) {
  *segundos = g_segundos;
  *nanos = g_nanos;
  return g_status;
}
uint64_t Milissegundos() { return g_ms; }
void Dorme(uint32_t ms) { g_dormido += ms; }

// Truncates nanoseconds to whole milliseconds, the unit of QD_RelogioMilissegundos, so that two
// calls can bracket one reading of it.
uint64_t MonotonicoMs() {
  uint64_t ns = 0;
  EXPECT_EQ(QD_ClockNowNs(&ns), 0);
  return ns / 1000000u;
}

class RelogioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_segundos = 1700000000;
    g_nanos = 250;
    g_status = 0;
    g_ms = 42;
    g_dormido = 0;
  }
  // The installed clock belongs to the process, so it is put back here even when an ASSERT ended
  // the test early.
  void TearDown() override { QD_RelogioInstala(nullptr); }
};

TEST_F(RelogioTest, InstalledReadingsAnswerUntilTheSystemClockIsPutBack) {
  const QD_RELOGIO relogio = {Calendario, Milissegundos, Dorme};
  QD_RelogioInstala(&relogio);
  int64_t s = 0;
  int32_t ns = 0;
  EXPECT_EQ(QD_RelogioAgora(&s, &ns), 0);
  EXPECT_EQ(s, 1700000000);
  EXPECT_EQ(ns, 250);
  EXPECT_EQ(QD_RelogioAgora(nullptr, nullptr), 0);
  EXPECT_EQ(QD_RelogioSegundos(), 1700000000);
  EXPECT_EQ(QD_RelogioMilissegundos(), 42u);
  QD_RelogioDorme(3600000);  // an hour, at once
  EXPECT_EQ(g_dormido, 3600000u);

  QD_RelogioInstala(nullptr);
  EXPECT_NEAR(static_cast<double>(QD_RelogioSegundos()), static_cast<double>(time(nullptr)), 2);
  // The reading must lie between two samples of the monotonic clock, which needs no tolerance,
  // unlike the calendar check above with its 2 seconds.
  const uint64_t antes = MonotonicoMs();
  const uint64_t agora = QD_RelogioMilissegundos();
  EXPECT_GE(agora, antes);
  EXPECT_LE(agora, MonotonicoMs());
  QD_RelogioDorme(1);
  EXPECT_EQ(g_dormido, 3600000u);
}

TEST_F(RelogioTest, NullMembersKeepTheSystemReadings) {
  const QD_RELOGIO relogio = {nullptr, Milissegundos, nullptr};
  QD_RelogioInstala(&relogio);
  EXPECT_EQ(QD_RelogioMilissegundos(), 42u);
  EXPECT_NEAR(static_cast<double>(QD_RelogioSegundos()), static_cast<double>(time(nullptr)), 2);
  QD_RelogioDorme(1);
  EXPECT_EQ(g_dormido, 0u);
}

TEST_F(RelogioTest, AFailedOrOutOfRangeCalendarReadingIsAnsweredByTheSystemClock) {
  const QD_RELOGIO relogio = {Calendario, nullptr, nullptr};
  QD_RelogioInstala(&relogio);
  // The nanosecond cases sit on both edges of the range: 0 and 999999999 are accepted, -1 and
  // 1000000000 are not.
  struct Caso {
    QD_STATUS status;
    int32_t nanos;
    bool aceito;
  } casos[] = {
      {0, 0, true},     {0, 999999999, true},     {QD_EIO, 0, false},
      {0, -1, false},   {0, 1000000000, false},
  };
  for (const Caso &c : casos) {
    g_status = c.status;
    g_nanos = c.nanos;
    int64_t s = 0;
    // Starts outside the valid range, so the bounds checked below also prove that the call wrote
    // it.
    int32_t ns = -5;
    // The fall-back is silent: a refused reading still gives status 0.
    EXPECT_EQ(QD_RelogioAgora(&s, &ns), 0);
    if (c.aceito) {
      EXPECT_EQ(s, 1700000000) << c.nanos;
      EXPECT_EQ(ns, c.nanos);
    } else {
      EXPECT_NEAR(static_cast<double>(s), static_cast<double>(time(nullptr)), 2) << c.status;
      EXPECT_GE(ns, 0);
      EXPECT_LE(ns, 999999999);
    }
  }
}

TEST_F(RelogioTest, LocalTimeOfTheInstalledSeconds) {
  const char *tz = getenv("TZ");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string tz_antes = tz != nullptr ? tz : "";
  // A POSIX zone three hours west of UTC without summer time, so 22:13:20 UTC reads 19:13:20
  // whatever the machine's own zone.
  setenv("TZ", "BRT3", 1);
  const QD_RELOGIO relogio = {Calendario, nullptr, nullptr};
  QD_RelogioInstala(&relogio);
  g_segundos = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct tm t;
  ASSERT_EQ(QD_RelogioLocal(&t), &t);
  char texto[32];
  strftime(texto, sizeof texto, "%Y-%m-%d %H:%M:%S", &t);
  EXPECT_STREQ(texto, "2023-11-14 19:13:20");
  EXPECT_EQ(QD_RelogioLocal(nullptr), nullptr);
  g_segundos = INT64_MAX;  // beyond any year a struct tm holds
  EXPECT_EQ(QD_RelogioLocal(&t), nullptr);
  // A failed conversion returns null and also clears the caller's struct, which still held 2023
  // from the call above.
  EXPECT_EQ(t.tm_year, 0);
  EXPECT_EQ(t.tm_mday, 0);
  EXPECT_EQ(t.tm_hour, 0);
  if (tz != nullptr)
    setenv("TZ", tz_antes.c_str(), 1);
  else
    unsetenv("TZ");
  // Changing the environment alone does not update the C library's zone data; tzset makes it read
  // TZ again for later tests.
  tzset();
}

}  // namespace
