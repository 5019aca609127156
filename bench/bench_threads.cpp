// Thread starts through the pool against plain threads, and contended lock/unlock of the
// recursive mutex (kind 1) and the spin lock (kind 3).
#include <benchmark/benchmark.h>

#include <atomic>

#include "qd_process.h"
#include "qd_threadpool.h"

namespace {

std::atomic<int64_t> g_done{0};

int32_t Job(void*) {
  g_done.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void WaitDone(int64_t n) {
  while (g_done.load(std::memory_order_relaxed) < n) QD_Sleep(0);
}

// Detached starts through a pool sized like the Stone module's (60 idle, 100 workers, 50 jobs,
// 30 ms idle wait).
void BM_PoolDetachedStart(benchmark::State& state) {
  QD_THREADPOOL* pool = nullptr;
  if (QD_ThreadPoolCreate(&pool, 60, 100, 50, 30) != 0) {
    state.SkipWithError("pool");
    return;
  }
  QD_THREAD_ATTR* attr = nullptr;
  QD_ThreadAttrCreate(&attr);
  QD_ThreadAttrSetHook(&attr, QD_ThreadPoolGetHook(pool));
  g_done = 0;
  int64_t started = 0;
  for (auto _ : state) {
    if (QD_ThreadCreate(nullptr, Job, nullptr, &attr) != 0) {
      state.SkipWithError("start");
      break;
    }
    ++started;
  }
  WaitDone(started);
  state.SetItemsProcessed(started);
  QD_ThreadPoolDestroy(pool);
  QD_ThreadAttrDestroy(&attr);
}
BENCHMARK(BM_PoolDetachedStart)->UseRealTime();

// The same starts as plain detached threads.
void BM_PlainDetachedStart(benchmark::State& state) {
  QD_THREAD_ATTR attr = {0, nullptr, 0};
  g_done = 0;
  int64_t started = 0;
  for (auto _ : state) {
    if (QD_ThreadCreateAttr(nullptr, Job, nullptr, &attr) != 0) {
      state.SkipWithError("start");
      break;
    }
    ++started;
    // Keep the number of live threads bounded, as the pool does.
    if (started - g_done.load(std::memory_order_relaxed) > 100) WaitDone(started - 100);
  }
  WaitDone(started);
  state.SetItemsProcessed(started);
}
BENCHMARK(BM_PlainDetachedStart)->UseRealTime();

QD_MUTEX g_kind1;  // zero-filled: becomes kind 1 on first lock
QD_MUTEX g_kind3 = [] {
  QD_MUTEX m;
  QD_MutexObjInit(&m, QD_MUTEX_FLAG_SPIN);
  return m;
}();
int64_t g_counter = 0;

void BM_LockUnlockKind1(benchmark::State& state) {
  for (auto _ : state) {
    QD_MutexObjLock(&g_kind1);
    ++g_counter;
    QD_MutexObjUnlock(&g_kind1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockKind1)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_LockUnlockKind3(benchmark::State& state) {
  for (auto _ : state) {
    QD_MutexObjLock(&g_kind3);
    ++g_counter;
    QD_MutexObjUnlock(&g_kind3);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockKind3)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
