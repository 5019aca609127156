/* Lazily created mutexes in the shape mbed TLS's threading layer calls them, and a run-once
 * under one process-wide such mutex.
 *
 * A zeroed QD_MBED_MUTEX is valid: its lock is created at the first QD_MbedMutexLock. */
#ifndef QD_MBEDMUTEX_H
#define QD_MBEDMUTEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mbed TLS's threading error for bad input. */
#define QD_MBED_ERR_THREADING_BAD_INPUT (-0x001C)

enum {
  QD_MBED_MUTEX_NONE = 0,     /* not created */
  QD_MBED_MUTEX_CREATING = 1, /* another thread is creating it */
  QD_MBED_MUTEX_CREATED = 2
};

typedef struct QD_MBED_MUTEX {
  uint32_t state; /* QD_MBED_MUTEX_NONE / _CREATING / _CREATED, changed atomically */
  void *section;  /* the lock, allocated on first use */
} QD_MBED_MUTEX;

#define QD_MBED_MUTEX_INITIALIZER \
  { 0, 0 }

/* State and lock pointer to 0. */
void QD_MbedMutexInit(QD_MBED_MUTEX *mutex);
/* Deletes and frees a created lock and zeroes the mutex. Must not be locked. */
void QD_MbedMutexFree(QD_MBED_MUTEX *mutex);
/* Creates the lock on first use and takes it: 0, or QD_MBED_ERR_THREADING_BAD_INPUT when it
 * cannot be created (or mutex is NULL). */
int QD_MbedMutexLock(QD_MBED_MUTEX *mutex);
/* Releases it: 0, or QD_MBED_ERR_THREADING_BAD_INPUT when it was never created. */
int QD_MbedMutexUnlock(QD_MBED_MUTEX *mutex);

/* Under the library-wide mutex: when *flag is 0, calls function and sets *flag to 1.
 * 0, or non-zero when the mutex could not be taken or released (or an argument is NULL). */
int QD_CriptoRunOnce(void (*function)(void), volatile int *flag);

#ifdef __cplusplus
}
#endif

#endif /* QD_MBEDMUTEX_H */
