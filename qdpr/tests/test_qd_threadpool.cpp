// The thread pool as a creation hook: queueing, blocking producers, argument copies, joinable
// starts, QD_ThreadExit inside a job, stopping and idle time-outs.
// ctest: run serial (deadlines and wake-up delays are measured)
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>

#include "morvo_test_time.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_threadpool.h"

namespace {

using morvo_test::NowMs;

// Polls cond until it holds or ms pass; whether it held.
template <typename F>
bool WaitFor(F cond, int ms = 3000) {
  return morvo_test::WaitUntil(cond, ms);
}

std::atomic<int> g_gate{0};
std::atomic<int> g_ran{0};

class PoolTest : public ::testing::Test {
 protected:
  void Make(int32_t idle_limit, int32_t worker_limit, int32_t capacity, int32_t idle_ms) {
    ASSERT_EQ(QD_ThreadPoolCreate(&pool_, idle_limit, worker_limit, capacity, idle_ms), 0);
    ASSERT_NE(pool_, nullptr);
    ASSERT_EQ(QD_ThreadAttrCreate(&attr_), 0);
    ASSERT_EQ(QD_ThreadAttrSetHook(&attr_, QD_ThreadPoolGetHook(pool_)), 0);
  }
  void TearDown() override {
    // A test that failed early may leave a gated job waiting; the stop below waits for it.
    g_gate = 1;
    if (pool_ != nullptr) {
      EXPECT_EQ(QD_ThreadPoolDestroy(pool_), 0);
    }
    if (attr_ != nullptr) {
      EXPECT_EQ(QD_ThreadAttrDestroy(&attr_), 0);
    }
  }
  QD_THREADPOOL_STATS Stats() {
    QD_THREADPOOL_STATS s;
    EXPECT_EQ(QD_ThreadPoolGetStats(&s, pool_, 0), 0);
    return s;
  }
  QD_STATUS Start(QD_THREAD_FUNC fn, void* arg, size_t len = 0) {
    return QD_ThreadCreateEx(nullptr, fn, arg, len, &attr_);
  }

  QD_THREADPOOL* pool_ = nullptr;
  QD_THREAD_ATTR* attr_ = nullptr;
};

int32_t GatedJob(void*) {
  while (g_gate.load() == 0) QD_Sleep(1);
  g_ran.fetch_add(1);
  return 0;
}
int32_t CountJob(void*) {
  g_ran.fetch_add(1);
  return 0;
}

struct ProducerArgs {
  QD_THREAD_ATTR** attr;
  std::atomic<int> done{0};
  QD_STATUS status = -1;
};
int32_t Producer(void* p) {
  auto* a = static_cast<ProducerArgs*>(p);
  a->status = QD_ThreadCreateEx(nullptr, CountJob, nullptr, 0, a->attr);
  a->done = 1;
  return 0;
}

TEST_F(PoolTest, StartBlocksWhileTheQueueIsFull) {
  // The idle wait outlasts the test: the one worker is still there when the producer's job
  // is queued, however late a loaded machine runs the producer.
  Make(1, 1, 50, 10000);
  g_gate = 0;
  g_ran = 0;
  // One worker runs the first job and waits at the gate; 50 more fill the queue (this thread
  // may itself wait for room once, should the worker take its first job late).
  for (int i = 0; i < 51; ++i) ASSERT_EQ(Start(GatedJob, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().taken == 1; }));
  EXPECT_EQ(pool_->count, 50);

  ProducerArgs prod;
  prod.attr = &attr_;
  QD_THREAD* t = nullptr;
  const uint64_t waits_before = Stats().full_waits;
  ASSERT_EQ(QD_ThreadCreate(&t, Producer, &prod, nullptr), 0);  // a plain thread
  ASSERT_TRUE(WaitFor([&] { return Stats().full_waits == waits_before + 1; }));
  QD_Sleep(50);
  EXPECT_EQ(prod.done.load(), 0);  // still blocked: nothing was taken
  g_gate = 1;                      // the worker finishes and takes the next job
  ASSERT_TRUE(WaitFor([&] { return prod.done.load() == 1; }));
  EXPECT_EQ(prod.status, 0);
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return g_ran.load() == 52; }));
  QD_THREADPOOL_STATS s = Stats();
  EXPECT_EQ(s.queued, 52u);  // the first job too: queued, then a worker was started for it
  EXPECT_EQ(s.taken, 52u);
  EXPECT_EQ(s.started, 1u);
  EXPECT_EQ(s.max_live, 1u);
}

struct ArgSeen {
  unsigned char bytes[64];
  size_t heap_size;  // QD_MemSize of the argument, when it is a heap block
  long distance;     // from the job's own stack frame
  void* where;
};
std::atomic<int> g_seen_done{0};
ArgSeen g_seen;
size_t g_seen_len = 0;  // how many bytes the job may read

int32_t RecordArg(void* arg) {
  int local = 0;
  memcpy(g_seen.bytes, arg, g_seen_len);
  g_seen.where = arg;
  g_seen.distance = labs(reinterpret_cast<char*>(arg) - reinterpret_cast<char*>(&local));
  g_seen_done = 1;
  return 0;
}
int32_t RecordHeapArg(void* arg) {
  g_seen.heap_size = QD_MemSize(arg);
  return RecordArg(arg);
}

TEST_F(PoolTest, ArgumentsAreCopiedInlineOrOnTheHeap) {
  Make(2, 4, 8, 200);
  unsigned char src[40];
  for (int i = 0; i < 40; ++i) src[i] = static_cast<unsigned char>(0xA0 + i);

  // 40 bytes: a heap copy (a live heap block while the job runs; freed afterwards, which the
  // leak checker of the sanitizer build confirms).
  g_seen_done = 0;
  memset(&g_seen, 0, sizeof g_seen);
  g_seen_len = 40;
  ASSERT_EQ(Start(RecordHeapArg, src, 40), 0);
  ASSERT_TRUE(WaitFor([] { return g_seen_done.load() == 1; }));
  EXPECT_EQ(memcmp(g_seen.bytes, src, 40), 0);
  EXPECT_NE(g_seen.where, static_cast<void*>(src));
  EXPECT_GE(g_seen.heap_size, 40u);
  EXPECT_GT(g_seen.distance, 1L << 20);  // not on the worker's stack

  // 20 bytes: the inline area, carried into the worker's own job copy (no allocation).
  g_seen_done = 0;
  memset(&g_seen, 0, sizeof g_seen);
  g_seen_len = 20;
  ASSERT_EQ(Start(RecordArg, src, 20), 0);
  ASSERT_TRUE(WaitFor([] { return g_seen_done.load() == 1; }));
  EXPECT_EQ(memcmp(g_seen.bytes, src, 20), 0);
  EXPECT_NE(g_seen.where, static_cast<void*>(src));
  EXPECT_LT(g_seen.distance, 64L * 1024);  // in the worker's frame

  // Length 0: the caller's pointer itself.
  g_seen_done = 0;
  g_seen_len = 40;
  ASSERT_EQ(Start(RecordArg, src, 0), 0);
  ASSERT_TRUE(WaitFor([] { return g_seen_done.load() == 1; }));
  EXPECT_EQ(g_seen.where, static_cast<void*>(src));
}

int32_t Answer(void* arg) { return *static_cast<int32_t*>(arg) + 1; }

TEST_F(PoolTest, JoinableStartRunsOnItsOwnThreadAndEnds) {
  Make(4, 4, 8, 1000);
  int32_t value = 41;
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, Answer, &value, &attr_), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QD_ThreadGetState(&t), QD_THREAD_STATE_HOOKED);
  int32_t code = 0;
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(t, nullptr);
  QD_THREADPOOL_STATS s = Stats();
  EXPECT_EQ(s.live, 0u);  // not kept for jobs although the idle wait is long
  EXPECT_EQ(s.started, 1u);
  EXPECT_EQ(s.queued, 0u);
}

int32_t GatedAnswer(void*) {
  while (g_gate.load() == 0) QD_Sleep(1);
  return 3;
}

TEST_F(PoolTest, JobsQueuedBehindAJoinableStartRunWhenItEnds) {
  Make(1, 1, 1, 30);
  g_gate = 0;
  g_ran = 0;
  // The joinable start takes the only place under the worker limit, so the next job is
  // queued with no worker started for it, and a producer finds the queue full.
  QD_THREAD* j = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&j, GatedAnswer, nullptr, &attr_), 0);
  ASSERT_EQ(Start(CountJob, nullptr), 0);
  EXPECT_EQ(pool_->count, 1);
  ProducerArgs prod;
  prod.attr = &attr_;
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, Producer, &prod, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().full_waits == 1; }));
  g_gate = 1;
  int32_t code = 0;
  ASSERT_EQ(QD_ThreadJoin(&j, &code), 0);
  EXPECT_EQ(code, 3);
  // Its end hands the queue to a new worker, which also makes room for the producer.
  bool served = WaitFor([&] { return prod.done.load() == 1; });
  EXPECT_TRUE(served) << "the producer waits for room that no worker will make";
  if (!served) QD_ThreadPoolStop(pool_, 1);  // wakes it, so that it can be joined
  ASSERT_TRUE(WaitFor([&] { return prod.done.load() == 1; }));
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  EXPECT_EQ(prod.status, 0);
  EXPECT_TRUE(WaitFor([] { return g_ran.load() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return Stats().live == 0; }));
  QD_THREADPOOL_STATS s = Stats();
  EXPECT_EQ(s.taken, 2u);
  EXPECT_EQ(s.max_live, 1u);
}

std::atomic<int> g_after_exit{0};
int32_t ExitingJob(void*) {
  QD_ThreadExit(7);
  g_after_exit = 1;  // never reached
  return 0;
}

TEST_F(PoolTest, ThreadExitEndsOnlyThatJob) {
  Make(1, 1, 8, 30);
  g_gate = 0;
  g_ran = 0;
  g_after_exit = 0;
  ASSERT_EQ(Start(GatedJob, nullptr), 0);
  ASSERT_EQ(Start(ExitingJob, nullptr), 0);
  ASSERT_EQ(Start(CountJob, nullptr), 0);
  ASSERT_EQ(Start(CountJob, nullptr), 0);
  g_gate = 1;
  ASSERT_TRUE(WaitFor([] { return g_ran.load() == 3; }));
  EXPECT_EQ(g_after_exit.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().live == 0; }));
  EXPECT_EQ(Stats().taken, 4u);
}

TEST_F(PoolTest, StopWithDiscardRunsNoQueuedJob) {
  Make(1, 1, 16, 1000);
  g_gate = 0;
  g_ran = 0;
  ASSERT_EQ(Start(GatedJob, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().taken == 1; }));
  unsigned char big[48] = {1};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Start(CountJob, big, i % 2 ? sizeof big : 0), 0);
  EXPECT_EQ(pool_->count, 10);

  // Opens the gate once the stop has discarded the queue and waits for the running job.
  struct Opener {
    static int32_t Run(void* p) {
      auto* pool = static_cast<QD_THREADPOOL*>(p);
      WaitFor([pool] {
        QD_MutexObjLock(&pool->mutex);
        int32_t stopping = pool->stopping;
        QD_MutexObjUnlock(&pool->mutex);
        return stopping != 0;
      }, 10000);
      g_gate = 1;
      return 0;
    }
  };
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, Opener::Run, pool_, nullptr), 0);
  EXPECT_EQ(QD_ThreadPoolStop(pool_, 1), 0);
  // Returned only after the gated job ended and its worker left.
  EXPECT_EQ(g_ran.load(), 1);
  QD_THREADPOOL_STATS s = Stats();
  EXPECT_EQ(s.live, 0u);
  EXPECT_EQ(s.taken, 1u);
  EXPECT_EQ(pool_->count, 0);
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  QD_Sleep(20);
  EXPECT_EQ(g_ran.load(), 1);
}

TEST_F(PoolTest, StopWithoutDiscardRunsTheQueue) {
  Make(1, 1, 16, 1000);
  g_gate = 0;
  g_ran = 0;
  ASSERT_EQ(Start(GatedJob, nullptr), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Start(CountJob, nullptr), 0);
  g_gate = 1;
  EXPECT_EQ(QD_ThreadPoolStop(pool_, 0), 0);
  EXPECT_EQ(g_ran.load(), 6);
  EXPECT_EQ(Stats().live, 0u);
}

std::atomic<uint64_t> g_job_end_ms{0};
int32_t StampJob(void*) {
  g_job_end_ms = NowMs();
  return 0;
}

TEST_F(PoolTest, IdleWorkerEndsAfterTheIdleWait) {
  Make(4, 4, 8, 30);
  ASSERT_EQ(Start(StampJob, nullptr), 0);
  ASSERT_TRUE(WaitFor([] { return g_job_end_ms.load() != 0; }));
  ASSERT_TRUE(WaitFor([&] { return Stats().live == 0; }));
  uint64_t idle = NowMs() - g_job_end_ms.load();
  EXPECT_GE(idle, 29u);
  EXPECT_LT(idle, 1000u);
  QD_THREADPOOL_STATS s = Stats();
  EXPECT_EQ(s.idle_timeouts, 1u);
  EXPECT_GE(s.idle_waits, 1u);
  // Reset: the ten words read as zero afterwards.
  QD_THREADPOOL_STATS before;
  ASSERT_EQ(QD_ThreadPoolGetStats(&before, pool_, 1), 0);
  EXPECT_EQ(before.started, 1u);
  QD_THREADPOOL_STATS after = Stats();
  EXPECT_EQ(after.started, 0u);
  EXPECT_EQ(after.idle_timeouts, 0u);
  EXPECT_EQ(after.full_waits, 0u);
}

TEST_F(PoolTest, IdleWorkerTakesTheNextJob) {
  Make(4, 4, 8, 2000);
  g_ran = 0;
  ASSERT_EQ(Start(CountJob, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return pool_->idle == 1; }));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Start(CountJob, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return g_ran.load() == i + 2 && pool_->idle == 1; }));
  }
  EXPECT_EQ(Stats().started, 1u);  // one thread served all six
}

TEST_F(PoolTest, BadArguments) {
  EXPECT_EQ(QD_ThreadPoolCreate(nullptr, 1, 1, 1, 1), QD_EINVAL);
  QD_THREADPOOL* p = reinterpret_cast<QD_THREADPOOL*>(1);
  EXPECT_EQ(QD_ThreadPoolCreate(&p, 1, 1, 0, 1), QD_EINVAL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(QD_ThreadPoolGetHook(nullptr), nullptr);
  EXPECT_EQ(QD_ThreadPoolStop(nullptr, 0), QD_EINVAL);
}

}  // namespace
