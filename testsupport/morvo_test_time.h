// Test support: a monotonic millisecond clock, bounded polling for another thread's progress,
// local times from calendar fields and the fake clock of the process. Header-only.
#pragma once

#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "qd_relogio.h"

namespace morvo_test {

// Milliseconds of the monotonic clock.
inline uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Polls cond every step_ms milliseconds until it holds or ms pass; whether it held. Waits for
// another thread's or program's progress are bounded this way, so that a test under heavy load
// fails instead of hanging. A condition that reads what another program writes (its log, its
// output) or makes a request takes a longer step.
template <typename F>
bool WaitUntil(F cond, int ms, int step_ms = 1) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  while (!cond()) {
    if (NowMs() > end) return false;
    usleep(static_cast<useconds_t>(step_ms) * 1000u);
  }
  return true;
}

// A broken-down local date and time, daylight saving left for mktime to find (tm_isdst -1).
inline struct tm LocalTm(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// The time_t of a local date and time.
inline int64_t LocalEpoch(int year, int month, int day, int hour, int minute = 0,
                          int second = 0) {
  struct tm t = LocalTm(year, month, day, hour, minute, second);
  return static_cast<int64_t>(mktime(&t));
}

// The process's clock (qd_relogio) replaced for the life of the object, so that a test moves
// time instead of waiting for it. The calendar time stands still until the test sets or advances
// it. The monotonic milliseconds move with Advance and AdvanceMs and with every sleep, by the
// sleep's length; they never go back, not even from one fake clock to the next. A sleep also
// counts itself and its milliseconds and yields for a moment, so that threads that wait in steps
// make progress without real waits. One fake clock at a time; its end puts back the system clock.
class FakeClock {
 public:
  static constexpr int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC

  explicit FakeClock(int64_t seconds = kStart, int32_t nanos = 0) {
    Set(seconds, nanos);
    ResetSlept();
    static const QD_RELOGIO relogio = {Calendar, Milliseconds, Sleep};
    QD_RelogioInstala(&relogio);
  }
  ~FakeClock() { QD_RelogioInstala(nullptr); }
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;

  static void Set(int64_t seconds, int32_t nanos = 0) {
    seconds_.store(seconds);
    nanos_.store(nanos);
  }
  // Moves the calendar time and the monotonic milliseconds.
  static void Advance(int64_t seconds) {
    seconds_.fetch_add(seconds);
    ms_.fetch_add(static_cast<uint64_t>(seconds) * 1000u);
  }
  // Moves the monotonic milliseconds only.
  static void AdvanceMs(uint64_t ms) { ms_.fetch_add(ms); }
  static int64_t Seconds() { return seconds_.load(); }
  // Milliseconds slept, and sleeps taken, since the clock was made or ResetSlept.
  static uint64_t SleptMs() { return slept_.load(); }
  static uint64_t Sleeps() { return sleeps_.load(); }
  static void ResetSlept() {
    slept_.store(0);
    sleeps_.store(0);
  }

 private:
  static QD_STATUS Calendar(int64_t *seconds, int32_t *nanos) {
    *seconds = seconds_.load();
    *nanos = nanos_.load();
    return 0;
  }
  static uint64_t Milliseconds() { return ms_.load(); }
  static void Sleep(uint32_t ms) {
    ms_.fetch_add(ms);
    slept_.fetch_add(ms);
    sleeps_.fetch_add(1);
    usleep(200);
  }

  static inline std::atomic<int64_t> seconds_{kStart};
  static inline std::atomic<int32_t> nanos_{0};
  static inline std::atomic<uint64_t> ms_{1000000};
  static inline std::atomic<uint64_t> slept_{0};
  static inline std::atomic<uint64_t> sleeps_{0};
};

}  // namespace morvo_test
