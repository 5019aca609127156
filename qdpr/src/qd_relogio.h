/* qd_relogio: the one replaceable clock of the process. Every time-driven rule of the system
 * (due times and expiry, re-read and re-open intervals, files named by date, time stamps in
 * messages, retry pauses and the slow-write alarm) reads the time and takes its pauses here, so
 * that a test can move time instead of waiting for it.
 *
 * Three readings make the clock: the calendar time, a monotonic millisecond count and a sleep.
 * Short intervals that only measure (traces, wait deadlines) keep the monotonic stamps of
 * qd_clock, which no test replaces. */
#ifndef QD_RELOGIO_H
#define QD_RELOGIO_H

#include <stdint.h>
#include <time.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A clock: the calendar time (seconds since 1970 UTC and nanoseconds within that second,
 * 0 to 999,999,999; 0 or a status), milliseconds since an arbitrary origin that never go back,
 * and a sleep of ms milliseconds. */
typedef struct QD_RELOGIO {
  QD_STATUS (*calendario)(int64_t *segundos, int32_t *nanos);
  uint64_t (*milissegundos)(void);
  void (*dorme)(uint32_t ms);
} QD_RELOGIO;

/* Installs the clock of the process; null, or a null member, puts back the system's reading.
 * The record is copied. Meant for tests, before the threads that read the clock start. */
void QD_RelogioInstala(const QD_RELOGIO *relogio);

/* The calendar time. A failure of an installed reading, or nanoseconds out of range, is answered
 * by the system clock instead; so this always gives 0. Either pointer may be null. */
QD_STATUS QD_RelogioAgora(int64_t *segundos, int32_t *nanos);
/* The seconds of QD_RelogioAgora, like time(). */
int64_t QD_RelogioSegundos(void);
/* Those seconds as local time (the process TZ) into *out, which is returned. Null for a null
 * out, and null with *out zeroed when the time cannot be converted. */
struct tm *QD_RelogioLocal(struct tm *out);

/* The monotonic milliseconds. */
uint64_t QD_RelogioMilissegundos(void);
/* Sleeps ms milliseconds (the system's sleep carries on after a signal). */
void QD_RelogioDorme(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
