/* Threads and their synchronisation: mutexes of five kinds, condition variables (native, or
 * emulated over counting semaphores), reader/writer locks, counting semaphores, run-once words,
 * per-thread records and thread-data keys, thread attributes with a creation hook, sleeping,
 * and 32- and 64-bit atomics.
 *
 * Every object exists in two forms:
 *  - the record form (QD_MutexObjLock ...) works on a record the caller owns (static, on the
 *    stack or inside a larger record);
 *  - the handle form (QD_MutexLock ...) works on the address of a handle variable holding a
 *    pointer to a heap record. Create leaves the handle null on failure; destroy frees the
 *    record and clears the handle only when the destroy in place succeeded.
 *
 * All operations return a QD_STATUS; 0 is success. */
#ifndef QD_PROCESS_H
#define QD_PROCESS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"
#include "qd_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Mutexes
 * ------------------------------------------------------------------------------------------ */

/* Creation flags. */
#define QD_MUTEX_FLAG_KERNEL 4       /* kind 2: robust recursive mutex (owner death -> 401) */
#define QD_MUTEX_FLAG_SPIN 8         /* kind 3: spin lock on an atomic word */
#define QD_MUTEX_FLAG_NORECURSE 0x10 /* kind 4: recursion detected and refused (35) */

/* Kinds. */
#define QD_MUTEX_KIND_LAZY 0      /* zero-filled record: becomes kind 1 on first lock */
#define QD_MUTEX_KIND_RECURSIVE 1 /* recursive mutex */
#define QD_MUTEX_KIND_KERNEL 2    /* robust recursive mutex */
#define QD_MUTEX_KIND_SPIN 3      /* spin lock, not recursive */
#define QD_MUTEX_KIND_NORECURSE 4 /* recursion refused with 35 */

/* A record filled with zeros is a valid, unlocked mutex of kind 0 that needs no set-up call:
 * its mutex is made on the first lock or try-lock, under the spin word. */
typedef struct QD_MUTEX {
  int32_t kind;       /* QD_MUTEX_KIND_* (read and written atomically) */
  uint32_t flags;     /* creation flags as given */
  pthread_mutex_t pm; /* kinds 0 (after set-up), 1, 2 and 4 */
  uint32_t spin;      /* kind 3: 0 free, 1 held; kind 0: guards the lazy set-up */
  uint32_t owner;     /* kind 4: 1 while held */
} QD_MUTEX;

QD_STATUS QD_MutexObjInit(QD_MUTEX *mutex, uint32_t flags);
QD_STATUS QD_MutexObjLock(QD_MUTEX *mutex);
QD_STATUS QD_MutexObjTryLock(QD_MUTEX *mutex); /* 16 when held elsewhere */
QD_STATUS QD_MutexObjUnlock(QD_MUTEX *mutex);
QD_STATUS QD_MutexObjDestroy(QD_MUTEX *mutex);

QD_STATUS QD_MutexCreate(QD_MUTEX **handle, uint32_t flags);
QD_STATUS QD_MutexLock(QD_MUTEX **handle);
QD_STATUS QD_MutexTryLock(QD_MUTEX **handle);
QD_STATUS QD_MutexUnlock(QD_MUTEX **handle);
QD_STATUS QD_MutexDestroy(QD_MUTEX **handle);

/* ------------------------------------------------------------------------------------------
 * Counting semaphores (own implementation: count and maximum under a mutex and a condition on
 * the monotonic clock)
 * ------------------------------------------------------------------------------------------ */

typedef struct QD_SEM {
  pthread_mutex_t pm;
  pthread_cond_t pc;
  int32_t count;
  int32_t maximum;
  int32_t valid; /* 1 between init and destroy */
} QD_SEM;

/* 22 when the maximum is below the initial count, the maximum is not positive or the initial
 * count negative. */
QD_STATUS QD_SemObjInit(QD_SEM *sem, int32_t initial, int32_t maximum);
/* ms negative waits forever; 110 on time-out. */
QD_STATUS QD_SemObjWait(QD_SEM *sem, int32_t ms);
/* Releases one count; 75 (QD_EOVERFLOW, traced) when that would pass the maximum. */
QD_STATUS QD_SemObjPost(QD_SEM *sem);
QD_STATUS QD_SemObjDestroy(QD_SEM *sem);

QD_STATUS QD_SemCreate(QD_SEM **handle, int32_t initial, int32_t maximum);
QD_STATUS QD_SemWait(QD_SEM **handle, int32_t ms);
QD_STATUS QD_SemPost(QD_SEM **handle);
QD_STATUS QD_SemDestroy(QD_SEM **handle);

/* ------------------------------------------------------------------------------------------
 * Deadlines for timed waits
 * ------------------------------------------------------------------------------------------ */

#define QD_TIMEOUT_FOREVER 0xC0FFF0u /* wait forever */
#define QD_TIMEOUT_ARMED 0xC0FFEEu   /* armed, not yet started */
#define QD_TIMEOUT_STARTED 0xC0FFEFu /* started: start holds the first wait's clock value */

typedef struct QD_TIMEOUT {
  uint64_t start; /* nanosecond clock value of the first wait */
  int32_t ms;     /* the time-out */
  uint32_t state; /* QD_TIMEOUT_* */
} QD_TIMEOUT;

/* Negative ms: wait forever. A record reused across several waits bounds their total. */
QD_STATUS QD_TimeoutInit(QD_TIMEOUT *timeout, int32_t ms);

/* ------------------------------------------------------------------------------------------
 * Condition variables
 * ------------------------------------------------------------------------------------------ */

#define QD_COND_FLAG_EMULATE 4 /* force the emulation over semaphores */

#define QD_COND_STATE_NONE 0      /* zero-filled: set up on its first wait */
#define QD_COND_STATE_EMULATED 1
#define QD_COND_STATE_NATIVE 2
#define QD_COND_STATE_DESTROYED (-1)

/* A zero-filled record is a valid condition in state 0. */
typedef struct QD_COND {
  int32_t state;      /* QD_COND_STATE_* (read and written atomically) */
  pthread_cond_t pc;  /* native condition on the monotonic clock (state 2) */
  QD_MUTEX mutex;     /* guards the emulation's counts (state 1) */
  QD_SEM gate;        /* initial 1, maximum 1: orders new waiters after a release */
  QD_SEM waiters;     /* initial 0, maximum 0x7FFFFFFF: where waiters sleep */
  int32_t waiting;    /* threads waiting, not yet released */
  int32_t released;   /* threads released but not yet woken */
} QD_COND;

QD_STATUS QD_CondObjInit(QD_COND *cond, uint32_t flags);
/* The caller holds the mutex; ms negative waits forever; 110 on time-out; the mutex is held
 * again on return. A native condition needs a mutex of kind 1 (else 22). */
QD_STATUS QD_CondObjWait(QD_COND *cond, QD_MUTEX *mutex, int32_t ms);
/* Waits until the deadline; a null timeout waits forever. */
QD_STATUS QD_CondObjTimedWait(QD_COND *cond, QD_MUTEX *mutex, QD_TIMEOUT *timeout);
QD_STATUS QD_CondObjSignal(QD_COND *cond);
QD_STATUS QD_CondObjBroadcast(QD_COND *cond);
QD_STATUS QD_CondObjDestroy(QD_COND *cond);

QD_STATUS QD_CondCreate(QD_COND **handle, uint32_t flags);
QD_STATUS QD_CondWait(QD_COND **handle, QD_MUTEX **mutex, int32_t ms);
QD_STATUS QD_CondTimedWait(QD_COND **handle, QD_MUTEX **mutex, QD_TIMEOUT *timeout);
QD_STATUS QD_CondSignal(QD_COND **handle);
QD_STATUS QD_CondBroadcast(QD_COND **handle);
QD_STATUS QD_CondDestroy(QD_COND **handle);

/* The start-up status if it failed, else 95 when native conditions are not available, else 0. */
QD_STATUS QD_CondNativeAvailable(void);

/* ------------------------------------------------------------------------------------------
 * Reader/writer locks
 * ------------------------------------------------------------------------------------------ */

#define QD_RWLOCK_KIND_NATIVE 1   /* system reader/writer lock, writers preferred */
#define QD_RWLOCK_KIND_MUTEX 2    /* plain mutex: modes ignored, every lock exclusive */
#define QD_RWLOCK_KIND_EMULATED 4 /* mutex and two conditions, writers preferred (also 0) */

#define QD_RWLOCK_SHARED 5
#define QD_RWLOCK_EXCLUSIVE 6

typedef struct QD_RWLOCK QD_RWLOCK;

typedef struct QD_RWLOCK_OPS {
  QD_STATUS (*lock)(QD_RWLOCK *rw, int32_t mode);
  QD_STATUS (*unlock)(QD_RWLOCK *rw, int32_t mode);
  QD_STATUS (*trylock)(QD_RWLOCK *rw, int32_t mode);
  QD_STATUS (*destroy)(QD_RWLOCK *rw);
} QD_RWLOCK_OPS;

struct QD_RWLOCK {
  union {
    struct {
      QD_MUTEX mutex;         /* also the whole body of the plain kind */
      QD_COND readers;
      QD_COND writers;
      int32_t holders;        /* readers holding it, or -1 while a writer holds it */
      int32_t waiting_readers;
      int32_t waiting_writers;
    } emu;
    pthread_rwlock_t native;
  } body;
  const QD_RWLOCK_OPS *ops;
};

/* Kind = flags & 0xF: 1 native, 2 plain mutex, 0 or 4 emulated, anything else 22. */
QD_STATUS QD_RWLockObjInit(QD_RWLOCK *rw, uint32_t flags);
QD_STATUS QD_RWLockObjLock(QD_RWLOCK *rw, int32_t mode);
QD_STATUS QD_RWLockObjTryLock(QD_RWLOCK *rw, int32_t mode); /* 16 when not available */
QD_STATUS QD_RWLockObjUnlock(QD_RWLOCK *rw, int32_t mode);  /* the mode of the lock */
QD_STATUS QD_RWLockObjDestroy(QD_RWLOCK *rw);

QD_STATUS QD_RWLockCreate(QD_RWLOCK **handle, uint32_t flags);
QD_STATUS QD_RWLockLock(QD_RWLOCK **handle, int32_t mode);
QD_STATUS QD_RWLockTryLock(QD_RWLOCK **handle, int32_t mode);
QD_STATUS QD_RWLockUnlock(QD_RWLOCK **handle, int32_t mode);
QD_STATUS QD_RWLockDestroy(QD_RWLOCK **handle);

/* ------------------------------------------------------------------------------------------
 * Run once
 * ------------------------------------------------------------------------------------------ */

typedef int32_t QD_ONCE; /* 0 not run, 2 running, 1 done; zero-initialised */

typedef void (*QD_ONCE_FUNC)(void);

/* 0 when it ran the function now, 301 when it had already run, 35 when the calling thread
 * re-enters while the function runs. A second thread blocks until the run ends (then 301). */
QD_STATUS QD_RunOnce(QD_ONCE_FUNC func, QD_ONCE *once);

/* ------------------------------------------------------------------------------------------
 * Threads
 * ------------------------------------------------------------------------------------------ */

typedef struct QD_THREAD QD_THREAD;
typedef struct QD_THREAD_DATA QD_THREAD_DATA;
typedef struct QD_THREAD_HOOK QD_THREAD_HOOK;
typedef struct QD_THREAD_ATTR QD_THREAD_ATTR;

/* A thread body; its result is the thread's exit code. */
typedef int32_t (*QD_THREAD_FUNC)(void *arg);
/* A clean-up handler. */
typedef void (*QD_CLEANUP_FUNC)(void *arg);

/* Mode of a fire-and-forget thread: no handle, no argument block, no per-thread record. */
#define QD_THREAD_MODE_FIREFORGET 28588

/* Thread attributes: stack size (0 = system default), creation hook, mode. */
struct QD_THREAD_ATTR {
  size_t stacksize;
  QD_THREAD_HOOK *hook;
  int32_t mode;
};

/* The creation hook: an operations table. A hook object (the thread pool) begins with it, so
 * the object's address is the hook.
 *  create: called by QD_ThreadObjCreate; 303 (QD_CONTINUE) asks for a real thread.
 *  run:    runs in a new thread started under the hook; returns the thread's exit code. The
 *          jump slot is the thread's per-thread word for the hook's own use.
 *  exit:   called by QD_ThreadExit in such a thread before it ends. */
struct QD_THREAD_HOOK {
  QD_STATUS (*create)(QD_THREAD_HOOK *hook, QD_THREAD **out, QD_THREAD_FUNC func, void *arg,
                      size_t arglen, const QD_THREAD_ATTR *attr);
  int32_t (*run)(QD_THREAD_HOOK *hook, void **jumpslot, QD_THREAD_FUNC func, void *arg);
  void (*exit)(QD_THREAD_HOOK *hook, void **jumpslot, int32_t code);
};

/* A thread started here. Freed when its reference count reaches 0 (the creator's join or
 * detach, and the thread's end). The argument block, when a length was given, follows. */
struct QD_THREAD {
  pthread_t handle;
  int32_t tid;       /* Linux thread id, published by the thread as it starts */
  int32_t refs;      /* 2 at start with a creator's handle, else 1; changed atomically */
  QD_THREAD_HOOK *hook;
  QD_THREAD_DATA *data; /* the thread's per-thread record while it runs */
  int32_t exitcode;
  int32_t mode;
  QD_THREAD_FUNC func;
  void *arg;         /* points into the block after the record when a length was given */
  size_t stacksize;
  int32_t joined;    /* the creator has joined the system thread */
};

/* Entry of a thread's clean-up list. */
typedef struct QD_CLEANUP_ENTRY {
  struct QD_CLEANUP_ENTRY *next;
  struct QD_CLEANUP_ENTRY *prev;
  QD_CLEANUP_FUNC func;
  void *arg;
} QD_CLEANUP_ENTRY;

/* Per-thread states. */
#define QD_THREAD_STATE_NONE 0    /* adopted, or no record */
#define QD_THREAD_STATE_MAIN 1    /* the main thread */
#define QD_THREAD_STATE_PLAIN 2   /* started here without a hook */
#define QD_THREAD_STATE_HOOKED 3  /* started here under a creation hook */

/* The per-thread record, reached through one process-wide thread-local slot. For threads
 * started here it lives on the thread's stack; other threads are adopted into one of 8 static
 * records for the life of the process. */
struct QD_THREAD_DATA {
  QD_THREAD *thread;          /* null for threads not started here */
  QD_TRACE_STATE trace;       /* innermost trace frame and re-entry flag */
  void *jumpslot;             /* the creation hook's per-thread word */
  char *fmt_target;           /* target buffer of the two-step string formatter */
  size_t fmt_target_size;
  int32_t state;              /* QD_THREAD_STATE_* */
  QD_CLEANUP_ENTRY *cleanup;  /* circular list, most recent at cleanup->prev; null = empty */
};

#define QD_THREAD_ADOPTED_MAX 8

QD_STATUS QD_ThreadCreate(QD_THREAD **out, QD_THREAD_FUNC func, void *arg,
                          QD_THREAD_ATTR **attr);
/* The block of arglen bytes is copied into the thread record; the function receives the copy. */
QD_STATUS QD_ThreadCreateEx(QD_THREAD **out, QD_THREAD_FUNC func, void *arg, size_t arglen,
                            QD_THREAD_ATTR **attr);
QD_STATUS QD_ThreadCreateAttr(QD_THREAD **out, QD_THREAD_FUNC func, void *arg,
                              QD_THREAD_ATTR *attr);
/* A null out address starts a detached thread. With a creation hook in the attributes the
 * hook's create decides; otherwise (or on 303) a real thread is spawned. */
QD_STATUS QD_ThreadObjCreate(QD_THREAD **out, QD_THREAD_FUNC func, void *arg, size_t arglen,
                             QD_THREAD_ATTR *attr);
/* Spawns a real system thread with the attributes (the step the hooks use to start workers);
 * its start routine calls the attributes' hook's run operation when there is a hook (the
 * function may then be null). Mode 28588 with an out address or a non-zero length gives 22. */
QD_STATUS QD_ThreadSpawn(QD_THREAD **out, QD_THREAD_FUNC func, void *arg, size_t arglen,
                         const QD_THREAD_ATTR *attr);

/* Waits for the end, gives the exit code, drops the creator's reference and clears the
 * handle; 22 for an empty handle. */
QD_STATUS QD_ThreadJoin(QD_THREAD **handle, int32_t *exitcode);
QD_STATUS QD_ThreadDetach(QD_THREAD **handle);
/* Ends the calling thread; does not return. */
void QD_ThreadExit(int32_t code) __attribute__((noreturn));

/* Thread id of the handle's thread, or of the calling thread for a null address. */
int32_t QD_ThreadGetId(QD_THREAD **handle);
int32_t QD_ProcessGetId(void);
/* For a handle: 0 empty, 3 under a creation hook, else 2. For null: the calling thread's
 * per-thread state (0 without record). */
int32_t QD_ThreadGetState(QD_THREAD **handle);
/* 1 when the calling thread was started here and its creator still holds a handle to it. */
int32_t QD_ThreadIsJoinable(void);

/* Marks the calling thread as the main thread (state 1), adopting it first; 114 when its state
 * is already set, 12 when no record can be had. */
QD_STATUS QD_ThreadRegisterMain(void);
/* The calling thread's record, or null; with adopt set a thread without one is adopted. */
QD_THREAD_DATA *QD_ThreadDataGet(int32_t adopt);
/* Puts a record of the caller's (or null) into the calling thread's slot: the trace dispatch's
 * fallback for threads that could not be adopted. 11 after a failed start-up, 22 when the
 * system refuses. */
QD_STATUS QD_ThreadDataSet(QD_THREAD_DATA *data);

/* 22 for a null function or a non-zero flag, 95 on a thread of state 0 or 1, 12 without
 * memory. */
QD_STATUS QD_ThreadCleanupPush(QD_CLEANUP_FUNC func, void *arg, int32_t reserved);
/* Runs the calling thread's clean-up list, most recent first; 95 on a thread of state 0 or 1. */
QD_STATUS QD_ThreadCleanupRun(void);

/* Sleeps ms milliseconds (0 yields, negative forever); 4 when a signal cut it short. */
QD_STATUS QD_Sleep(int32_t ms);

/* Thread attributes. */
QD_STATUS QD_ThreadAttrObjInit(QD_THREAD_ATTR *attr); /* from the process defaults */
QD_STATUS QD_ThreadAttrObjCopy(QD_THREAD_ATTR *target, const QD_THREAD_ATTR *source);
QD_STATUS QD_ThreadAttrObjSetStackSize(QD_THREAD_ATTR *attr, size_t stacksize);
QD_STATUS QD_ThreadAttrObjSetHook(QD_THREAD_ATTR *attr, QD_THREAD_HOOK *hook);
/* The record's three words become the process defaults; null sets only the default stack size
 * to 0. */
QD_STATUS QD_ThreadAttrObjSetDefault(const QD_THREAD_ATTR *attr);
QD_STATUS QD_ThreadAttrObjDestroy(QD_THREAD_ATTR *attr);

QD_STATUS QD_ThreadAttrCreate(QD_THREAD_ATTR **handle);
QD_STATUS QD_ThreadAttrCreateCopy(QD_THREAD_ATTR **handle, QD_THREAD_ATTR **source);
QD_STATUS QD_ThreadAttrSetStackSize(QD_THREAD_ATTR **handle, size_t stacksize);
QD_STATUS QD_ThreadAttrSetHook(QD_THREAD_ATTR **handle, QD_THREAD_HOOK *hook);
QD_STATUS QD_ThreadAttrSetDefault(QD_THREAD_ATTR **handle);
QD_STATUS QD_ThreadAttrDestroy(QD_THREAD_ATTR **handle);

/* ------------------------------------------------------------------------------------------
 * Thread-data keys
 * ------------------------------------------------------------------------------------------ */

typedef pthread_key_t QD_THREAD_KEY;

QD_STATUS QD_ThreadKeyObjInit(QD_THREAD_KEY *key); /* 11 when no slot is left */
QD_STATUS QD_ThreadKeyObjGetValue(QD_THREAD_KEY *key, void **value); /* always 0 */
QD_STATUS QD_ThreadKeyObjSetValue(QD_THREAD_KEY *key, void *value);  /* 22 when refused */
QD_STATUS QD_ThreadKeyObjDestroy(QD_THREAD_KEY *key);

QD_STATUS QD_ThreadKeyCreate(QD_THREAD_KEY **handle);
QD_STATUS QD_ThreadKeyGetValue(QD_THREAD_KEY **handle, void **value);
QD_STATUS QD_ThreadKeySetValue(QD_THREAD_KEY **handle, void *value);
QD_STATUS QD_ThreadKeyDestroy(QD_THREAD_KEY **handle);

/* ------------------------------------------------------------------------------------------
 * Atomics: every operation is a full barrier.
 * ------------------------------------------------------------------------------------------ */

int32_t QD_AtomicLoad32(volatile int32_t *addr);
int32_t QD_AtomicStore32(volatile int32_t *addr, int32_t value);        /* the value stored */
int32_t QD_AtomicAdd32(volatile int32_t *addr, int32_t n);              /* previous value */
int32_t QD_AtomicSub32(volatile int32_t *addr, int32_t n);              /* previous value */
int32_t QD_AtomicExchange32(volatile int32_t *addr, int32_t value);     /* previous value */
int32_t QD_AtomicCompareExchange32(volatile int32_t *addr, int32_t newvalue,
                                   int32_t expected);                  /* previous value */
int64_t QD_AtomicLoad64(volatile int64_t *addr);
int64_t QD_AtomicStore64(volatile int64_t *addr, int64_t value);
int64_t QD_AtomicAdd64(volatile int64_t *addr, int64_t n);
int64_t QD_AtomicSub64(volatile int64_t *addr, int64_t n);
int64_t QD_AtomicExchange64(volatile int64_t *addr, int64_t value);
int64_t QD_AtomicCompareExchange64(volatile int64_t *addr, int64_t newvalue, int64_t expected);

/* ------------------------------------------------------------------------------------------
 * Process
 * ------------------------------------------------------------------------------------------ */

/* Opens /dev/null on each of the descriptors 0-2 that is closed, allocates the thread-local
 * slot (on failure the start-up status becomes 11 and every thread operation answers it) and
 * registers the calling thread as the main thread. Runs from an initialiser before main;
 * calling it again is harmless. */
QD_STATUS QD_ProcessStartup(void);
/* Binds optional system entry points; this system has nothing to bind: 0. */
QD_STATUS QD_SystemBind(void);

#ifdef __cplusplus
}
#endif

#endif
