// Test support: a monotonic millisecond clock, bounded polling for another thread's progress and
// local times from calendar fields. Header-only.
#pragma once

#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace morvo_test {

// Milliseconds of the monotonic clock.
inline uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Polls cond every millisecond until it holds or ms pass; whether it held. Waits for another
// thread's progress are bounded this way, so that a test under heavy load fails instead of
// hanging.
template <typename F>
bool WaitUntil(F cond, int ms) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  while (!cond()) {
    if (NowMs() > end) return false;
    usleep(1000);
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

}  // namespace morvo_test
