// qd_threadpool: the thread pool ("reciclador"), installed as a thread-creation hook.
#include "qd_threadpool.h"

#include <string.h>

#include "qd_mem.h"

namespace {

constexpr QD_MEMFLAGS kRecordFlags = QD_MEM_NOWIPE;

// The running worker, reached from the thread's jump slot.
struct Worker {
  QD_THREADPOOL* pool;
  void* heaparg;  // heap copy of the current job's argument, freed after the job
  int32_t result; // the first function's result, or the code given to QD_ThreadExit
  bool left;      // the worker left the pool through its loop (not by QD_ThreadExit)
};

void CountLive(QD_THREADPOOL* p) {
  p->live += 1;
  p->stats.started += 1;
  if (static_cast<uint32_t>(p->live) > p->stats.max_live) p->stats.max_live = static_cast<uint32_t>(p->live);
}

// The space condition also carries the wake-up of a stop: while one waits, every waiter is
// woken so that neither a producer nor the stop misses its turn.
void WakeSpace(QD_THREADPOOL* p) {
  if (p->stopping)
    QD_CondObjBroadcast(&p->space);
  else
    QD_CondObjSignal(&p->space);
}

// A worker leaves; under the lock. The last one wakes a waiting stop, and also producers
// waiting for space: with no worker left to empty the queue they must not wait for one.
void UncountLive(QD_THREADPOOL* p) {
  p->live -= 1;
  if (p->live == 0 && (p->stopping || p->producers_waiting > 0)) QD_CondObjBroadcast(&p->space);
}

void FreeJobArg(QD_THREADPOOL_JOB* job) {
  if (job->arglen > QD_THREADPOOL_INLINE_ARG) QD_MemFree(job->arg);
  job->arg = nullptr;
}

// Queues a job at the tail; 12 when its argument copy cannot be had. Under the lock, with room.
QD_STATUS Enqueue(QD_THREADPOOL* p, QD_THREAD_FUNC func, void* arg, size_t len) {
  QD_THREADPOOL_JOB* j = &p->jobs[(p->head + p->count) % p->capacity];
  j->func = func;
  j->arglen = len;
  if (len == 0) {
    j->arg = arg;
  } else if (len <= QD_THREADPOOL_INLINE_ARG) {
    if (arg != nullptr)
      memcpy(j->inline_arg, arg, len);
    else
      memset(j->inline_arg, 0, len);
    j->arg = j->inline_arg;
  } else {
    if (len > UINT32_MAX) return QD_ENOMEM;
    // Default flags: the copy may hold a request's data and is wiped when freed.
    void* copy = QD_MemMalloc(static_cast<uint32_t>(len));
    if (copy == nullptr) return QD_ENOMEM;
    if (arg != nullptr) memcpy(copy, arg, len);
    j->arg = copy;
  }
  p->count += 1;
  return 0;
}

// Starts a worker that runs func first (null: straight into the loop). Called with the lock
// held; returns with it released.
QD_STATUS StartWorkerUnlock(QD_THREADPOOL* p, QD_THREAD** out, QD_THREAD_FUNC func, void* arg,
                            size_t len, const QD_THREAD_ATTR* attr) {
  CountLive(p);
  QD_THREAD_ATTR a = *attr;
  QD_MutexObjUnlock(&p->mutex);
  QD_STATUS st = QD_ThreadSpawn(out, func, arg, len, &a);
  if (st != 0) {
    QD_MutexObjLock(&p->mutex);
    UncountLive(p);
    QD_MutexObjUnlock(&p->mutex);
  }
  return st;
}

// A worker that does not go back to the queue has left (under the lock): when jobs wait that
// no idle worker will take, a worker is started for them, so that the queue goes on. Returns
// with the lock released.
void HandOnQueueUnlock(QD_THREADPOOL* p) {
  bool replace = p->count > p->idle && (p->worker_limit <= 0 || p->live < p->worker_limit);
  if (!replace) {
    QD_MutexObjUnlock(&p->mutex);
    return;
  }
  QD_THREAD_ATTR a = p->worker_attr;
  StartWorkerUnlock(p, nullptr, nullptr, nullptr, 0, &a);
}

// A worker ended by QD_ThreadExit inside a job: the thread unwinds through the worker loop.
// The pool forgets it and hands the queue on, so only that job ends.
void WorkerGone(QD_THREADPOOL* p) {
  QD_MutexObjLock(&p->mutex);
  UncountLive(p);
  HandOnQueueUnlock(p);
}

struct WorkerEnd {
  Worker* w;
  ~WorkerEnd() {
    if (!w->left) WorkerGone(w->pool);
  }
};

QD_STATUS PoolCreateHook(QD_THREAD_HOOK* hook, QD_THREAD** out, QD_THREAD_FUNC func, void* arg,
                         size_t len, const QD_THREAD_ATTR* attr) {
  QD_THREADPOOL* p = reinterpret_cast<QD_THREADPOOL*>(hook);
  if (func == nullptr || attr == nullptr) return QD_EINVAL;
  // Workers are ordinary threads whose start routine enters this pool's run operation.
  QD_THREAD_ATTR wa = *attr;
  wa.hook = hook;
  wa.mode = 0;
  QD_STATUS st = QD_MutexObjLock(&p->mutex);
  if (st != 0) return st;
  p->worker_attr = wa;

  // A joinable start gets a thread of its own, which ends after the function.
  if (out != nullptr) return StartWorkerUnlock(p, out, func, arg, len, &wa);

  bool queued = false;
  bool need_worker = false;
  if (p->worker_limit > 0) {
    // Producers block only while the queue is full and workers exist to empty it.
    while (p->count >= p->capacity && p->live > 0) {
      p->stats.full_waits += 1;
      p->producers_waiting += 1;
      st = QD_CondObjWait(&p->space, &p->mutex, -1);
      p->producers_waiting -= 1;
      if (st != 0) {
        QD_MutexObjUnlock(&p->mutex);
        return st;
      }
    }
    if (p->count < p->capacity && Enqueue(p, func, arg, len) == 0) {
      queued = true;
      p->stats.queued += 1;
      need_worker = p->idle < p->count && p->live < p->worker_limit;
    }
  } else if (p->count < p->capacity && p->idle > p->count) {
    if (Enqueue(p, func, arg, len) == 0) {
      queued = true;
      p->stats.queued += 1;
    }
  }
  // Not queued (no memory for the argument copy, or nobody to run it): a new worker runs it.
  if (!queued) return StartWorkerUnlock(p, nullptr, func, arg, len, &wa);

  if (need_worker) {
    // Started while the lock is held: should the start fail, this job is still the queue's
    // last one and is taken back, so that a caller told of the failure never sees it run.
    CountLive(p);
    st = QD_ThreadSpawn(nullptr, nullptr, nullptr, 0, &wa);
    if (st != 0) {
      UncountLive(p);
      p->count -= 1;
      p->stats.queued -= 1;
      FreeJobArg(&p->jobs[(p->head + p->count) % p->capacity]);
    }
    QD_MutexObjUnlock(&p->mutex);
    return st;
  }
  QD_MutexObjUnlock(&p->mutex);
  return QD_CondObjSignal(&p->work);
}

int32_t PoolRunHook(QD_THREAD_HOOK* hook, void** jumpslot, QD_THREAD_FUNC first, void* arg) {
  QD_THREADPOOL* p = reinterpret_cast<QD_THREADPOOL*>(hook);
  Worker w{p, nullptr, 0, false};
  *jumpslot = &w;
  WorkerEnd end{&w};

  if (first != nullptr) {
    w.result = first(arg);
    QD_ThreadCleanupRun();
    if (QD_ThreadIsJoinable()) {
      // A joinable thread is never recycled: its creator joins it. While it ran it held a
      // place under the worker limit, so jobs queued meanwhile may have had no worker started
      // for them: the queue is handed on as when a worker ends inside a job.
      QD_MutexObjLock(&p->mutex);
      UncountLive(p);
      w.left = true;
      HandOnQueueUnlock(p);
      return w.result;
    }
  }

  QD_TIMEOUT deadline;
  bool armed = false;
  bool timedout = false;
  QD_MutexObjLock(&p->mutex);
  for (;;) {
    if (p->count > 0) {
      QD_THREADPOOL_JOB job = p->jobs[p->head];
      p->head = (p->head + 1) % p->capacity;
      p->count -= 1;
      if (p->producers_waiting > 0) WakeSpace(p);
      p->stats.taken += 1;
      QD_MutexObjUnlock(&p->mutex);
      armed = false;
      timedout = false;
      if (job.arglen > QD_THREADPOOL_INLINE_ARG)
        w.heaparg = job.arg;
      else if (job.arglen > 0)
        job.arg = job.inline_arg;  // the copy taken out of the queue
      job.func(job.arg);
      if (w.heaparg != nullptr) {
        QD_MemFree(w.heaparg);
        w.heaparg = nullptr;
      }
      QD_MutexObjLock(&p->mutex);
      continue;
    }
    if (timedout || p->stopping) break;
    if (p->idle >= p->idle_limit) break;
    if (!armed) {
      QD_TimeoutInit(&deadline, p->idle_wait_ms);
      armed = true;
    }
    p->stats.idle_waits += 1;
    p->idle += 1;
    QD_STATUS st = QD_CondObjTimedWait(&p->work, &p->mutex, &deadline);
    p->idle -= 1;
    if (st == QD_ETIMEDOUT) {
      p->stats.idle_timeouts += 1;
      timedout = true;
      armed = false;
    } else if (st != 0) {
      break;
    }
  }
  UncountLive(p);
  w.left = true;
  QD_MutexObjUnlock(&p->mutex);
  return 0;
}

// QD_ThreadExit inside a worker: keep the code and free the job's argument copy; the thread
// then ends and WorkerEnd hands the queue on.
void PoolExitHook(QD_THREAD_HOOK*, void** jumpslot, int32_t code) {
  Worker* w = static_cast<Worker*>(*jumpslot);
  if (w == nullptr) return;
  w->result = code;
  if (w->heaparg != nullptr) {
    QD_MemFree(w->heaparg);
    w->heaparg = nullptr;
  }
}

}  // namespace

extern "C" {

QD_STATUS QD_ThreadPoolCreate(QD_THREADPOOL** out, int32_t idle_limit, int32_t worker_limit,
                              int32_t capacity, int32_t idle_wait_ms) {
  if (out == nullptr) return QD_EINVAL;
  *out = nullptr;
  if (capacity < 1) return QD_EINVAL;
  QD_THREADPOOL* p = static_cast<QD_THREADPOOL*>(
      QD_MemMallocExAt(sizeof(QD_THREADPOOL), kRecordFlags, 0, __func__, __FILE__, __LINE__));
  if (p == nullptr) return QD_ENOMEM;
  memset(p, 0, sizeof *p);
  uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(QD_THREADPOOL_JOB);
  p->jobs = bytes > UINT32_MAX ? nullptr : static_cast<QD_THREADPOOL_JOB*>(QD_MemMalloc(static_cast<uint32_t>(bytes)));
  if (p->jobs == nullptr) {
    QD_MemFreeEx(p, kRecordFlags, 0);
    return QD_ENOMEM;
  }
  QD_STATUS st = QD_MutexObjInit(&p->mutex, 0);
  if (st == 0) {
    st = QD_CondObjInit(&p->work, 0);
    if (st == 0) {
      st = QD_CondObjInit(&p->space, 0);
      if (st != 0) QD_CondObjDestroy(&p->work);
    }
    if (st != 0) QD_MutexObjDestroy(&p->mutex);
  }
  if (st != 0) {
    QD_MemFree(p->jobs);
    QD_MemFreeEx(p, kRecordFlags, 0);
    return st;
  }
  p->hook.create = PoolCreateHook;
  p->hook.run = PoolRunHook;
  p->hook.exit = PoolExitHook;
  p->idle_limit = idle_limit;
  p->worker_limit = worker_limit;
  p->capacity = capacity;
  p->idle_wait_ms = idle_wait_ms;
  QD_ThreadAttrObjInit(&p->worker_attr);
  p->worker_attr.hook = &p->hook;
  p->worker_attr.mode = 0;
  *out = p;
  return 0;
}

QD_THREAD_HOOK* QD_ThreadPoolGetHook(QD_THREADPOOL* pool) { return pool != nullptr ? &pool->hook : nullptr; }

QD_STATUS QD_ThreadPoolGetStats(QD_THREADPOOL_STATS* out, QD_THREADPOOL* pool, int32_t reset) {
  if (out == nullptr || pool == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_MutexObjLock(&pool->mutex);
  if (st != 0) return st;
  pool->stats.live = static_cast<uint32_t>(pool->live);
  *out = pool->stats;
  if (reset) memset(&pool->stats, 0, sizeof pool->stats);
  QD_MutexObjUnlock(&pool->mutex);
  return 0;
}

QD_STATUS QD_ThreadPoolStop(QD_THREADPOOL* pool, int32_t discard) {
  if (pool == nullptr) return QD_EINVAL;
  QD_STATUS st = QD_MutexObjLock(&pool->mutex);
  if (st != 0) return st;
  if (discard) {
    while (pool->count > 0) {
      FreeJobArg(&pool->jobs[pool->head]);
      pool->head = (pool->head + 1) % pool->capacity;
      pool->count -= 1;
    }
    if (pool->producers_waiting > 0) QD_CondObjBroadcast(&pool->space);
  }
  if (pool->live > 0) {
    pool->stopping = 1;
    QD_CondObjBroadcast(&pool->work);
    while (pool->live > 0) {
      st = QD_CondObjWait(&pool->space, &pool->mutex, -1);
      if (st != 0) break;
    }
  }
  pool->stopping = 0;
  QD_MutexObjUnlock(&pool->mutex);
  return st;
}

QD_STATUS QD_ThreadPoolDestroy(QD_THREADPOOL* pool) {
  if (pool == nullptr) return QD_EINVAL;
  QD_STATUS first = QD_ThreadPoolStop(pool, 1);
  QD_STATUS st = QD_CondObjDestroy(&pool->work);
  if (first == 0) first = st;
  st = QD_CondObjDestroy(&pool->space);
  if (first == 0) first = st;
  st = QD_MutexObjDestroy(&pool->mutex);
  if (first == 0) first = st;
  QD_MemFree(pool->jobs);
  QD_MemFreeEx(pool, kRecordFlags, 0);
  return first;
}

}  // extern "C"
