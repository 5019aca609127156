/* The thread pool ("reciclador"): keeps finished threads alive for a short while and hands them
 * new work. It is not called to run work directly: its hook is put into thread attributes
 * (usually the process defaults), so that every detached QD_ThreadCreate becomes a job for a
 * waiting worker, or starts a worker that afterwards waits for more jobs. A joinable start
 * always gets a thread of its own, which ends after its function.
 *
 * The pool must outlive every thread-attributes record that carries its hook. */
#ifndef QD_THREADPOOL_H
#define QD_THREADPOOL_H

#include <stddef.h>
#include <stdint.h>

#include "qd_process.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments up to this size travel inside the job; longer ones in a heap copy. */
#define QD_THREADPOOL_INLINE_ARG 32

/* Statistics: ten 32-bit words. */
typedef struct QD_THREADPOOL_STATS {
  uint64_t full_waits;    /* producers that found the queue full and waited */
  uint64_t idle_waits;    /* waits of idle workers for work */
  uint32_t taken;         /* jobs taken from the queue */
  uint32_t queued;        /* jobs queued */
  uint32_t idle_timeouts; /* idle waits that expired */
  uint32_t started;       /* worker threads started */
  uint32_t live;          /* live workers (at the time of reading) */
  uint32_t max_live;      /* most live workers at once */
} QD_THREADPOOL_STATS;

/* One queued job. */
typedef struct QD_THREADPOOL_JOB {
  QD_THREAD_FUNC func;
  void *arg;     /* the caller's pointer, the inline area, or a heap copy */
  size_t arglen; /* 0: caller's pointer; 1..32 inline; longer: heap copy freed after the job */
  unsigned char inline_arg[QD_THREADPOOL_INLINE_ARG];
} QD_THREADPOOL_JOB;

typedef struct QD_THREADPOOL {
  QD_THREAD_HOOK hook;        /* first: the pool's address is its hook */
  QD_MUTEX mutex;             /* guards everything below */
  QD_COND work;               /* idle workers wait here */
  QD_COND space;              /* producers wait here for a slot; a stop for the last worker */
  QD_THREADPOOL_STATS stats;
  int32_t stopping;
  int32_t idle_wait_ms;
  int32_t idle_limit;         /* idle workers kept */
  int32_t capacity;           /* queue capacity in jobs */
  int32_t live;               /* live workers */
  int32_t worker_limit;       /* workers started for queued jobs only below this */
  int32_t producers_waiting;
  int32_t idle;               /* workers waiting for work */
  int32_t head;
  int32_t count;              /* queued jobs */
  QD_THREADPOOL_JOB *jobs;    /* capacity jobs */
  QD_THREAD_ATTR worker_attr; /* attributes of the latest start, used to start replacements */
} QD_THREADPOOL;

/* 12 or the failing creation's status, with everything undone; the out pointer is null then.
 * 22 for a capacity below 1. */
QD_STATUS QD_ThreadPoolCreate(QD_THREADPOOL **out, int32_t idle_limit, int32_t worker_limit,
                              int32_t capacity, int32_t idle_wait_ms);
/* The pool's hook, to be set into thread attributes (QD_ThreadAttrSetHook). */
QD_THREAD_HOOK *QD_ThreadPoolGetHook(QD_THREADPOOL *pool);
/* Copies the statistics under the lock (live workers as of now); reset zeroes them after. */
QD_STATUS QD_ThreadPoolGetStats(QD_THREADPOOL_STATS *out, QD_THREADPOOL *pool, int32_t reset);
/* Optionally drops the queued jobs (discard), then waits until every worker has left. */
QD_STATUS QD_ThreadPoolStop(QD_THREADPOOL *pool, int32_t discard);
/* Stops with discard, destroys the conditions and the mutex and frees the pool; the first
 * failure. */
QD_STATUS QD_ThreadPoolDestroy(QD_THREADPOOL *pool);

#ifdef __cplusplus
}
#endif

#endif
