// Lazily created mutexes for the crypto helpers. A zeroed record is valid: the first lock
// moves the state 0 -> 1 atomically, allocates the lock and publishes it with state 2; a thread
// that finds state 1 waits for the creator (a few yields, then 1 ms naps).

#include "qd_mbedmutex.h"

#include "qd_cripto_trace.h"
#include "qd_mem.h"
#include "qd_process.h"

namespace {

QD_MBED_MUTEX g_libraryMutex = QD_MBED_MUTEX_INITIALIZER;

uint32_t load_state(const QD_MBED_MUTEX *m) { return __atomic_load_n(&m->state, __ATOMIC_ACQUIRE); }

// The created lock, creating it when needed; null when it could not be created.
QD_MUTEX *get_section(QD_MBED_MUTEX *m) {
  for (int tries = 0;; ++tries) {
    uint32_t expected = QD_MBED_MUTEX_NONE;
    if (__atomic_compare_exchange_n(&m->state, &expected, QD_MBED_MUTEX_CREATING, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      QD_MUTEX *section = static_cast<QD_MUTEX *>(QD_MALLOC_EX(sizeof(QD_MUTEX), QD_MEM_ZERO));
      if (section == nullptr || QD_MutexObjInit(section, 0) != 0) {
        if (section) QD_FREE(section);
        __atomic_store_n(&m->state, QD_MBED_MUTEX_NONE, __ATOMIC_RELEASE);
        return nullptr;
      }
      __atomic_store_n(&m->section, static_cast<void *>(section), __ATOMIC_RELAXED);
      __atomic_store_n(&m->state, QD_MBED_MUTEX_CREATED, __ATOMIC_RELEASE);
      return section;
    }
    if (expected == QD_MBED_MUTEX_CREATED)
      return static_cast<QD_MUTEX *>(__atomic_load_n(&m->section, __ATOMIC_RELAXED));
    // Another thread is creating it.
    QD_Sleep(tries < 10 ? 0 : 1);
  }
}

}  // namespace

extern "C" {

void QD_MbedMutexInit(QD_MBED_MUTEX *mutex) {
  if (mutex == nullptr) return;
  mutex->section = nullptr;
  __atomic_store_n(&mutex->state, QD_MBED_MUTEX_NONE, __ATOMIC_RELEASE);
}

void QD_MbedMutexFree(QD_MBED_MUTEX *mutex) {
  if (mutex == nullptr) return;
  if (load_state(mutex) == QD_MBED_MUTEX_CREATED && mutex->section != nullptr) {
    QD_MUTEX *section = static_cast<QD_MUTEX *>(mutex->section);
    if (QD_MutexObjDestroy(section) != 0) {
      // Still held: freeing it would leave the holder with a dangling lock.
      QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                    "QD_MbedMutexFree: mutex still in use");
      return;
    }
    QD_FREE(section);
  }
  QD_MbedMutexInit(mutex);
}

int QD_MbedMutexLock(QD_MBED_MUTEX *mutex) {
  if (mutex == nullptr) return QD_MBED_ERR_THREADING_BAD_INPUT;
  QD_MUTEX *section = get_section(mutex);
  if (section == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                  "QD_MbedMutexLock: lock could not be created");
    return QD_MBED_ERR_THREADING_BAD_INPUT;
  }
  return QD_MutexObjLock(section) == 0 ? 0 : QD_MBED_ERR_THREADING_BAD_INPUT;
}

int QD_MbedMutexUnlock(QD_MBED_MUTEX *mutex) {
  if (mutex == nullptr || load_state(mutex) != QD_MBED_MUTEX_CREATED)
    return QD_MBED_ERR_THREADING_BAD_INPUT;
  QD_MUTEX *section = static_cast<QD_MUTEX *>(mutex->section);
  return QD_MutexObjUnlock(section) == 0 ? 0 : QD_MBED_ERR_THREADING_BAD_INPUT;
}

int QD_CriptoRunOnce(void (*function)(void), volatile int *flag) {
  if (function == nullptr || flag == nullptr) return QD_MBED_ERR_THREADING_BAD_INPUT;
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0) return 0;
  int rc = QD_MbedMutexLock(&g_libraryMutex);
  if (rc != 0) return rc;
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0) {
    function();
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
  }
  return QD_MbedMutexUnlock(&g_libraryMutex);
}

}  // extern "C"
