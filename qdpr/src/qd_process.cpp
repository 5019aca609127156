// qd_process: threads, mutexes, conditions, reader/writer locks, semaphores, run-once words,
// per-thread records, thread-data keys, sleeping and atomics, on pthreads.
#include "qd_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "plat_crash.h"
#include "qd_clock.h"
#include "qd_mem.h"
#include "qd_trace.h"

namespace {

// Wraps pthreads in records whose functions return QD_STATUS values and trace failing system
// calls. The synchronisation types come as Obj functions that work on a caller's record and as
// handle functions that put such a record on the heap. The emulated condition is built from the
// semaphores and a mutex, and the emulated reader/writer lock from a mutex and two conditions. A
// thread started here finds its own record through one pthread key, and a guard in its start
// routine runs the clean-up list and drops its reference. A constructor sets up the key and the
// main thread's record before main.
constexpr const char* kCat = "qdpr/process";
// Runtime bookkeeping records hold no secrets: allocated and freed without wiping.
constexpr QD_MEMFLAGS kRecordFlags = QD_MEM_NOWIPE;

// The pthread functions return their error instead of setting errno, so the code is passed in. The
// macro supplies the caller's line, so the trace points at the failing call and not at this
// helper.
QD_STATUS TraceErr(const char* function, int err, int line) {
  return QD_ErrorFromErrno(QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, kCat, function, err, __FILE__, line));
}
#define TRACE_ERR(function, err) TraceErr((function), (err), __LINE__)

// Refuses sizes the allocator's 32-bit parameter would cut off. Records from here must go back
// through FreeRecord, which passes the same flags.
void* AllocRecord(size_t size) {
  if (size > UINT32_MAX) return nullptr;
  return QD_MemMallocExAt(static_cast<uint32_t>(size), kRecordFlags, 0, __func__, __FILE__, __LINE__);
}
void FreeRecord(void* p) { QD_MemFreeEx(p, kRecordFlags, 0); }

// A thread's id does not change, so each thread asks the kernel once; the child of a fork is a
// new thread and asks again.
thread_local int32_t t_tid = 0;
// The child of a fork inherits the cached id of the forking thread, so the handler clears it there
// and GetTid asks again. The variable exists only so that the registration runs during static
// initialisation.
[[maybe_unused]] const int g_tidAposFork = pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });

int32_t GetTid() {
  if (t_tid == 0) t_tid = static_cast<int32_t>(syscall(SYS_gettid));
  return t_tid;
}

// Timed waits on such a condition compare their deadline with the monotonic clock, so setting the
// wall clock neither shortens nor prolongs them. Deadlines passed to it must be taken from that
// clock too.
QD_STATUS InitCondMonotonic(pthread_cond_t* pc) {
  pthread_condattr_t ca;
  int e = pthread_condattr_init(&ca);
  if (e != 0) return TRACE_ERR("pthread_condattr_init", e);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  e = pthread_cond_init(pc, &ca);
  pthread_condattr_destroy(&ca);
  if (e != 0) return TRACE_ERR("pthread_cond_init", e);
  return 0;
}

// ---- process-wide state ------------------------------------------------------------------

pthread_key_t g_slot;
pthread_once_t g_slot_once = PTHREAD_ONCE_INIT;
QD_STATUS g_startup_status = 0;

// Records for threads that were not started here, such as the main thread. Places are handed out
// by a rising counter and are not given back when a thread ends, so the array limits how many
// threads can be adopted in the life of the process.
QD_THREAD_DATA g_adopted[QD_THREAD_ADOPTED_MAX];
int32_t g_adopt_count = 0;

// Guards the default attributes, the once-mutex creation and the run-once words.
QD_MUTEX g_global;  // zero-filled: kind 0
// Held while a run-once function executes, so that g_global need not be. QD_RunOnce creates it on
// first use, under g_global.
QD_MUTEX g_once_mutex;
int32_t g_once_mutex_ready = 0;
QD_THREAD_ATTR g_default_attr = {0, nullptr, 0};

pthread_once_t g_startup_once = PTHREAD_ONCE_INIT;
QD_STATUS g_startup_result = 0;

// The key has no destructor: a record is either on the stack of ThreadStart, in g_adopted or owned
// by whoever set it, so nothing is to be freed when a thread ends.
void SlotCreate() {
  if (pthread_key_create(&g_slot, nullptr) != 0) g_startup_status = QD_EAGAIN;
}

// pthread_once makes later callers wait for the creation and see its result, so the status can be
// read without a lock. A failed creation is not tried again.
QD_STATUS EnsureSlot() {
  pthread_once(&g_slot_once, SlotCreate);
  return g_startup_status;
}

// Null means either that the key could not be created or that this thread has no record; callers
// treat both alike.
QD_THREAD_DATA* SlotGet() {
  if (EnsureSlot() != 0) return nullptr;
  return static_cast<QD_THREAD_DATA*>(pthread_getspecific(g_slot));
}

// ---- mutexes ------------------------------------------------------------------------------

int32_t KindLoad(const QD_MUTEX* m) { return __atomic_load_n(&m->kind, __ATOMIC_ACQUIRE); }

// The pthread mutex is recursive even for the kind that forbids recursion. That kind detects a
// second lock itself through the owner word, after getting in.
QD_STATUS InitPthreadMutex(pthread_mutex_t* pm, bool robust) {
  pthread_mutexattr_t ma;
  int e = pthread_mutexattr_init(&ma);
  if (e != 0) return TRACE_ERR("pthread_mutexattr_init", e);
  pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  if (robust) pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  e = pthread_mutex_init(pm, &ma);
  pthread_mutexattr_destroy(&ma);
  if (e != 0) return TRACE_ERR("pthread_mutex_init", e);
  return 0;
}

// Spin word: compare-exchange 0 -> 1. Busy: ten yields, then 1 ms sleeps.
QD_STATUS SpinTake(uint32_t* word, bool trylock) {
  // Retries 0 to 9 only yield, and from the eleventh failure on the thread sleeps 1 ms between
  // attempts, so a long hold does not burn a processor.
  for (int retries = 0;; ++retries) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return 0;
    // The word holds 0 or 1 while it is in use; another value means that the record was not set up
    // as a mutex.
    if (expected != 1) return QD_EINVAL;
    if (trylock) return QD_EBUSY;
    if (retries < 10) {
      sched_yield();
    } else {
      struct timespec ts = {0, 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}

QD_STATUS SpinRelease(uint32_t* word) {
  // No owner is recorded, so only the holder may call this. A word that was already 0 gives 22.
  uint32_t prev = __atomic_exchange_n(word, 0u, __ATOMIC_SEQ_CST);
  return prev == 1 ? 0 : QD_EINVAL;
}

// A zero-filled record gets its recursive mutex on first use, under the spin word.
QD_STATUS LazySetup(QD_MUTEX* m) {
  QD_STATUS st = SpinTake(&m->spin, false);
  if (st != 0) return st;
  QD_STATUS made = 0;
  // Another thread may have finished the set-up while this one waited for the spin word;
  // initialising a second time would wreck a mutex already in use.
  if (KindLoad(m) == QD_MUTEX_KIND_LAZY) {
    made = InitPthreadMutex(&m->pm, false);
    // The kind is published last, with release order, so a thread that reads it through KindLoad
    // also sees the initialised pthread mutex. When the creation fails the kind stays 0 and the
    // next lock tries again.
    if (made == 0) __atomic_store_n(&m->kind, QD_MUTEX_KIND_RECURSIVE, __ATOMIC_RELEASE);
  }
  QD_STATUS rel = SpinRelease(&m->spin);
  return made != 0 ? made : rel;
}

QD_STATUS TraceRecursion(int line) {
  QD_TraceText(QD_TRACE_LEVEL_CALLFAIL, kCat, "Mutex nao recursivo travado de novo pela mesma thread",
               __FILE__, line);
  return QD_EDEADLK;
}

// Shared body of lock and try-lock for all kinds. A busy try-lock is an ordinary answer and
// returns without a trace, while other pthread errors are traced.
QD_STATUS MutexLockImpl(QD_MUTEX* m, bool trylock) {
  if (m == nullptr) return QD_EINVAL;
  int32_t kind = KindLoad(m);
  if (kind == QD_MUTEX_KIND_LAZY) {
    QD_STATUS st = LazySetup(m);
    if (st != 0) return st;
    kind = KindLoad(m);
  }
  int e;
  switch (kind) {
    case QD_MUTEX_KIND_RECURSIVE:
      e = trylock ? pthread_mutex_trylock(&m->pm) : pthread_mutex_lock(&m->pm);
      if (e == 0) return 0;
      if (e == EBUSY && trylock) return QD_EBUSY;
      return TRACE_ERR(trylock ? "pthread_mutex_trylock" : "pthread_mutex_lock", e);
    case QD_MUTEX_KIND_KERNEL:
      e = trylock ? pthread_mutex_trylock(&m->pm) : pthread_mutex_lock(&m->pm);
      if (e == 0) return 0;
      if (e == EBUSY && trylock) return QD_EBUSY;
      if (e == EOWNERDEAD) {
        // The owner died holding it: the caller owns it now; the state it guards may be
        // half-changed, which the caller learns from 401.
        QD_TraceLibc(QD_TRACE_LEVEL_CALLFAIL, kCat, trylock ? "pthread_mutex_trylock" : "pthread_mutex_lock",
                     e, __FILE__, __LINE__);
        // This must happen before the mutex is unlocked; otherwise a robust mutex becomes
        // permanently unusable and later locks fail.
        pthread_mutex_consistent(&m->pm);
        // The status is not 0, yet the lock is held, so the caller must still unlock it.
        return QD_ABANDONED;
      }
      return TRACE_ERR(trylock ? "pthread_mutex_trylock" : "pthread_mutex_lock", e);
    case QD_MUTEX_KIND_SPIN:
      return SpinTake(&m->spin, trylock);
    case QD_MUTEX_KIND_NORECURSE:
      e = trylock ? pthread_mutex_trylock(&m->pm) : pthread_mutex_lock(&m->pm);
      if (e == EBUSY && trylock) return QD_EBUSY;
      if (e != 0) return TRACE_ERR(trylock ? "pthread_mutex_trylock" : "pthread_mutex_lock", e);
      // The recursive pthread mutex lets its holder in again and keeps others out, so a set owner
      // word at this point can only come from this same thread. The extra level is given back and
      // the first hold stays intact.
      if (__atomic_load_n(&m->owner, __ATOMIC_RELAXED) != 0) {
        pthread_mutex_unlock(&m->pm);
        return TraceRecursion(__LINE__);
      }
      __atomic_store_n(&m->owner, 1u, __ATOMIC_RELAXED);
      return 0;
    default:
      return QD_EINVAL;
  }
}

// ---- semaphores ----------------------------------------------------------------------------

QD_STATUS SemRelease(QD_SEM* s, int32_t n) {
  if (s == nullptr || s->valid != 1 || n < 1) return QD_EINVAL;
  pthread_mutex_lock(&s->pm);
  // Compared as maximum - n so that the sum cannot overflow. With maximum 5, count 4 and n 2 the
  // test is 4 > 3, so the post fails and none of the units is added.
  if (s->count > s->maximum - n) {
    pthread_mutex_unlock(&s->pm);
    return TRACE_ERR("sem_post", EOVERFLOW);
  }
  s->count += n;
  // One unit can satisfy only one waiter, so one is woken; several units need a broadcast, and
  // waiters that find the count back at 0 go on waiting.
  if (n == 1)
    pthread_cond_signal(&s->pc);
  else
    pthread_cond_broadcast(&s->pc);
  pthread_mutex_unlock(&s->pm);
  return 0;
}

// ---- conditions ----------------------------------------------------------------------------

pthread_mutex_t g_cond_setup = PTHREAD_MUTEX_INITIALIZER;

int32_t CondState(const QD_COND* c) { return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE); }

// Sets up a condition in state 0: native unless the emulation is asked for.
QD_STATUS CondSetup(QD_COND* c, uint32_t flags) {
  // QD_CondNativeAvailable returns a status, so 0 means that native conditions can be used.
  if ((flags & QD_COND_FLAG_EMULATE) == 0 && QD_CondNativeAvailable() == 0) {
    QD_STATUS st = InitCondMonotonic(&c->pc);
    if (st != 0) return st;
    __atomic_store_n(&c->state, QD_COND_STATE_NATIVE, __ATOMIC_RELEASE);
    return 0;
  }
  // The gate starts open with a single place, and the waiter semaphore starts empty so that a wait
  // blocks until a release posts it. A failing step undoes the earlier ones in reverse order.
  QD_STATUS st = QD_SemObjInit(&c->gate, 1, 1);
  if (st != 0) return st;
  st = QD_SemObjInit(&c->waiters, 0, 0x7FFFFFFF);
  if (st != 0) {
    QD_SemObjDestroy(&c->gate);
    return st;
  }
  st = QD_MutexObjInit(&c->mutex, 0);
  if (st != 0) {
    QD_SemObjDestroy(&c->waiters);
    QD_SemObjDestroy(&c->gate);
    return st;
  }
  c->waiting = 0;
  c->released = 0;
  // The state goes last, with release order, so a thread that reads it through CondState finds
  // both semaphores and the mutex ready.
  __atomic_store_n(&c->state, QD_COND_STATE_EMULATED, __ATOMIC_RELEASE);
  return 0;
}

QD_STATUS CondSetupLazy(QD_COND* c) {
  pthread_mutex_lock(&g_cond_setup);
  QD_STATUS st = 0;
  // Two threads may reach a zero-filled condition together; the second finds the state already set
  // and must not build it again. After a failure the state stays unset, so a later wait can retry.
  if (CondState(c) == QD_COND_STATE_NONE) st = CondSetup(c, 0);
  pthread_mutex_unlock(&g_cond_setup);
  return st;
}

QD_STATUS NativeWait(QD_COND* c, QD_MUTEX* m, int32_t ms) {
  // pthread_cond_wait works on the pthread mutex alone. A spin mutex has none, and the
  // non-recursive kind would keep its owner word set during the wait, so only the recursive kind
  // is accepted. The caller must hold it exactly once, since the wait gives up a single level.
  if (KindLoad(m) != QD_MUTEX_KIND_RECURSIVE) return QD_EINVAL;
  int e;
  if (ms < 0) {
    e = pthread_cond_wait(&c->pc, &m->pm);
  } else {
    struct timespec ts;
    QD_ClockDeadline(&ts, ms);
    e = pthread_cond_timedwait(&c->pc, &m->pm, &ts);
    // Running out of time is a normal result and is not traced; the mutex is held again by then. A
    // return of 0 may also be a spurious wake-up, so callers test their condition in a loop.
    if (e == ETIMEDOUT) return QD_ETIMEDOUT;
  }
  if (e != 0) return TRACE_ERR(ms < 0 ? "pthread_cond_wait" : "pthread_cond_timedwait", e);
  return 0;
}

// The emulation over two semaphores. The gate orders new waiters after a release that is still
// being consumed; the releasing thread posts the waiter semaphore while it holds the internal
// mutex, so whoever holds that mutex sees (posts not yet taken) + (waiters woken but not yet
// counted off) == released. A waiter whose wait ended without a post can therefore tell
// whether it must take one of the released places (a post is still there: it takes it, so no
// later waiter is woken by it) or whether it is still counted as waiting.
QD_STATUS EmulatedWait(QD_COND* c, QD_MUTEX* m, int32_t ms) {
  // Blocks while an earlier release is still being consumed. Without it a newcomer could take a
  // post meant for a thread that was already waiting.
  QD_STATUS st = QD_SemObjWait(&c->gate, -1);
  if (st != 0) return st;
  c->waiting += 1;
  QD_SemObjPost(&c->gate);

  // The caller is counted as waiting before its mutex is released, so a signal sent right after
  // the unlock already sees it and the wake-up is not lost.
  QD_STATUS outcome = QD_MutexObjUnlock(m);
  const bool unlocked = (outcome == 0);
  if (unlocked) outcome = QD_SemObjWait(&c->waiters, ms);

  QD_MutexObjLock(&c->mutex);
  bool last_of_release = false;
  if (unlocked && outcome == 0) {
    // The waiter that takes the last released place reopens the gate. After a broadcast to two
    // waiters released is 2: the first lowers it to 1, the second sees 1, lowers it to 0 and posts
    // the gate.
    last_of_release = (c->released == 1);
    c->released -= 1;
  } else if (c->released > 0) {
    if (QD_SemObjWait(&c->waiters, 0) == 0) {
      // A release counted this waiter: its wake-up wins over the deadline.
      last_of_release = (c->released == 1);
      c->released -= 1;
      if (unlocked) outcome = 0;
    } else {
      // Every post of the release is taken by others: this waiter is still counted as
      // waiting, and the gate is held closed by that release, so the count is ours to change.
      c->waiting -= 1;
    }
  } else {
    // No release is in progress, so newcomers may be changing the waiting count under the gate,
    // and this thread needs it too. Newcomers holding the gate do not need the internal mutex, so
    // waiting for it here cannot deadlock with them.
    QD_SemObjWait(&c->gate, -1);
    c->waiting -= 1;
    QD_SemObjPost(&c->gate);
  }
  QD_MutexObjUnlock(&c->mutex);
  if (last_of_release) QD_SemObjPost(&c->gate);

  // The caller gets its mutex back after a timeout as well. If the unlock had failed, it was never
  // given up and is not taken again; a failing relock replaces the wait's own result.
  if (unlocked) {
    QD_STATUS relock = QD_MutexObjLock(m);
    if (relock != 0) return relock;
  }
  return outcome;
}

QD_STATUS EmulatedRelease(QD_COND* c, bool all) {
  QD_STATUS st = QD_MutexObjLock(&c->mutex);
  if (st != 0) return st;
  // With no release in progress the gate has to be closed first, which also fixes the waiting
  // count. If nobody waits, it is reopened and the signal has no effect, as with a pthread
  // condition.
  if (c->released == 0) {
    QD_SemObjWait(&c->gate, -1);
    if (c->waiting == 0) {
      QD_SemObjPost(&c->gate);
      QD_MutexObjUnlock(&c->mutex);
      return 0;
    }
  } else if (c->waiting == 0) {
    QD_MutexObjUnlock(&c->mutex);
    return 0;
  }
  // With three waiting, a signal gives released 1 and waiting 2; a second signal before the first
  // waiter has left gives released 2 and waiting 1. Both counts change before the posts, under the
  // internal mutex that a woken waiter needs to count itself off.
  int32_t n = all ? c->waiting : 1;
  c->released += n;
  c->waiting -= n;
  st = SemRelease(&c->waiters, n);
  QD_MutexObjUnlock(&c->mutex);
  return st;
}

QD_STATUS CondWaitMs(QD_COND* c, QD_MUTEX* m, int32_t ms) {
  if (c == nullptr || m == nullptr) return QD_EINVAL;
  int32_t state = CondState(c);
  if (state == QD_COND_STATE_NONE) {
    QD_STATUS st = CondSetupLazy(c);
    if (st != 0) return st;
    // Read again because the set-up, here or in another thread, decided between native and
    // emulated. A destroyed condition matches neither and gives 22.
    state = CondState(c);
  }
  if (state == QD_COND_STATE_NATIVE) return NativeWait(c, m, ms);
  if (state == QD_COND_STATE_EMULATED) return EmulatedWait(c, m, ms);
  return QD_EINVAL;
}

QD_STATUS CondRelease(QD_COND* c, bool all) {
  if (c == nullptr) return QD_EINVAL;
  switch (CondState(c)) {
    case QD_COND_STATE_NONE:
      // A wait sets the condition up before it blocks, so in this state nobody can be waiting and
      // there is nothing to wake.
      return 0;
    case QD_COND_STATE_NATIVE: {
      int e = all ? pthread_cond_broadcast(&c->pc) : pthread_cond_signal(&c->pc);
      if (e != 0) return TRACE_ERR(all ? "pthread_cond_broadcast" : "pthread_cond_signal", e);
      return 0;
    }
    case QD_COND_STATE_EMULATED:
      return EmulatedRelease(c, all);
    default:
      return QD_EINVAL;
  }
}

// Milliseconds left of a deadline; -1 for forever.
QD_STATUS TimeoutRemaining(QD_TIMEOUT* t, int32_t* ms) {
  // A null timeout means forever, the same as one initialised with negative milliseconds.
  if (t == nullptr || t->state == QD_TIMEOUT_FOREVER) {
    *ms = -1;
    return 0;
  }
  if (t->state != QD_TIMEOUT_ARMED && t->state != QD_TIMEOUT_STARTED) return QD_EINVAL;
  QD_CLOCK now;
  QD_STATUS st = QD_ClockNow(&now);
  if (st != 0) return st;
  // The period starts at the first wait and not at QD_TimeoutInit. With ms 500 the first call
  // gives 500; a call 200 ms later gives 300, and from 500 ms on the result is 0. The elapsed time
  // is compared in 64 bits before it is narrowed, so a very late call cannot wrap.
  if (t->state == QD_TIMEOUT_ARMED) {
    t->start = now.ns;
    t->state = QD_TIMEOUT_STARTED;
    *ms = t->ms;
    return 0;
  }
  QD_CLOCK start = {t->start, QD_CLOCK_VALID, 0};
  uint64_t elapsed = QD_ClockElapsed(start, now, QD_CLOCK_MS);
  *ms = elapsed >= static_cast<uint64_t>(t->ms) ? 0 : static_cast<int32_t>(t->ms - static_cast<int32_t>(elapsed));
  return 0;
}

// ---- reader/writer locks -------------------------------------------------------------------

bool ModeValid(int32_t mode) { return mode == QD_RWLOCK_SHARED || mode == QD_RWLOCK_EXCLUSIVE; }

QD_STATUS NativeRwLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  int e = mode == QD_RWLOCK_SHARED ? pthread_rwlock_rdlock(&rw->body.native)
                                   : pthread_rwlock_wrlock(&rw->body.native);
  if (e != 0) return TRACE_ERR(mode == QD_RWLOCK_SHARED ? "pthread_rwlock_rdlock" : "pthread_rwlock_wrlock", e);
  return 0;
}
QD_STATUS NativeRwTryLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  int e = mode == QD_RWLOCK_SHARED ? pthread_rwlock_tryrdlock(&rw->body.native)
                                   : pthread_rwlock_trywrlock(&rw->body.native);
  if (e == EBUSY) return QD_EBUSY;
  if (e != 0) return TRACE_ERR(mode == QD_RWLOCK_SHARED ? "pthread_rwlock_tryrdlock" : "pthread_rwlock_trywrlock", e);
  return 0;
}
QD_STATUS NativeRwUnlock(QD_RWLOCK* rw, int32_t mode) {
  // pthreads has one unlock for both modes, so the mode is only checked for being a valid value
  // and not against the way the lock is held.
  if (!ModeValid(mode)) return QD_EINVAL;
  int e = pthread_rwlock_unlock(&rw->body.native);
  if (e != 0) return TRACE_ERR("pthread_rwlock_unlock", e);
  return 0;
}
QD_STATUS NativeRwDestroy(QD_RWLOCK* rw) {
  int e = pthread_rwlock_destroy(&rw->body.native);
  if (e != 0) return TRACE_ERR("pthread_rwlock_destroy", e);
  return 0;
}

// This variant ignores the difference between the modes: shared holders exclude each other too. As
// the mutex is recursive, one thread may nest its locks.
QD_STATUS PlainRwLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  return QD_MutexObjLock(&rw->body.emu.mutex);
}
QD_STATUS PlainRwTryLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  return QD_MutexObjTryLock(&rw->body.emu.mutex);
}
QD_STATUS PlainRwUnlock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  return QD_MutexObjUnlock(&rw->body.emu.mutex);
}
QD_STATUS PlainRwDestroy(QD_RWLOCK* rw) { return QD_MutexObjDestroy(&rw->body.emu.mutex); }

// The holders field carries the whole state: 0 is free, a positive value counts the readers and -1
// is one writer. Fields are read and changed only under the record's mutex, which the waits give
// up while they block.
QD_STATUS EmuRwLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  auto& b = rw->body.emu;
  QD_STATUS st = QD_MutexObjLock(&b.mutex);
  if (st != 0) return st;
  if (mode == QD_RWLOCK_SHARED) {
    // Counted before any wait so that an unlocking thread knows whom to wake. A reader steps back
    // for waiting writers only once; after that wake-up it needs only that no writer holds the
    // lock, so a steady queue of writers cannot keep it out for good.
    b.waiting_readers += 1;
    // Writers are preferred: a reader arriving while one waits lets it go first.
    if (b.waiting_writers > 0) st = QD_CondObjWait(&b.readers, &b.mutex, -1);
    while (st == 0 && b.holders < 0) st = QD_CondObjWait(&b.readers, &b.mutex, -1);
    b.waiting_readers -= 1;
    if (st == 0) b.holders += 1;
  } else {
    // A waiting writer makes new readers step back, so the present readers drain and the writer
    // gets its turn.
    b.waiting_writers += 1;
    while (st == 0 && b.holders != 0) st = QD_CondObjWait(&b.writers, &b.mutex, -1);
    b.waiting_writers -= 1;
    if (st == 0) b.holders = -1;
  }
  QD_MutexObjUnlock(&b.mutex);
  return st;
}
QD_STATUS EmuRwTryLock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  auto& b = rw->body.emu;
  // The internal mutex is taken with a normal lock, since it is held only for short counting; the
  // try applies to the reader/writer lock itself.
  QD_STATUS st = QD_MutexObjLock(&b.mutex);
  if (st != 0) return st;
  if (mode == QD_RWLOCK_SHARED) {
    // Waiting writers also count as busy for a reader, in line with the preference that EmuRwLock
    // gives them.
    if (b.waiting_writers == 0 && b.holders >= 0)
      b.holders += 1;
    else
      st = QD_EBUSY;
  } else {
    if (b.holders == 0)
      b.holders = -1;
    else
      st = QD_EBUSY;
  }
  QD_MutexObjUnlock(&b.mutex);
  return st;
}
QD_STATUS EmuRwUnlock(QD_RWLOCK* rw, int32_t mode) {
  if (!ModeValid(mode)) return QD_EINVAL;
  auto& b = rw->body.emu;
  QD_STATUS st = QD_MutexObjLock(&b.mutex);
  if (st != 0) return st;
  if (mode == QD_RWLOCK_SHARED) {
    if (b.holders <= 0) {
      st = QD_EINVAL;  // not held shared: counts stay as they are
    } else {
      b.holders -= 1;
      // Only the last reader wakes anyone: with holders at 2 the first unlock leaves 1 and stays
      // silent, the second reaches 0 and signals one writer.
      if (b.holders == 0) {
        if (b.waiting_writers > 0)
          st = QD_CondObjSignal(&b.writers);
        else if (b.waiting_readers > 0)
          st = QD_CondObjBroadcast(&b.readers);
      }
    }
  } else {
    if (b.holders != -1) {
      st = QD_EINVAL;  // not held exclusive
    } else {
      b.holders = 0;
      // After a writer the waiting readers go first, while the last reader prefers a writer. The
      // two sides therefore take turns when both are waiting.
      if (b.waiting_readers > 0)
        st = QD_CondObjBroadcast(&b.readers);
      else if (b.waiting_writers > 0)
        st = QD_CondObjSignal(&b.writers);
    }
  }
  QD_MutexObjUnlock(&b.mutex);
  return st;
}
QD_STATUS EmuRwDestroy(QD_RWLOCK* rw) {
  auto& b = rw->body.emu;
  // Each part is destroyed even if an earlier one fails, and the first failure is what the caller
  // gets.
  QD_STATUS first = QD_CondObjDestroy(&b.readers);
  QD_STATUS st = QD_CondObjDestroy(&b.writers);
  if (first == 0) first = st;
  st = QD_MutexObjDestroy(&b.mutex);
  if (first == 0) first = st;
  return first;
}

// Lock, unlock and try-lock share one signature, so an entry in the wrong place would still
// compile. The order here has to match the fields of QD_RWLOCK_OPS.
const QD_RWLOCK_OPS kRwNative = {NativeRwLock, NativeRwUnlock, NativeRwTryLock, NativeRwDestroy};
const QD_RWLOCK_OPS kRwPlain = {PlainRwLock, PlainRwUnlock, PlainRwTryLock, PlainRwDestroy};
const QD_RWLOCK_OPS kRwEmulated = {EmuRwLock, EmuRwUnlock, EmuRwTryLock, EmuRwDestroy};

// ---- threads -------------------------------------------------------------------------------

// Drops one reference of a thread record; the last one frees it and releases the system
// thread (detached unless it was joined).
void ThreadRelease(QD_THREAD* t, bool self) {
  // The count covers the creator's handle and the running thread. Whoever drops the last reference
  // does the rest, so the record outlives both users in either order.
  if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  // A joined thread has already been reclaimed by pthread_join, and its handle must not be used
  // again. A thread releasing itself uses pthread_self because t->handle is not stored for threads
  // created without an out handle.
  if (!t->joined) {
    int e = pthread_detach(self ? pthread_self() : t->handle);
    if (e != 0) TRACE_ERR("pthread_detach", e);
  }
  FreeRecord(t);
}

void CleanupRunList(QD_THREAD_DATA* d) {
  while (d->cleanup != nullptr) {
    QD_CLEANUP_ENTRY* head = d->cleanup;
    // The list is a ring, so the last entry is the head's prev and functions run newest first:
    // after pushes A, B, C they run C, B, A.
    QD_CLEANUP_ENTRY* e = head->prev;  // most recently pushed
    if (e == head) {
      d->cleanup = nullptr;
    } else {
      e->prev->next = head;
      head->prev = e->prev;
    }
    QD_CLEANUP_FUNC fn = e->func;
    void* arg = e->arg;
    // The entry is unlinked and freed before its function runs, so that function may itself push
    // entries, which this loop then runs too, or run the list.
    FreeRecord(e);
    fn(arg);
  }
}

// The end of a thread started here, whether its function returned or it left through
// QD_ThreadExit (pthread_exit unwinds through this frame): its clean-up list runs, it drops its
// reference, its slot is cleared and its alternate signal stack released.
struct ThreadEnd {
  QD_THREAD* t;
  QD_THREAD_DATA* d;
  bool slot_set;
  ~ThreadEnd() {
    // The clean-up functions run while the slot is still set, so they can still reach the thread's
    // record.
    if (slot_set) CleanupRunList(d);
    // The record lies on the stack of ThreadStart, so the pointer must not outlive it. This has to
    // come before the release, which may free t.
    t->data = nullptr;
    ThreadRelease(t, true);
    if (slot_set) pthread_setspecific(g_slot, nullptr);
    PLAT_CrashThreadDetach();
  }
};

void* ThreadStart(void* p) {
  QD_THREAD* t = static_cast<QD_THREAD*>(p);
  // QD_ThreadGetId spins until this value appears, so nothing slow should be put in front of it.
  __atomic_store_n(&t->tid, GetTid(), __ATOMIC_RELEASE);
  PLAT_CrashThreadAttach();
  QD_THREAD_DATA data;
  memset(&data, 0, sizeof data);
  data.thread = t;
  bool slot_set = EnsureSlot() == 0 && pthread_setspecific(g_slot, &data) == 0;
  // Built before the early return so that the reference and the signal stack are released on that
  // path as well; slot_set keeps it from using a record that was never installed.
  ThreadEnd end{t, &data, slot_set};
  if (!slot_set) {
    t->exitcode = -1;
    return nullptr;
  }
  t->data = &data;
  int32_t code;
  if (t->hook != nullptr) {
    data.state = QD_THREAD_STATE_HOOKED;
    // The hook is given the function and its argument and is responsible for the call; its result
    // becomes the exit code like that of a plain function.
    code = t->hook->run(t->hook, &data.jumpslot, t->func, t->arg);
  } else {
    data.state = QD_THREAD_STATE_PLAIN;
    code = t->func(t->arg);
  }
  // Skipped when the thread leaves through QD_ThreadExit, which stores the code itself.
  // pthread_join makes the value visible to the joining thread.
  t->exitcode = code;
  return nullptr;
}

// A destructor instead of a call after fn, so the signal stack is also released when fn leaves
// through pthread_exit.
struct AltStackEnd {
  ~AltStackEnd() { PLAT_CrashThreadDetach(); }
};

// A fire-and-forget thread: no handle, no per-thread record.
void* FireForgetStart(void* p) {
  QD_THREAD* t = static_cast<QD_THREAD*>(p);
  // Both values are copied out because the record is freed before the function runs. That is why
  // such a thread cannot be given copied argument bytes, which would lie in the same block.
  QD_THREAD_FUNC fn = t->func;
  void* arg = t->arg;
  FreeRecord(t);  // its only reference was the thread's own
  pthread_detach(pthread_self());
  PLAT_CrashThreadAttach();
  AltStackEnd end;
  fn(arg);
  return nullptr;
}

void DefaultsCopy(QD_THREAD_ATTR* out) {
  // Copied under the lock so that a change made by QD_ThreadAttrObjSetDefault at the same time
  // cannot be seen half done.
  QD_MutexObjLock(&g_global);
  *out = g_default_attr;
  QD_MutexObjUnlock(&g_global);
}

}  // namespace

extern "C" {

// ==== mutexes ===============================================================================

QD_STATUS QD_MutexObjInit(QD_MUTEX* mutex, uint32_t flags) {
  if (mutex == nullptr) return QD_EINVAL;
  // Refusing recursion is implemented for the plain kind only; the kernel and spin kinds have no
  // owner check, so the combination is rejected.
  if ((flags & QD_MUTEX_FLAG_NORECURSE) && (flags & (QD_MUTEX_FLAG_KERNEL | QD_MUTEX_FLAG_SPIN)))
    return QD_ENOSYS;
  // Wipes the whole record, so this must not be called on a mutex that is in use. It also leaves
  // the spin word at 0, which is all the set-up the spin kind needs.
  memset(mutex, 0, sizeof *mutex);
  mutex->flags = flags;
  QD_STATUS st = 0;
  int32_t kind;
  // The kernel flag is tested first and therefore wins when the spin flag is given as well. This
  // kind is robust, so a holder that died is reported to the next locker.
  if (flags & QD_MUTEX_FLAG_KERNEL) {
    kind = QD_MUTEX_KIND_KERNEL;
    st = InitPthreadMutex(&mutex->pm, true);
  } else if (flags & QD_MUTEX_FLAG_SPIN) {
    kind = QD_MUTEX_KIND_SPIN;
  } else {
    kind = (flags & QD_MUTEX_FLAG_NORECURSE) ? QD_MUTEX_KIND_NORECURSE : QD_MUTEX_KIND_RECURSIVE;
    st = InitPthreadMutex(&mutex->pm, false);
  }
  if (st != 0) return st;
  __atomic_store_n(&mutex->kind, kind, __ATOMIC_RELEASE);
  return 0;
}

QD_STATUS QD_MutexObjLock(QD_MUTEX* mutex) { return MutexLockImpl(mutex, false); }
QD_STATUS QD_MutexObjTryLock(QD_MUTEX* mutex) { return MutexLockImpl(mutex, true); }

QD_STATUS QD_MutexObjUnlock(QD_MUTEX* mutex) {
  if (mutex == nullptr) return QD_EINVAL;
  int e;
  switch (KindLoad(mutex)) {
    case QD_MUTEX_KIND_RECURSIVE:
    case QD_MUTEX_KIND_KERNEL:
      e = pthread_mutex_unlock(&mutex->pm);
      if (e != 0) return TRACE_ERR("pthread_mutex_unlock", e);
      return 0;
    case QD_MUTEX_KIND_SPIN:
      return SpinRelease(&mutex->spin);
    case QD_MUTEX_KIND_NORECURSE:
      if (__atomic_load_n(&mutex->owner, __ATOMIC_RELAXED) == 0) return QD_EINVAL;
      // Cleared while the mutex is still held; after the unlock another thread may already have
      // set the word for itself.
      __atomic_store_n(&mutex->owner, 0u, __ATOMIC_RELAXED);
      e = pthread_mutex_unlock(&mutex->pm);
      if (e != 0) {
        __atomic_store_n(&mutex->owner, 1u, __ATOMIC_RELAXED);  // not ours to release
        return TRACE_ERR("pthread_mutex_unlock", e);
      }
      return 0;
    default:  // kind 0 was never locked
      return QD_EINVAL;
  }
}

QD_STATUS QD_MutexObjDestroy(QD_MUTEX* mutex) {
  if (mutex == nullptr) return QD_EINVAL;
  switch (KindLoad(mutex)) {
    case QD_MUTEX_KIND_LAZY:
    case QD_MUTEX_KIND_SPIN:
      // These two kinds own no pthread object, so there is nothing to release and the kind is left
      // as it is.
      return 0;
    case QD_MUTEX_KIND_RECURSIVE:
    case QD_MUTEX_KIND_KERNEL:
    case QD_MUTEX_KIND_NORECURSE: {
      int e = pthread_mutex_destroy(&mutex->pm);
      if (e != 0) return TRACE_ERR("pthread_mutex_destroy", e);
      // A destroyed record answers 22 instead of touching a dead mutex.
      __atomic_store_n(&mutex->kind, -1, __ATOMIC_RELEASE);
      return 0;
    }
    default:
      return QD_EINVAL;
  }
}

QD_STATUS QD_MutexCreate(QD_MUTEX** handle, uint32_t flags) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_MUTEX* m = static_cast<QD_MUTEX*>(AllocRecord(sizeof(QD_MUTEX)));
  if (m == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_MutexObjInit(m, flags);
  if (st != 0) {
    FreeRecord(m);
    return st;
  }
  *handle = m;
  return 0;
}
QD_STATUS QD_MutexLock(QD_MUTEX** handle) { return handle ? QD_MutexObjLock(*handle) : QD_EINVAL; }
QD_STATUS QD_MutexTryLock(QD_MUTEX** handle) { return handle ? QD_MutexObjTryLock(*handle) : QD_EINVAL; }
QD_STATUS QD_MutexUnlock(QD_MUTEX** handle) { return handle ? QD_MutexObjUnlock(*handle) : QD_EINVAL; }
QD_STATUS QD_MutexDestroy(QD_MUTEX** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  // The record is freed only after the destroy succeeded. A mutex that is still locked makes it
  // fail, and the handle then stays valid for another attempt.
  QD_STATUS st = QD_MutexObjDestroy(*handle);
  if (st != 0) return st;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// ==== semaphores ============================================================================

QD_STATUS QD_SemObjInit(QD_SEM* sem, int32_t initial, int32_t maximum) {
  // The start value may be 0 to maximum, and maximum must be at least 1.
  if (sem == nullptr || initial < 0 || maximum <= 0 || maximum < initial) return QD_EINVAL;
  memset(sem, 0, sizeof *sem);
  int e = pthread_mutex_init(&sem->pm, nullptr);
  if (e != 0) return TRACE_ERR("pthread_mutex_init", e);
  QD_STATUS st = InitCondMonotonic(&sem->pc);
  if (st != 0) {
    pthread_mutex_destroy(&sem->pm);
    return st;
  }
  sem->count = initial;
  sem->maximum = maximum;
  // Set last, since the other functions refuse a record whose valid field is not 1.
  sem->valid = 1;
  return 0;
}

QD_STATUS QD_SemObjWait(QD_SEM* sem, int32_t ms) {
  if (sem == nullptr || sem->valid != 1) return QD_EINVAL;
  struct timespec deadline;
  // The deadline is fixed once, before the lock, so time spent waiting for the lock and spurious
  // wake-ups do not extend the wait. A negative ms waits forever, and 0 only tests the count.
  if (ms > 0) QD_ClockDeadline(&deadline, ms);
  pthread_mutex_lock(&sem->pm);
  QD_STATUS st = 0;
  while (sem->count == 0) {
    if (ms == 0) {
      st = QD_ETIMEDOUT;
      break;
    }
    int e = ms < 0 ? pthread_cond_wait(&sem->pc, &sem->pm)
                   : pthread_cond_timedwait(&sem->pc, &sem->pm, &deadline);
    if (e == ETIMEDOUT) {
      // A post may arrive just as the time runs out. If a unit is there the status stays 0 and the
      // unit is taken below, so it is not left behind by a waiter reporting a timeout.
      if (sem->count == 0) st = QD_ETIMEDOUT;
      break;
    }
    if (e != 0) {
      st = TRACE_ERR("pthread_cond_timedwait", e);
      break;
    }
  }
  if (st == 0) sem->count -= 1;
  pthread_mutex_unlock(&sem->pm);
  return st;
}

QD_STATUS QD_SemObjPost(QD_SEM* sem) { return SemRelease(sem, 1); }

QD_STATUS QD_SemObjDestroy(QD_SEM* sem) {
  if (sem == nullptr || sem->valid != 1) return QD_EINVAL;
  int e = pthread_cond_destroy(&sem->pc);
  if (e != 0) return TRACE_ERR("pthread_cond_destroy", e);
  pthread_mutex_destroy(&sem->pm);
  // Later calls on the record now give 22 instead of using the destroyed pthread objects.
  sem->valid = 0;
  return 0;
}

QD_STATUS QD_SemCreate(QD_SEM** handle, int32_t initial, int32_t maximum) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_SEM* s = static_cast<QD_SEM*>(AllocRecord(sizeof(QD_SEM)));
  if (s == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_SemObjInit(s, initial, maximum);
  if (st != 0) {
    FreeRecord(s);
    return st;
  }
  *handle = s;
  return 0;
}
QD_STATUS QD_SemWait(QD_SEM** handle, int32_t ms) { return handle ? QD_SemObjWait(*handle, ms) : QD_EINVAL; }
QD_STATUS QD_SemPost(QD_SEM** handle) { return handle ? QD_SemObjPost(*handle) : QD_EINVAL; }
QD_STATUS QD_SemDestroy(QD_SEM** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_SemObjDestroy(*handle);
  if (st != 0) return st;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// ==== deadlines and conditions ==============================================================

QD_STATUS QD_TimeoutInit(QD_TIMEOUT* timeout, int32_t ms) {
  if (timeout == nullptr) return QD_EINVAL;
  // No clock is read here; the period begins with the first wait that uses the record.
  timeout->start = 0;
  timeout->ms = ms;
  timeout->state = ms < 0 ? QD_TIMEOUT_FOREVER : QD_TIMEOUT_ARMED;
  return 0;
}

QD_STATUS QD_CondObjInit(QD_COND* cond, uint32_t flags) {
  if (cond == nullptr) return QD_EINVAL;
  memset(cond, 0, sizeof *cond);
  return CondSetup(cond, flags);
}

QD_STATUS QD_CondObjWait(QD_COND* cond, QD_MUTEX* mutex, int32_t ms) { return CondWaitMs(cond, mutex, ms); }

// Repeated calls with the same timeout share one total period, so a loop that waits again after
// each wake-up still ends on time.
QD_STATUS QD_CondObjTimedWait(QD_COND* cond, QD_MUTEX* mutex, QD_TIMEOUT* timeout) {
  if (cond == nullptr || mutex == nullptr) return QD_EINVAL;
  int32_t ms;
  QD_STATUS st = TimeoutRemaining(timeout, &ms);
  if (st != 0) return st;
  return CondWaitMs(cond, mutex, ms);
}

QD_STATUS QD_CondObjSignal(QD_COND* cond) { return CondRelease(cond, false); }
QD_STATUS QD_CondObjBroadcast(QD_COND* cond) { return CondRelease(cond, true); }

QD_STATUS QD_CondObjDestroy(QD_COND* cond) {
  if (cond == nullptr) return QD_EINVAL;
  switch (CondState(cond)) {
    case QD_COND_STATE_NONE:
      // Marked even though nothing was built, because a later wait would otherwise set the
      // condition up again.
      __atomic_store_n(&cond->state, QD_COND_STATE_DESTROYED, __ATOMIC_RELEASE);
      return 0;
    case QD_COND_STATE_NATIVE: {
      int e = pthread_cond_destroy(&cond->pc);
      if (e != 0) return TRACE_ERR("pthread_cond_destroy", e);
      __atomic_store_n(&cond->state, QD_COND_STATE_DESTROYED, __ATOMIC_RELEASE);
      return 0;
    }
    case QD_COND_STATE_EMULATED: {
      // The three parts are destroyed regardless of earlier failures, and the record counts as
      // destroyed afterwards; the first failure is returned.
      QD_STATUS first = QD_SemObjDestroy(&cond->gate);
      QD_STATUS st = QD_SemObjDestroy(&cond->waiters);
      if (first == 0) first = st;
      st = QD_MutexObjDestroy(&cond->mutex);
      if (first == 0) first = st;
      __atomic_store_n(&cond->state, QD_COND_STATE_DESTROYED, __ATOMIC_RELEASE);
      return first;
    }
    default:
      return QD_EINVAL;
  }
}

QD_STATUS QD_CondCreate(QD_COND** handle, uint32_t flags) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_COND* c = static_cast<QD_COND*>(AllocRecord(sizeof(QD_COND)));
  if (c == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_CondObjInit(c, flags);
  if (st != 0) {
    FreeRecord(c);
    return st;
  }
  *handle = c;
  return 0;
}
QD_STATUS QD_CondWait(QD_COND** handle, QD_MUTEX** mutex, int32_t ms) {
  if (handle == nullptr || mutex == nullptr) return QD_EINVAL;
  return QD_CondObjWait(*handle, *mutex, ms);
}
QD_STATUS QD_CondTimedWait(QD_COND** handle, QD_MUTEX** mutex, QD_TIMEOUT* timeout) {
  if (handle == nullptr || mutex == nullptr) return QD_EINVAL;
  return QD_CondObjTimedWait(*handle, *mutex, timeout);
}
QD_STATUS QD_CondSignal(QD_COND** handle) { return handle ? QD_CondObjSignal(*handle) : QD_EINVAL; }
QD_STATUS QD_CondBroadcast(QD_COND** handle) { return handle ? QD_CondObjBroadcast(*handle) : QD_EINVAL; }
QD_STATUS QD_CondDestroy(QD_COND** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_CondObjDestroy(*handle);
  if (st != 0) return st;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// Native conditions (pthread_cond on the monotonic clock) always exist here.
QD_STATUS QD_CondNativeAvailable(void) { return EnsureSlot(); }

// ==== reader/writer locks ===================================================================

QD_STATUS QD_RWLockObjInit(QD_RWLOCK* rw, uint32_t flags) {
  if (rw == nullptr) return QD_EINVAL;
  // Only the low four bits choose the implementation; 0 selects the emulated one.
  uint32_t kind = flags & 0xF;
  if (kind == QD_RWLOCK_KIND_NATIVE) {
    memset(rw, 0, sizeof *rw);
    pthread_rwlockattr_t ra;
    int e = pthread_rwlockattr_init(&ra);
    if (e != 0) return TRACE_ERR("pthread_rwlockattr_init", e);
    // With this preference a thread that holds the lock shared must not take it shared again: if a
    // writer is waiting in between, both block forever.
    pthread_rwlockattr_setkind_np(&ra, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    e = pthread_rwlock_init(&rw->body.native, &ra);
    pthread_rwlockattr_destroy(&ra);
    if (e != 0) return TRACE_ERR("pthread_rwlock_init", e);
    rw->ops = &kRwNative;
    return 0;
  }
  if (kind == QD_RWLOCK_KIND_MUTEX) {
    memset(rw, 0, sizeof *rw);
    QD_STATUS st = QD_MutexObjInit(&rw->body.emu.mutex, 0);
    if (st != 0) return st;
    rw->ops = &kRwPlain;
    return 0;
  }
  if (kind == 0 || kind == QD_RWLOCK_KIND_EMULATED) {
    memset(rw, 0, sizeof *rw);
    auto& b = rw->body.emu;
    QD_STATUS st = QD_MutexObjInit(&b.mutex, 0);
    if (st != 0) return st;
    st = QD_CondObjInit(&b.readers, 0);
    if (st != 0) {
      QD_MutexObjDestroy(&b.mutex);
      return st;
    }
    st = QD_CondObjInit(&b.writers, 0);
    if (st != 0) {
      QD_CondObjDestroy(&b.readers);
      QD_MutexObjDestroy(&b.mutex);
      return st;
    }
    // The table goes in last. A set-up that failed leaves it null from the memset, and the lock
    // functions then answer 22.
    rw->ops = &kRwEmulated;
    return 0;
  }
  return QD_EINVAL;
}

QD_STATUS QD_RWLockObjLock(QD_RWLOCK* rw, int32_t mode) {
  if (rw == nullptr || rw->ops == nullptr) return QD_EINVAL;
  return rw->ops->lock(rw, mode);
}
QD_STATUS QD_RWLockObjTryLock(QD_RWLOCK* rw, int32_t mode) {
  if (rw == nullptr || rw->ops == nullptr) return QD_EINVAL;
  return rw->ops->trylock(rw, mode);
}
QD_STATUS QD_RWLockObjUnlock(QD_RWLOCK* rw, int32_t mode) {
  if (rw == nullptr || rw->ops == nullptr) return QD_EINVAL;
  return rw->ops->unlock(rw, mode);
}
QD_STATUS QD_RWLockObjDestroy(QD_RWLOCK* rw) {
  if (rw == nullptr || rw->ops == nullptr) return QD_EINVAL;
  QD_STATUS st = rw->ops->destroy(rw);
  // Cleared only on success, so a lock that could not be destroyed keeps working.
  if (st == 0) rw->ops = nullptr;
  return st;
}

QD_STATUS QD_RWLockCreate(QD_RWLOCK** handle, uint32_t flags) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_RWLOCK* rw = static_cast<QD_RWLOCK*>(AllocRecord(sizeof(QD_RWLOCK)));
  if (rw == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_RWLockObjInit(rw, flags);
  if (st != 0) {
    FreeRecord(rw);
    return st;
  }
  *handle = rw;
  return 0;
}
QD_STATUS QD_RWLockLock(QD_RWLOCK** handle, int32_t mode) {
  return handle ? QD_RWLockObjLock(*handle, mode) : QD_EINVAL;
}
QD_STATUS QD_RWLockTryLock(QD_RWLOCK** handle, int32_t mode) {
  return handle ? QD_RWLockObjTryLock(*handle, mode) : QD_EINVAL;
}
QD_STATUS QD_RWLockUnlock(QD_RWLOCK** handle, int32_t mode) {
  return handle ? QD_RWLockObjUnlock(*handle, mode) : QD_EINVAL;
}
QD_STATUS QD_RWLockDestroy(QD_RWLOCK** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_RWLockObjDestroy(*handle);
  if (st != 0) return st;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// ==== run once ==============================================================================

QD_STATUS QD_RunOnce(QD_ONCE_FUNC func, QD_ONCE* once) {
  if (func == nullptr || once == nullptr) return QD_EINVAL;
  // The usual path takes no lock. The acquire load pairs with the release store of 1, so whatever
  // the function wrote is visible here.
  if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 1) return QD_FINISHED;
  QD_STATUS st = QD_MutexObjLock(&g_global);
  if (st != 0) return st;
  if (__atomic_load_n(once, __ATOMIC_ACQUIRE) == 1) {
    QD_MutexObjUnlock(&g_global);
    return QD_FINISHED;
  }
  if (!g_once_mutex_ready) {
    st = QD_MutexObjInit(&g_once_mutex, 0);
    if (st != 0) {
      QD_MutexObjUnlock(&g_global);
      return st;
    }
    g_once_mutex_ready = 1;
  }
  // g_global must be free before the once-mutex is awaited: the thread running a function holds
  // the once-mutex and takes g_global again to finish, so holding one while waiting for the other
  // would deadlock.
  QD_MutexObjUnlock(&g_global);

  // One mutex serves all run-once words, so callers wait here until the running function has
  // finished, even if it belongs to another word. Being recursive, it lets that function run a
  // different word itself.
  st = QD_MutexObjLock(&g_once_mutex);
  if (st != 0) return st;
  QD_MutexObjLock(&g_global);
  int32_t word = __atomic_load_n(once, __ATOMIC_ACQUIRE);
  if (word == 0) {
    __atomic_store_n(once, 2, __ATOMIC_RELEASE);
    // Released around the call so that other threads can still read the default attributes and
    // take the quick checks above.
    QD_MutexObjUnlock(&g_global);
    func();
    QD_MutexObjLock(&g_global);
    __atomic_store_n(once, 1, __ATOMIC_RELEASE);
    st = 0;
  } else if (word == 2) {
    st = QD_EDEADLK;  // the running function called us again (the once-mutex is recursive)
  } else {
    st = QD_FINISHED;
  }
  QD_MutexObjUnlock(&g_global);
  QD_MutexObjUnlock(&g_once_mutex);
  return st;
}

// ==== threads ===============================================================================

QD_STATUS QD_ThreadSpawn(QD_THREAD** out, QD_THREAD_FUNC func, void* arg, size_t arglen,
                         const QD_THREAD_ATTR* attr) {
  if (out != nullptr) *out = nullptr;
  // Without a function only a hook's worker may start: its run operation finds the work.
  if (attr == nullptr || (func == nullptr && attr->hook == nullptr)) return QD_EINVAL;
  const bool fireforget = attr->mode == QD_THREAD_MODE_FIREFORGET;
  // FireForgetStart frees the record before it calls the function, so neither a handle to it nor
  // argument bytes stored in it could be used.
  if (fireforget && (out != nullptr || arglen != 0)) return QD_EINVAL;
  // Keeps the record and the copied bytes together within the allocator's 32-bit size.
  if (arglen > UINT32_MAX - sizeof(QD_THREAD)) return QD_ENOMEM;
  QD_THREAD* t = static_cast<QD_THREAD*>(AllocRecord(sizeof(QD_THREAD) + arglen));
  if (t == nullptr) return QD_ENOMEM;
  memset(t, 0, sizeof *t);
  // A detached thread has no creator's reference from the start.
  t->refs = out != nullptr ? 2 : 1;
  t->hook = attr->hook;
  t->func = func;
  t->mode = attr->mode;
  t->stacksize = attr->stacksize;
  if (arglen != 0) {
    // The copy lies directly behind the record in the same block and is freed with it, so it lasts
    // as long as the thread runs. A null arg with a length gives zeroed bytes.
    t->arg = t + 1;
    if (arg != nullptr)
      memcpy(t->arg, arg, arglen);
    else
      memset(t->arg, 0, arglen);
  } else {
    t->arg = arg;
  }

  pthread_attr_t pa;
  int e = pthread_attr_init(&pa);
  if (e != 0) {
    FreeRecord(t);
    return TRACE_ERR("pthread_attr_init", e);
  }
  if (attr->stacksize != 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    // A size of 0 keeps the system's default. Others are raised to the minimum and rounded up to
    // whole pages, as pthreads may refuse odd sizes: with 4096-byte pages and a lower minimum,
    // 20000 becomes 5 pages, 20480.
    size_t size = attr->stacksize < minimum ? minimum : attr->stacksize;
    size = (size + page - 1) / page * page;
    e = pthread_attr_setstacksize(&pa, size);
    if (e != 0) {
      pthread_attr_destroy(&pa);
      FreeRecord(t);
      return TRACE_ERR("pthread_attr_setstacksize", e);
    }
  }
  pthread_t handle;
  if (out != nullptr) {
    // The creator's handle keeps the record alive: the system handle may be stored after start.
    e = pthread_create(&t->handle, &pa, ThreadStart, t);
  } else {
    // Without a creator's reference the new thread may already have ended and freed the record
    // when pthread_create stores the handle, so it goes into a local variable.
    e = pthread_create(&handle, &pa, fireforget ? FireForgetStart : ThreadStart, t);
  }
  pthread_attr_destroy(&pa);
  if (e != 0) {
    // No thread was started, so the reference count is bypassed and the record freed directly.
    FreeRecord(t);
    return TRACE_ERR("pthread_create", e);
  }
  // Set only after the start, so the new thread may already be running; it must not rely on the
  // creator's handle variable.
  if (out != nullptr) *out = t;
  return 0;
}

QD_STATUS QD_ThreadObjCreate(QD_THREAD** out, QD_THREAD_FUNC func, void* arg, size_t arglen,
                             QD_THREAD_ATTR* attr) {
  QD_STATUS st = EnsureSlot();
  if (st != 0) return st;
  if (out != nullptr) *out = nullptr;
  if (func == nullptr) return QD_EINVAL;
  QD_THREAD_ATTR a;
  if (attr != nullptr)
    a = *attr;
  else
    DefaultsCopy(&a);
  if (a.hook != nullptr && a.hook->create != nullptr) {
    // The hook may create the thread itself, and its status is then final. Only QD_CONTINUE passes
    // on to the ordinary start, with the same attribute copy.
    st = a.hook->create(a.hook, out, func, arg, arglen, &a);
    if (st != QD_CONTINUE) return st;
  }
  return QD_ThreadSpawn(out, func, arg, arglen, &a);
}

QD_STATUS QD_ThreadCreate(QD_THREAD** out, QD_THREAD_FUNC func, void* arg, QD_THREAD_ATTR** attr) {
  // With length 0 the pointer is handed over as it is, so what it points to must last until the
  // thread is done with it. QD_ThreadCreateEx copies the bytes instead.
  return QD_ThreadObjCreate(out, func, arg, 0, attr != nullptr ? *attr : nullptr);
}
QD_STATUS QD_ThreadCreateEx(QD_THREAD** out, QD_THREAD_FUNC func, void* arg, size_t arglen,
                            QD_THREAD_ATTR** attr) {
  return QD_ThreadObjCreate(out, func, arg, arglen, attr != nullptr ? *attr : nullptr);
}
QD_STATUS QD_ThreadCreateAttr(QD_THREAD** out, QD_THREAD_FUNC func, void* arg, QD_THREAD_ATTR* attr) {
  return QD_ThreadObjCreate(out, func, arg, 0, attr);
}

QD_STATUS QD_ThreadJoin(QD_THREAD** handle, int32_t* exitcode) {
  QD_STATUS st = EnsureSlot();
  if (st != 0) return st;
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_THREAD* t = *handle;
  // pthread_join on the calling thread could never return.
  if (pthread_equal(t->handle, pthread_self())) return QD_EDEADLK;
  int e = pthread_join(t->handle, nullptr);
  if (e != 0) return TRACE_ERR("pthread_join", e);
  // Set before the release so that it does not detach a thread that is already gone. The exit code
  // is likewise read first, because the release frees the record: the ended thread has dropped its
  // own reference.
  t->joined = 1;
  if (exitcode != nullptr) *exitcode = t->exitcode;
  ThreadRelease(t, false);
  *handle = nullptr;
  return 0;
}

QD_STATUS QD_ThreadDetach(QD_THREAD** handle) {
  QD_STATUS st = EnsureSlot();
  if (st != 0) return st;
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  // Only the creator's reference is dropped. If the thread is still running, its own release at
  // the end calls pthread_detach; if it has ended, this one does.
  ThreadRelease(*handle, false);
  *handle = nullptr;
  return 0;
}

void QD_ThreadExit(int32_t code) {
  QD_THREAD_DATA* d = SlotGet();
  // A thread without a record, such as a fire-and-forget one, skips the bookkeeping and just
  // exits.
  if (d != nullptr && d->thread != nullptr) {
    d->thread->exitcode = code;
    QD_THREAD_HOOK* hook = d->thread->hook;
    if (hook != nullptr && hook->exit != nullptr) hook->exit(hook, &d->jumpslot, code);
  }
  // Unwinds the thread's frames: the start routine's end runs the clean-up list and drops the
  // thread's reference.
  pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int32_t QD_ThreadGetId(QD_THREAD** handle) {
  // A null handle address asks for the calling thread, while a null handle gives 0. For another
  // thread the handle must still be held, or the record could vanish during the wait below.
  if (handle == nullptr) return GetTid();
  QD_THREAD* t = *handle;
  if (t == nullptr) return 0;
  int32_t tid;
  // The thread publishes its id as its first step.
  while ((tid = __atomic_load_n(&t->tid, __ATOMIC_ACQUIRE)) == 0) sched_yield();
  return tid;
}

int32_t QD_ProcessGetId(void) { return static_cast<int32_t>(getpid()); }

int32_t QD_ThreadGetState(QD_THREAD** handle) {
  if (handle == nullptr) {
    QD_THREAD_DATA* d = SlotGet();
    return d != nullptr ? d->state : 0;
  }
  if (*handle == nullptr) return 0;
  // Worked out from the hook, so it is right even before the thread has filled in its own record.
  return (*handle)->hook != nullptr ? QD_THREAD_STATE_HOOKED : QD_THREAD_STATE_PLAIN;
}

int32_t QD_ThreadIsJoinable(void) {
  QD_THREAD_DATA* d = SlotGet();
  if (d == nullptr || d->thread == nullptr) return 0;
  // More than one reference means that the creator still holds its handle. The answer is a
  // snapshot: the creator may detach right afterwards.
  return __atomic_load_n(&d->thread->refs, __ATOMIC_ACQUIRE) > 1 ? 1 : 0;
}

QD_THREAD_DATA* QD_ThreadDataGet(int32_t adopt) {
  if (EnsureSlot() != 0) return nullptr;
  QD_THREAD_DATA* d = static_cast<QD_THREAD_DATA*>(pthread_getspecific(g_slot));
  if (d != nullptr || !adopt) return d;
  // The atomic add reserves an index, so two threads adopting at once get different records. Once
  // the array is used up the counter is set back to the limit, so repeated refused calls cannot
  // make it overflow.
  int32_t n = __atomic_fetch_add(&g_adopt_count, 1, __ATOMIC_SEQ_CST);
  if (n >= QD_THREAD_ADOPTED_MAX) {
    __atomic_store_n(&g_adopt_count, QD_THREAD_ADOPTED_MAX, __ATOMIC_SEQ_CST);
    return nullptr;
  }
  d = &g_adopted[n];
  memset(d, 0, sizeof *d);
  if (pthread_setspecific(g_slot, d) != 0) return nullptr;
  return d;
}

QD_STATUS QD_ThreadDataSet(QD_THREAD_DATA* data) {
  QD_STATUS st = EnsureSlot();
  if (st != 0) return st;
  // Replaces the caller's record without freeing the old one; the new one stays the caller's
  // property and must last as long as the slot points to it.
  return pthread_setspecific(g_slot, data) == 0 ? 0 : QD_EINVAL;
}

QD_STATUS QD_ThreadRegisterMain(void) {
  QD_STATUS st = EnsureSlot();
  if (st != 0) return st;
  QD_THREAD_DATA* d = QD_ThreadDataGet(1);
  if (d == nullptr) return QD_ENOMEM;
  // A second call from the same thread ends here, as does a call from a thread started by this
  // unit, whose state is already set.
  if (d->state != QD_THREAD_STATE_NONE) return QD_EALREADY;
  d->state = QD_THREAD_STATE_MAIN;
  return 0;
}

QD_STATUS QD_ThreadCleanupPush(QD_CLEANUP_FUNC func, void* arg, int32_t reserved) {
  if (func == nullptr || reserved != 0) return QD_EINVAL;
  QD_THREAD_DATA* d = SlotGet();
  // The list is run at thread end by the guard in ThreadStart, so threads without a record, or
  // with a state below the plain one, are refused.
  if (d == nullptr || d->state < QD_THREAD_STATE_PLAIN) return QD_EOPNOTSUPP;
  QD_CLEANUP_ENTRY* e = static_cast<QD_CLEANUP_ENTRY*>(AllocRecord(sizeof(QD_CLEANUP_ENTRY)));
  if (e == nullptr) return QD_ENOMEM;
  e->func = func;
  e->arg = arg;
  if (d->cleanup == nullptr) {
    // A single entry points to itself in both directions, so the head's prev is always the newest
    // entry and both pushing and popping need no walk.
    e->next = e->prev = e;
    d->cleanup = e;
  } else {
    QD_CLEANUP_ENTRY* head = d->cleanup;
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
  }
  return 0;
}

QD_STATUS QD_ThreadCleanupRun(void) {
  QD_THREAD_DATA* d = SlotGet();
  if (d == nullptr || d->state < QD_THREAD_STATE_PLAIN) return QD_EOPNOTSUPP;
  // Leaves the list empty, so the functions run here are not run again when the thread ends.
  CleanupRunList(d);
  return 0;
}

QD_STATUS QD_Sleep(int32_t ms) {
  if (ms == 0) {
    sched_yield();
    return 0;
  }
  if (ms < 0) {
    pause();  // returns only when a signal handler ran
    return QD_EINTR;
  }
  // 1500 ms becomes 1 s and 500000000 ns. An interrupted sleep is not resumed: the caller gets
  // QD_EINTR without being told how much time was left.
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  if (nanosleep(&ts, nullptr) != 0 && errno == EINTR) return QD_EINTR;
  return 0;
}

// ==== thread attributes =====================================================================

QD_STATUS QD_ThreadAttrObjInit(QD_THREAD_ATTR* attr) {
  if (attr == nullptr) return QD_EINVAL;
  DefaultsCopy(attr);
  return 0;
}
QD_STATUS QD_ThreadAttrObjCopy(QD_THREAD_ATTR* target, const QD_THREAD_ATTR* source) {
  if (target == nullptr) return QD_EINVAL;
  if (source == nullptr)
    DefaultsCopy(target);
  else
    *target = *source;
  return 0;
}
QD_STATUS QD_ThreadAttrObjSetStackSize(QD_THREAD_ATTR* attr, size_t stacksize) {
  if (attr == nullptr) return QD_EINVAL;
  // Stored unchanged; raising to the minimum and rounding to pages happen when a thread is
  // started.
  attr->stacksize = stacksize;
  return 0;
}
QD_STATUS QD_ThreadAttrObjSetHook(QD_THREAD_ATTR* attr, QD_THREAD_HOOK* hook) {
  if (attr == nullptr) return QD_EINVAL;
  // Only the pointer is kept, and threads call through it when they start and when they exit, so
  // the hook must outlive every thread created with it.
  attr->hook = hook;
  return 0;
}
QD_STATUS QD_ThreadAttrObjSetDefault(const QD_THREAD_ATTR* attr) {
  QD_STATUS st = QD_MutexObjLock(&g_global);
  if (st != 0) return st;
  // A null attr resets just the default stack size and leaves the other default fields alone.
  if (attr != nullptr)
    g_default_attr = *attr;
  else
    g_default_attr.stacksize = 0;
  QD_MutexObjUnlock(&g_global);
  return 0;
}
QD_STATUS QD_ThreadAttrObjDestroy(QD_THREAD_ATTR* attr) { return attr != nullptr ? 0 : QD_EINVAL; }

QD_STATUS QD_ThreadAttrCreate(QD_THREAD_ATTR** handle) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_THREAD_ATTR* a = static_cast<QD_THREAD_ATTR*>(AllocRecord(sizeof(QD_THREAD_ATTR)));
  if (a == nullptr) return QD_ENOMEM;
  QD_ThreadAttrObjInit(a);
  *handle = a;
  return 0;
}
QD_STATUS QD_ThreadAttrCreateCopy(QD_THREAD_ATTR** handle, QD_THREAD_ATTR** source) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_THREAD_ATTR* a = static_cast<QD_THREAD_ATTR*>(AllocRecord(sizeof(QD_THREAD_ATTR)));
  if (a == nullptr) return QD_ENOMEM;
  QD_ThreadAttrObjCopy(a, source != nullptr ? *source : nullptr);
  *handle = a;
  return 0;
}
QD_STATUS QD_ThreadAttrSetStackSize(QD_THREAD_ATTR** handle, size_t stacksize) {
  return handle ? QD_ThreadAttrObjSetStackSize(*handle, stacksize) : QD_EINVAL;
}
QD_STATUS QD_ThreadAttrSetHook(QD_THREAD_ATTR** handle, QD_THREAD_HOOK* hook) {
  return handle ? QD_ThreadAttrObjSetHook(*handle, hook) : QD_EINVAL;
}
QD_STATUS QD_ThreadAttrSetDefault(QD_THREAD_ATTR** handle) {
  // A null handle address is allowed here and resets the default stack size.
  return QD_ThreadAttrObjSetDefault(handle != nullptr ? *handle : nullptr);
}
QD_STATUS QD_ThreadAttrDestroy(QD_THREAD_ATTR** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// ==== thread-data keys ======================================================================

QD_STATUS QD_ThreadKeyObjInit(QD_THREAD_KEY* key) {
  if (key == nullptr) return QD_EINVAL;
  // Created without a destructor, so values still set when a thread ends are not freed; their
  // owner has to do that.
  int e = pthread_key_create(key, nullptr);
  // The system has run out of keys, which is reported without a trace.
  if (e == EAGAIN) return QD_EAGAIN;
  if (e != 0) return TRACE_ERR("pthread_key_create", e);
  return 0;
}
QD_STATUS QD_ThreadKeyObjGetValue(QD_THREAD_KEY* key, void** value) {
  if (key == nullptr || value == nullptr) return QD_EINVAL;
  *value = pthread_getspecific(*key);
  return 0;
}
QD_STATUS QD_ThreadKeyObjSetValue(QD_THREAD_KEY* key, void* value) {
  if (key == nullptr) return QD_EINVAL;
  return pthread_setspecific(*key, value) == 0 ? 0 : QD_EINVAL;
}
QD_STATUS QD_ThreadKeyObjDestroy(QD_THREAD_KEY* key) {
  if (key == nullptr) return QD_EINVAL;
  return pthread_key_delete(*key) == 0 ? 0 : QD_EINVAL;
}

QD_STATUS QD_ThreadKeyCreate(QD_THREAD_KEY** handle) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_THREAD_KEY* k = static_cast<QD_THREAD_KEY*>(AllocRecord(sizeof(QD_THREAD_KEY)));
  if (k == nullptr) return QD_ENOMEM;
  QD_STATUS st = QD_ThreadKeyObjInit(k);
  if (st != 0) {
    FreeRecord(k);
    return st;
  }
  *handle = k;
  return 0;
}
QD_STATUS QD_ThreadKeyGetValue(QD_THREAD_KEY** handle, void** value) {
  return handle ? QD_ThreadKeyObjGetValue(*handle, value) : QD_EINVAL;
}
QD_STATUS QD_ThreadKeySetValue(QD_THREAD_KEY** handle, void* value) {
  return handle ? QD_ThreadKeyObjSetValue(*handle, value) : QD_EINVAL;
}
QD_STATUS QD_ThreadKeyDestroy(QD_THREAD_KEY** handle) {
  if (handle == nullptr || *handle == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_ThreadKeyObjDestroy(*handle);
  if (st != 0) return st;
  FreeRecord(*handle);
  *handle = nullptr;
  return 0;
}

// ==== atomics ===============================================================================
// The 64-bit operations are native atomics on this platform (no lock stripes needed).

int32_t QD_AtomicLoad32(volatile int32_t* addr) {
  // A compare-exchange used as a load: for a stored 7 it fails and puts 7 into expected; if the
  // value happens to be 0x80000000, it writes the same value back. Either way expected holds the
  // contents, but the memory has to be writable.
  int32_t expected = static_cast<int32_t>(0x80000000u);
  __atomic_compare_exchange_n(addr, &expected, expected, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
int32_t QD_AtomicStore32(volatile int32_t* addr, int32_t value) {
  __atomic_exchange_n(addr, value, __ATOMIC_SEQ_CST);
  // Returns the value just stored; QD_AtomicExchange32 is the one that returns the previous value.
  return value;
}
int32_t QD_AtomicAdd32(volatile int32_t* addr, int32_t n) {
  // Returns the value before the addition. The unsigned type makes overflow wrap, so adding 1 to
  // 0x7FFFFFFF stores the lowest negative number.
  return static_cast<int32_t>(__atomic_fetch_add(reinterpret_cast<volatile uint32_t*>(addr),
                                                 static_cast<uint32_t>(n), __ATOMIC_SEQ_CST));
}
int32_t QD_AtomicSub32(volatile int32_t* addr, int32_t n) {
  return static_cast<int32_t>(__atomic_fetch_sub(reinterpret_cast<volatile uint32_t*>(addr),
                                                 static_cast<uint32_t>(n), __ATOMIC_SEQ_CST));
}
int32_t QD_AtomicExchange32(volatile int32_t* addr, int32_t value) {
  return __atomic_exchange_n(addr, value, __ATOMIC_SEQ_CST);
}
// The new value comes before the expected one. The result is the value found, so the exchange took
// place exactly when it equals the expected argument.
int32_t QD_AtomicCompareExchange32(volatile int32_t* addr, int32_t newvalue, int32_t expected) {
  __atomic_compare_exchange_n(addr, &expected, newvalue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
int64_t QD_AtomicLoad64(volatile int64_t* addr) { return __atomic_load_n(addr, __ATOMIC_SEQ_CST); }
int64_t QD_AtomicStore64(volatile int64_t* addr, int64_t value) {
  __atomic_exchange_n(addr, value, __ATOMIC_SEQ_CST);
  return value;
}
int64_t QD_AtomicAdd64(volatile int64_t* addr, int64_t n) {
  return static_cast<int64_t>(__atomic_fetch_add(reinterpret_cast<volatile uint64_t*>(addr),
                                                 static_cast<uint64_t>(n), __ATOMIC_SEQ_CST));
}
int64_t QD_AtomicSub64(volatile int64_t* addr, int64_t n) {
  return static_cast<int64_t>(__atomic_fetch_sub(reinterpret_cast<volatile uint64_t*>(addr),
                                                 static_cast<uint64_t>(n), __ATOMIC_SEQ_CST));
}
int64_t QD_AtomicExchange64(volatile int64_t* addr, int64_t value) {
  return __atomic_exchange_n(addr, value, __ATOMIC_SEQ_CST);
}
int64_t QD_AtomicCompareExchange64(volatile int64_t* addr, int64_t newvalue, int64_t expected) {
  // On failure the builtin overwrites the local expected with the value found; on success it still
  // equals that value, so one return serves both cases.
  __atomic_compare_exchange_n(addr, &expected, newvalue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

// ==== process ===============================================================================

static void ProcessStartupOnce() {
  // No file or socket may ever get descriptor 0, 1 or 2 by accident: a closed one is pointed
  // at /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means that the descriptor is closed; an open one is left untouched.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", O_RDWR);
    if (n < 0) continue;
    // open returns the lowest free number, so it usually hits fd directly; otherwise the
    // descriptor is moved there and the spare one closed.
    if (n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
  QD_STATUS st = EnsureSlot();
  // Marks the calling thread as the main thread, so the first call of QD_ProcessStartup has to
  // come from it.
  if (st == 0) st = QD_ThreadRegisterMain();
  g_startup_result = st;
}

QD_STATUS QD_ProcessStartup(void) {
  // Runs the steps once; later calls, from other threads as well, return the stored result.
  pthread_once(&g_startup_once, ProcessStartupOnce);
  return g_startup_result;
}

QD_STATUS QD_SystemBind(void) { return 0; }

// Start-up steps of other units, called when those units are linked into the program.
QD_STATUS QD_PathStartup(void) __attribute__((weak));
// A weak function that is not linked in has a null address, which the initialiser tests before
// calling.
QD_STATUS QD_EnvLockInit(void) __attribute__((weak));
QD_STATUS QD_InifileCacheStartup(void) __attribute__((weak));

}  // extern "C"

// The runtime's start-up, before main and after the framework's trace set-up (priority 150).
__attribute__((constructor(200))) static void QD_RuntimeInitialiser() {
  // Comes first so that descriptors 0 to 2 are occupied before another unit's start-up opens a
  // file, and so that the main thread has its record. The statuses are not looked at here; this
  // one can be read again by calling QD_ProcessStartup.
  QD_ProcessStartup();
  if (QD_PathStartup != nullptr) QD_PathStartup();
  if (QD_EnvLockInit != nullptr) QD_EnvLockInit();
  if (QD_InifileCacheStartup != nullptr) QD_InifileCacheStartup();
  QD_SystemBind();
}
