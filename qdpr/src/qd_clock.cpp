// The monotonic nanosecond clock. CLOCK_MONOTONIC already counts nanoseconds, so no frequency
// conversion is needed.
#include "qd_clock.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr uint64_t kDivisor[] = {0, 1, 1000, 1000000, 1000000000};

uint64_t in_unit(uint64_t ns, int32_t unit) {
  if (unit < QD_CLOCK_NS || unit > QD_CLOCK_S) return 0;
  return ns / kDivisor[unit];
}

}  // namespace

extern "C" QD_STATUS QD_ClockNow(QD_CLOCK *stamp) {
  if (stamp == nullptr) return QD_EINVAL;
  stamp->marker = 0;
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return QD_ErrorFromErrno(errno);
  stamp->ns = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
  stamp->marker = QD_CLOCK_VALID;
  return 0;
}

extern "C" uint64_t QD_ClockElapsed(QD_CLOCK a, QD_CLOCK b, int32_t unit) {
  if (a.marker != QD_CLOCK_VALID || b.marker != QD_CLOCK_VALID) {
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
