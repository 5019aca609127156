// The monotonic nanosecond clock. CLOCK_MONOTONIC already counts nanoseconds, so no frequency
// conversion is needed.
#include "qd_clock.h"

#include <errno.h>
#include <time.h>

namespace {

// Stamps and subtracts nanosecond readings of CLOCK_MONOTONIC, and builds and tests absolute
// deadlines on the same clock. A stamp counts only while its marker is QD_CLOCK_VALID;
// QD_ClockElapsed puts a fresh reading in place of one that is not. The deadline functions work on
// plain timespec values and have no marker.
constexpr uint64_t kDivisor[] = {0, 1, 1000, 1000000, 1000000000};

uint64_t in_unit(uint64_t ns, int32_t unit) {
  // Keeps out index 0, whose divisor is 0.
  if (unit < QD_CLOCK_NS || unit > QD_CLOCK_S) return 0;
  return ns / kDivisor[unit];
}

}  // namespace

extern "C" QD_STATUS QD_ClockNow(QD_CLOCK *stamp) {
  if (stamp == nullptr) return QD_EINVAL;
  // Cleared first, so a failed read leaves even a formerly valid stamp invalid.
  stamp->marker = 0;
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return QD_ErrorFromErrno(errno);
  stamp->ns = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
  stamp->marker = QD_CLOCK_VALID;
  return 0;
}

extern "C" uint64_t QD_ClockElapsed(QD_CLOCK a, QD_CLOCK b, int32_t unit) {
  if (a.marker != QD_CLOCK_VALID || b.marker != QD_CLOCK_VALID) {
    // One reading serves both stamps, so two invalid ones give 0.
    QD_CLOCK now{};
    // The monotonic clock cannot fail on Linux; were it to, an invalid stamp counts as 0.
    if (QD_ClockNow(&now) != 0) now.ns = 0;
    if (a.marker != QD_CLOCK_VALID) a.ns = now.ns;
    if (b.marker != QD_CLOCK_VALID) b.ns = now.ns;
  }
  return in_unit(b.ns - a.ns, unit);
}

extern "C" QD_STATUS QD_ClockNowNs(uint64_t *ns) {
  QD_CLOCK now{};
  QD_STATUS st = QD_ClockNow(&now);
  if (ns != nullptr) *ns = st == 0 ? now.ns : 0;
  return st;
}

extern "C" uint64_t QD_ClockDiff(uint64_t a, uint64_t b, int32_t unit) {
  return in_unit(b - a, unit);
}

extern "C" int32_t QD_ClockIsValid(const QD_CLOCK *stamp) {
  return stamp != nullptr && stamp->marker == QD_CLOCK_VALID ? 1 : 0;
}

extern "C" void QD_ClockDeadline(struct timespec *deadline, int32_t ms) {
  if (deadline == nullptr) return;
  if (ms < 0) ms = 0;
  clock_gettime(CLOCK_MONOTONIC, deadline);
  deadline->tv_sec += ms / 1000;
  deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second: 700000000 plus 500 ms gives 1200000000,
  // stored as one more second and 200000000.
  if (deadline->tv_nsec >= 1000000000L) {
    deadline->tv_sec += 1;
    deadline->tv_nsec -= 1000000000L;
  }
}

extern "C" int64_t QD_ClockDeadlineLeftMs(const struct timespec *deadline) {
  if (deadline == nullptr) return 0;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t left = (int64_t(deadline->tv_sec) - int64_t(now.tv_sec)) * 1000000000LL +
                       (int64_t(deadline->tv_nsec) - int64_t(now.tv_nsec));
  // Rounding up makes 1 ns left count as 1 ms, so QD_ClockDeadlineExpired cannot report the end
  // early.
  return left <= 0 ? 0 : (left + 999999) / 1000000;
}

extern "C" int32_t QD_ClockDeadlineExpired(const struct timespec *deadline) {
  return QD_ClockDeadlineLeftMs(deadline) == 0 ? 1 : 0;
}
