/* The monotonic nanosecond clock used to measure short intervals. */
#ifndef QD_CLOCK_H
#define QD_CLOCK_H

#include <stdint.h>
#include <time.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_CLOCK_VALID 368u

/* A time stamp: nanoseconds since an arbitrary origin, a marker that is 368 when the stamp is
 * valid, and one unused word. A stamp whose marker is not 368 stands for "now". */
typedef struct QD_CLOCK {
  uint64_t ns;
  uint32_t marker;
  uint32_t unused;
} QD_CLOCK;

/* Units of an elapsed time. */
#define QD_CLOCK_NS 1
#define QD_CLOCK_US 2
#define QD_CLOCK_MS 3
#define QD_CLOCK_S 4

/* Takes a stamp; 0 or the status of a failed clock read (the marker then stays 0). */
QD_STATUS QD_ClockNow(QD_CLOCK *stamp);
/* b minus a in the unit (unsigned; a later a gives a huge value); 0 for an unknown unit.
 * An invalid stamp means now. */
uint64_t QD_ClockElapsed(QD_CLOCK a, QD_CLOCK b, int32_t unit);
/* The current nanosecond value; on failure the status, and 0 in *ns. */
QD_STATUS QD_ClockNowNs(uint64_t *ns);
/* b minus a (nanosecond values) in the unit; 0 for an unknown unit. */
uint64_t QD_ClockDiff(uint64_t a, uint64_t b, int32_t unit);
/* 1 when the stamp's marker is 368, else 0 (also for null). */
int32_t QD_ClockIsValid(const QD_CLOCK *stamp);

/* Deadlines: absolute CLOCK_MONOTONIC times, as the timed waits of a condition or mutex set to
 * that clock take them. */
/* The time ms milliseconds from now into *deadline (a negative ms counts as 0). */
void QD_ClockDeadline(struct timespec *deadline, int32_t ms);
/* The milliseconds left until the deadline, rounded up; 0 once it has come. */
int64_t QD_ClockDeadlineLeftMs(const struct timespec *deadline);
/* 1 once the deadline has come, else 0. */
int32_t QD_ClockDeadlineExpired(const struct timespec *deadline);

#ifdef __cplusplus
}
#endif

#endif
