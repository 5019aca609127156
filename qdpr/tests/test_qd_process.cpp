// Threads, mutexes, conditions, reader/writer locks, semaphores, run-once words, atomics.
// ctest: run serial (deadlines and wake-up delays are measured)
#include <gtest/gtest.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "morvo_test_time.h"
#include "qd_process.h"

namespace {

using morvo_test::NowMs;

// Polls cond until it holds or ms pass; whether it held.
template <typename F>
bool WaitFor(F cond, int ms = 10000) {
  return morvo_test::WaitUntil(cond, ms);
}

// Whether thread tid sleeps in the kernel on the futex word at addr, from the system call it
// is blocked in ("<number> <first argument> ..."; "running" while it runs). -1 when that is
// not readable here.
int AsleepOnFutex(int32_t tid, const void* addr) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return -1;
  long nr = -1;
  unsigned long long arg = 0;
  int got = fscanf(f, "%ld %llx", &nr, &arg);
  fclose(f);
  return got == 2 && nr == SYS_futex && arg == reinterpret_cast<uintptr_t>(addr);
}

// Waits until the thread is blocked on the mutex m, which the caller holds: proof that the
// thread has done everything it does before locking m. Where the kernel does not show a
// thread's system call, a pause stands in.
bool WaitUntilBlockedOn(QD_THREAD** thread, QD_MUTEX* m) {
  int32_t tid = QD_ThreadGetId(thread);
  if (AsleepOnFutex(tid, &m->pm) < 0) {
    QD_Sleep(200);
    return true;
  }
  return WaitFor([&] { return AsleepOnFutex(tid, &m->pm) == 1; });
}

TEST(QdProcessStartup, MainThreadIsRegistered) {
  QD_THREAD_DATA* d = QD_ThreadDataGet(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->state, QD_THREAD_STATE_MAIN);
  EXPECT_EQ(d->thread, nullptr);
  EXPECT_EQ(QD_ThreadGetState(nullptr), QD_THREAD_STATE_MAIN);
  EXPECT_EQ(QD_ThreadRegisterMain(), QD_EALREADY);
  EXPECT_EQ(QD_ProcessStartup(), 0);  // a second call changes nothing
  EXPECT_EQ(QD_CondNativeAvailable(), 0);
  EXPECT_EQ(QD_SystemBind(), 0);
}

TEST(QdProcessStartup, CleanupPushOnMainThreadIs95) {
  EXPECT_EQ(QD_ThreadCleanupPush([](void*) {}, nullptr, 0), QD_EOPNOTSUPP);
  EXPECT_EQ(QD_ThreadCleanupRun(), QD_EOPNOTSUPP);
}

// ---- mutexes ---------------------------------------------------------------------------

struct LazyArgs {
  QD_MUTEX* m;
  std::atomic<int>* go;
  std::atomic<int>* inside;
  std::atomic<int>* overlap;
};

int32_t LazyLocker(void* p) {
  auto* a = static_cast<LazyArgs*>(p);
  while (a->go->load() == 0) {
  }
  for (int i = 0; i < 200; ++i) {
    if (QD_MutexObjLock(a->m) != 0) return 1;
    if (a->inside->fetch_add(1) != 0) a->overlap->fetch_add(1);
    a->inside->fetch_sub(1);
    if (QD_MutexObjUnlock(a->m) != 0) return 2;
  }
  return 0;
}

TEST(QdMutex, ZeroFilledRecordBecomesKind1UnderContention) {
  for (int round = 0; round < 20; ++round) {
    QD_MUTEX m;
    memset(&m, 0, sizeof m);
    std::atomic<int> go{0}, inside{0}, overlap{0};
    LazyArgs args{&m, &go, &inside, &overlap};
    QD_THREAD* t1 = nullptr;
    QD_THREAD* t2 = nullptr;
    ASSERT_EQ(QD_ThreadCreate(&t1, LazyLocker, &args, nullptr), 0);
    ASSERT_EQ(QD_ThreadCreate(&t2, LazyLocker, &args, nullptr), 0);
    go = 1;
    int32_t c1 = -1, c2 = -1;
    ASSERT_EQ(QD_ThreadJoin(&t1, &c1), 0);
    ASSERT_EQ(QD_ThreadJoin(&t2, &c2), 0);
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(m.kind, QD_MUTEX_KIND_RECURSIVE);
    EXPECT_EQ(m.spin, 0u);
    EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  }
}

int32_t TryLockFromOtherThread(void* p) { return QD_MutexObjTryLock(static_cast<QD_MUTEX*>(p)); }

// Try-lock from another thread, releasing what it got.
int32_t TryLockAndRelease(void* p) {
  QD_MUTEX* m = static_cast<QD_MUTEX*>(p);
  QD_STATUS st = QD_MutexObjTryLock(m);
  if (st == 0 && QD_MutexObjUnlock(m) != 0) return -1;
  return st;
}

QD_STATUS OnOtherThread(QD_THREAD_FUNC fn, void* arg) {
  QD_THREAD* t = nullptr;
  int32_t code = -1;
  if (QD_ThreadCreate(&t, fn, arg, nullptr) != 0) return -2;
  if (QD_ThreadJoin(&t, &code) != 0) return -3;
  return code;
}

TEST(QdMutex, KindTable) {
  constexpr QD_STATUS kSkip = -100;
  struct Case {
    const char* name;
    uint32_t flags;
    QD_STATUS init;
    int32_t kind;
    QD_STATUS second_lock;    // the owner locks again
    QD_STATUS owner_trylock;  // the owner try-locks while holding it
    QD_STATUS unlock_free;    // unlocking when free
  };
  const Case cases[] = {
      {"recursive", 0, 0, QD_MUTEX_KIND_RECURSIVE, 0, 0, QD_EPERM},
      {"kernel", QD_MUTEX_FLAG_KERNEL, 0, QD_MUTEX_KIND_KERNEL, 0, 0, QD_EPERM},
      {"norecurse", QD_MUTEX_FLAG_NORECURSE, 0, QD_MUTEX_KIND_NORECURSE, QD_EDEADLK, QD_EDEADLK, QD_EINVAL},
      {"spin", QD_MUTEX_FLAG_SPIN, 0, QD_MUTEX_KIND_SPIN, kSkip, QD_EBUSY, QD_EINVAL},
      {"norecurse+kernel", 0x14, QD_ENOSYS, 0, 0, 0, 0},
      {"norecurse+spin", 0x18, QD_ENOSYS, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QD_MUTEX m;
    ASSERT_EQ(QD_MutexObjInit(&m, c.flags), c.init);
    if (c.init != 0) continue;
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.flags, c.flags);
    ASSERT_EQ(QD_MutexObjLock(&m), 0);
    int held = 1;
    if (c.second_lock != kSkip) {
      QD_STATUS st = QD_MutexObjLock(&m);
      EXPECT_EQ(st, c.second_lock);
      if (st == 0) ++held;
    }
    QD_STATUS tr = QD_MutexObjTryLock(&m);
    EXPECT_EQ(tr, c.owner_trylock);
    if (tr == 0) ++held;
    // Held here: another thread is refused, whatever the refused owner attempts did.
    EXPECT_EQ(OnOtherThread(TryLockAndRelease, &m), QD_EBUSY);
    EXPECT_EQ(held, c.second_lock == 0 ? 3 : 1);
    while (held-- > 0) EXPECT_EQ(QD_MutexObjUnlock(&m), 0);
    // Free again: another thread gets it at once.
    EXPECT_EQ(OnOtherThread(TryLockAndRelease, &m), 0);
    EXPECT_EQ(QD_MutexObjUnlock(&m), c.unlock_free);
    EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  }
}

TEST(QdMutex, UnknownKindAndNeverLockedLazy) {
  QD_MUTEX m;
  memset(&m, 0, sizeof m);
  EXPECT_EQ(QD_MutexObjUnlock(&m), QD_EINVAL);  // kind 0, never locked
  EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  m.kind = 9;
  EXPECT_EQ(QD_MutexObjLock(&m), QD_EINVAL);
  EXPECT_EQ(QD_MutexObjTryLock(&m), QD_EINVAL);
  EXPECT_EQ(QD_MutexObjUnlock(&m), QD_EINVAL);
  EXPECT_EQ(QD_MutexObjDestroy(&m), QD_EINVAL);
}

int32_t HoldAndEnd(void* p) {
  return QD_MutexLock(static_cast<QD_MUTEX**>(p));  // ends holding it
}

TEST(QdMutex, KernelMutexOfDeadOwnerGives401AndIsOwned) {
  QD_MUTEX* m = nullptr;
  ASSERT_EQ(QD_MutexCreate(&m, QD_MUTEX_FLAG_KERNEL), 0);
  QD_THREAD* t = nullptr;
  int32_t code = -1;
  ASSERT_EQ(QD_ThreadCreate(&t, HoldAndEnd, &m, nullptr), 0);
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(QD_MutexLock(&m), QD_ABANDONED);
  // Owned now: recursive for us, refused to others.
  EXPECT_EQ(QD_MutexTryLock(&m), 0);
  ASSERT_EQ(QD_ThreadCreate(&t, TryLockFromOtherThread, m, nullptr), 0);
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, QD_EBUSY);
  EXPECT_EQ(QD_MutexUnlock(&m), 0);
  EXPECT_EQ(QD_MutexUnlock(&m), 0);
  EXPECT_EQ(QD_MutexLock(&m), 0);  // consistent again
  EXPECT_EQ(QD_MutexUnlock(&m), 0);
  EXPECT_EQ(QD_MutexDestroy(&m), 0);
  EXPECT_EQ(m, nullptr);
}

TEST(QdSleep, SleepsAboutTheTime) {
  uint64_t t0 = NowMs();
  EXPECT_EQ(QD_Sleep(30), 0);
  uint64_t dt = NowMs() - t0;
  EXPECT_GE(dt, 30u);
  EXPECT_LT(dt, 500u);
  EXPECT_EQ(QD_Sleep(0), 0);
}

// ---- conditions ------------------------------------------------------------------------

class CondTest : public ::testing::TestWithParam<uint32_t> {};

// Stress: untimed waiters (any lost wake-up leaves tickets behind), timed waiters whose short
// deadlines keep expiring while releases are consumed, and a producer mixing signals and
// broadcasts.
struct Stress {
  QD_MUTEX m;
  QD_COND c;
  int tickets = 0;        // the predicate: a waiter takes one when there is one
  int stop = 0;
  long produced = 0;
  long consumed = 0;
  std::atomic<int64_t> worst_late_ms{0};
  std::atomic<int64_t> worst_early_ms{0};
  std::atomic<int> errors{0};
  std::atomic<int> finished{0};
};

int32_t UntimedWaiter(void* p) {
  auto* s = static_cast<Stress*>(p);
  for (;;) {
    if (QD_MutexObjLock(&s->m) != 0) s->errors++;
    while (s->tickets == 0 && !s->stop) {
      if (QD_CondObjWait(&s->c, &s->m, -1) != 0) s->errors++;
    }
    bool done = s->tickets == 0;
    if (!done) {
      s->tickets--;
      s->consumed++;
    }
    QD_MutexObjUnlock(&s->m);
    if (done) break;
  }
  s->finished++;
  return 0;
}

int32_t TimedWaiter(void* p) {
  auto* s = static_cast<Stress*>(p);
  unsigned seed = static_cast<unsigned>(syscall(SYS_gettid));
  for (;;) {
    int32_t ms = 1 + static_cast<int32_t>(rand_r(&seed) % 2);
    QD_TIMEOUT to;
    QD_TimeoutInit(&to, ms);
    uint64_t start = NowMs();
    if (QD_MutexObjLock(&s->m) != 0) s->errors++;
    QD_STATUS st = 0;
    while (s->tickets == 0 && !s->stop && st == 0) st = QD_CondObjTimedWait(&s->c, &s->m, &to);
    if (st == QD_ETIMEDOUT) {
      int64_t late = static_cast<int64_t>(NowMs()) - static_cast<int64_t>(start + ms);
      int64_t worst = s->worst_late_ms.load();
      while (late > worst && !s->worst_late_ms.compare_exchange_weak(worst, late)) {
      }
      int64_t early = -late;
      worst = s->worst_early_ms.load();
      while (early > worst && !s->worst_early_ms.compare_exchange_weak(worst, early)) {
      }
    } else if (st != 0) {
      s->errors++;
    }
    bool done = s->stop && s->tickets == 0;
    if (s->tickets > 0) {
      s->tickets--;
      s->consumed++;
    }
    QD_MutexObjUnlock(&s->m);
    if (done) break;
  }
  s->finished++;
  return 0;
}

TEST_P(CondTest, StressSignalsBroadcastsAndExpiringWaits) {
  // On the heap, and freed only once every waiter is joined: a failed check below returns
  // while waiters may still use it.
  auto* owned = new Stress;
  Stress& s = *owned;
  ASSERT_EQ(QD_MutexObjInit(&s.m, 0), 0);
  ASSERT_EQ(QD_CondObjInit(&s.c, GetParam()), 0);
  EXPECT_EQ(s.c.state, GetParam() ? QD_COND_STATE_EMULATED : QD_COND_STATE_NATIVE);
  constexpr int kUntimed = 4, kTimed = 24;
  std::vector<QD_THREAD*> threads;
  for (int i = 0; i < kUntimed + kTimed; ++i) {
    QD_THREAD* t = nullptr;
    ASSERT_EQ(QD_ThreadCreate(&t, i < kUntimed ? UntimedWaiter : TimedWaiter, &s, nullptr), 0);
    threads.push_back(t);
  }
  unsigned seed = 12345;
  uint64_t end = NowMs() + 400;
  while (NowMs() < end) {
    int r = static_cast<int>(rand_r(&seed) % 10);
    ASSERT_EQ(QD_MutexObjLock(&s.m), 0);
    if (r < 8) {
      s.tickets += 1;
      s.produced += 1;
      EXPECT_EQ(QD_CondObjSignal(&s.c), 0);
    } else {
      int n = 1 + r;
      s.tickets += n;
      s.produced += n;
      EXPECT_EQ(QD_CondObjBroadcast(&s.c), 0);
    }
    QD_MutexObjUnlock(&s.m);
    if (rand_r(&seed) % 2 == 0) QD_Sleep(1);
  }
  // Every ticket is taken although no further wake-up is sent.
  uint64_t drain_end = NowMs() + 5000;
  for (;;) {
    ASSERT_EQ(QD_MutexObjLock(&s.m), 0);
    int left = s.tickets;
    QD_MutexObjUnlock(&s.m);
    if (left == 0) break;
    ASSERT_LT(NowMs(), drain_end) << left << " tickets never taken";
    QD_Sleep(2);
  }
  ASSERT_EQ(QD_MutexObjLock(&s.m), 0);
  s.stop = 1;
  EXPECT_EQ(QD_CondObjBroadcast(&s.c), 0);
  QD_MutexObjUnlock(&s.m);
  // None stays blocked.
  uint64_t join_end = NowMs() + 5000;
  while (s.finished.load() < kUntimed + kTimed && NowMs() < join_end) QD_Sleep(2);
  ASSERT_EQ(s.finished.load(), kUntimed + kTimed) << "waiters still blocked";
  for (QD_THREAD*& t : threads) ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);

  EXPECT_EQ(s.errors.load(), 0);
  EXPECT_EQ(s.consumed, s.produced);
  // An expired wait is late by the time it takes to get m back among 29 threads and by the
  // scheduling of a loaded machine (over 150 ms seen in the sanitizer build beside other
  // builds); the bound catches a wait held far past its deadline.
  EXPECT_LE(s.worst_late_ms.load(), 500);
  EXPECT_LE(s.worst_early_ms.load(), 1);
  if (GetParam()) {
    EXPECT_EQ(s.c.waiting, 0);
    EXPECT_EQ(s.c.released, 0);
  }
  EXPECT_EQ(QD_CondObjDestroy(&s.c), 0);
  EXPECT_EQ(QD_CondObjDestroy(&s.c), QD_EINVAL);
  EXPECT_EQ(QD_MutexObjDestroy(&s.m), 0);
  delete owned;
}

// A timeout record of 300 ms over three waits: the first is woken without cause half-way,
// the second must wait only what is left, the third finds the time spent. The wake-up comes
// 150 ms after the first wait began, so a second wait that started the whole time-out over
// would end 450 ms after the start or later; the bounds leave the rest as slack for a loaded
// machine.
constexpr uint64_t kRecordMs = 300;
constexpr uint64_t kWakeAtMs = 150;

struct Spurious {
  QD_MUTEX m;
  QD_COND c;
  std::atomic<uint64_t> start_ms{0};  // when the first wait began
  uint64_t total_ms = 0;
  QD_STATUS first = -1, second = -1, third = -1;
  uint64_t third_ms = 0;
};

int32_t SpuriousWaiter(void* p) {
  auto* s = static_cast<Spurious*>(p);
  QD_TIMEOUT to;
  QD_TimeoutInit(&to, static_cast<int32_t>(kRecordMs));
  QD_MutexObjLock(&s->m);
  uint64_t t0 = NowMs();
  s->start_ms = t0;
  s->first = QD_CondObjTimedWait(&s->c, &s->m, &to);  // woken without cause
  s->second = QD_CondObjTimedWait(&s->c, &s->m, &to);
  uint64_t t2 = NowMs();
  s->third = QD_CondObjTimedWait(&s->c, &s->m, &to);  // after expiry
  uint64_t t3 = NowMs();
  QD_MutexObjUnlock(&s->m);
  s->total_ms = t2 - t0;
  s->third_ms = t3 - t2;
  return 0;
}

TEST_P(CondTest, TimeoutRecordBoundsTheTotalWait) {
  Spurious s;
  ASSERT_EQ(QD_MutexObjInit(&s.m, 0), 0);
  ASSERT_EQ(QD_CondObjInit(&s.c, GetParam()), 0);
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, SpuriousWaiter, &s, nullptr), 0);
  EXPECT_TRUE(WaitFor([&] { return s.start_ms.load() != 0; }));
  uint64_t wake_at = s.start_ms.load() + kWakeAtMs;
  for (uint64_t now = NowMs(); now < wake_at; now = NowMs()) QD_Sleep(static_cast<int32_t>(wake_at - now));
  ASSERT_EQ(QD_MutexObjLock(&s.m), 0);  // the waiter is inside its wait now
  EXPECT_EQ(QD_CondObjBroadcast(&s.c), 0);
  QD_MutexObjUnlock(&s.m);
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  EXPECT_EQ(s.first, 0);
  EXPECT_EQ(s.second, QD_ETIMEDOUT);
  EXPECT_GE(s.total_ms, kRecordMs - 1);
  EXPECT_LE(s.total_ms, kRecordMs + 120);
  EXPECT_EQ(s.third, QD_ETIMEDOUT);
  EXPECT_LE(s.third_ms, 100u);  // not another whole time-out
  EXPECT_EQ(QD_CondObjDestroy(&s.c), 0);
  EXPECT_EQ(QD_MutexObjDestroy(&s.m), 0);
}

struct LateWaiter {
  QD_MUTEX* m;
  QD_COND* c;
  int32_t ms;
  QD_STATUS status = -1;
};

int32_t WaitOnce(void* p) {
  auto* w = static_cast<LateWaiter*>(p);
  QD_MutexObjLock(w->m);
  w->status = QD_CondObjWait(w->c, w->m, w->ms);
  QD_MutexObjUnlock(w->m);
  return 0;
}

TEST(QdCondEmulated, SignalNeverWakesALaterWaiter) {
  for (int round = 0; round < 15; ++round) {
    QD_MUTEX m;
    QD_COND c;
    ASSERT_EQ(QD_MutexObjInit(&m, 0), 0);
    ASSERT_EQ(QD_CondObjInit(&c, QD_COND_FLAG_EMULATE), 0);
    // The early waiter's wait is long only so that the signal surely finds it waiting.
    LateWaiter early{&m, &c, 5000};
    LateWaiter late{&m, &c, 40};
    QD_THREAD* te = nullptr;
    QD_THREAD* tl = nullptr;
    ASSERT_EQ(QD_ThreadCreate(&te, WaitOnce, &early, nullptr), 0);
    // Until the early waiter is counted as waiting (it counts itself holding m); whatever
    // happens, the round goes on to the joins.
    EXPECT_TRUE(WaitFor([&] {
      QD_MutexObjLock(&m);
      int w = c.waiting;
      QD_MutexObjUnlock(&m);
      return w == 1;
    }));
    ASSERT_EQ(QD_MutexObjLock(&m), 0);
    EXPECT_EQ(QD_CondObjSignal(&c), 0);
    // The later waiter starts while the release may still be in progress.
    ASSERT_EQ(QD_ThreadCreate(&tl, WaitOnce, &late, nullptr), 0);
    QD_MutexObjUnlock(&m);
    ASSERT_EQ(QD_ThreadJoin(&te, nullptr), 0);
    ASSERT_EQ(QD_ThreadJoin(&tl, nullptr), 0);
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(late.status, QD_ETIMEDOUT);
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.released, 0);
    EXPECT_EQ(QD_CondObjDestroy(&c), 0);
    EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
    if (HasFailure()) break;  // a wrong wake-up costs the early wait's whole time-out
  }
}

// A waiter whose deadline passes while a release is being consumed. The test holds the
// emulation's internal mutex from before the wait: a waiter can count itself as waiting and
// let its semaphore wait run out, but can change no count until the test lets it, so each
// step below is reached for certain, however loaded the machine.
TEST(QdCondEmulated, WaitExpiringDuringARelease) {
  // Case 1: the wait expires with nothing released; then a signal releases this waiter while
  // it waits for the internal mutex. It takes the post (woken at its deadline) and leaves none
  // behind for a later waiter.
  for (int round = 0; round < 3; ++round) {
    QD_MUTEX m;
    QD_COND c;
    ASSERT_EQ(QD_MutexObjInit(&m, 0), 0);
    ASSERT_EQ(QD_CondObjInit(&c, QD_COND_FLAG_EMULATE), 0);
    LateWaiter t{&m, &c, 20};
    QD_THREAD* th = nullptr;
    ASSERT_EQ(QD_MutexObjLock(&c.mutex), 0);
    ASSERT_EQ(QD_ThreadCreate(&th, WaitOnce, &t, nullptr), 0);
    // Blocked on the internal mutex: its semaphore wait has expired without a post.
    EXPECT_TRUE(WaitUntilBlockedOn(&th, &c.mutex)) << "the waiter never reached the counts";
    EXPECT_EQ(__atomic_load_n(&c.waiting, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(QD_CondObjSignal(&c), 0);
    EXPECT_EQ(c.released, 1);
    EXPECT_EQ(c.waiters.count, 1);  // the post its expired wait did not see
    ASSERT_EQ(QD_MutexObjUnlock(&c.mutex), 0);
    ASSERT_EQ(QD_ThreadJoin(&th, nullptr), 0);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.released, 0);
    EXPECT_EQ(c.waiters.count, 0);  // no post left over
    LateWaiter later{&m, &c, 30};
    ASSERT_EQ(QD_ThreadCreate(&th, WaitOnce, &later, nullptr), 0);
    ASSERT_EQ(QD_ThreadJoin(&th, nullptr), 0);
    EXPECT_EQ(later.status, QD_ETIMEDOUT);
    EXPECT_EQ(QD_CondObjDestroy(&c), 0);
    EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  }
  // Case 2: two waiters, one signal while both are counted; one takes the post, the other's
  // wait expires, and both then reach the counts, in whichever order the mutex hands them on.
  // Neither is counted twice.
  for (int round = 0; round < 8; ++round) {
    QD_MUTEX m;
    QD_COND c;
    ASSERT_EQ(QD_MutexObjInit(&m, 0), 0);
    ASSERT_EQ(QD_CondObjInit(&c, QD_COND_FLAG_EMULATE), 0);
    LateWaiter a{&m, &c, 30};
    LateWaiter b{&m, &c, 30};
    QD_THREAD* ta = nullptr;
    QD_THREAD* tb = nullptr;
    ASSERT_EQ(QD_MutexObjLock(&c.mutex), 0);
    ASSERT_EQ(QD_ThreadCreate(&ta, WaitOnce, &a, nullptr), 0);
    ASSERT_EQ(QD_ThreadCreate(&tb, WaitOnce, &b, nullptr), 0);
    // Neither can leave the waiting count while the test holds the internal mutex.
    EXPECT_TRUE(WaitFor([&] { return __atomic_load_n(&c.waiting, __ATOMIC_ACQUIRE) == 2; }));
    EXPECT_EQ(QD_CondObjSignal(&c), 0);
    EXPECT_TRUE(WaitUntilBlockedOn(&ta, &c.mutex)) << "waiter a never reached the counts";
    EXPECT_TRUE(WaitUntilBlockedOn(&tb, &c.mutex)) << "waiter b never reached the counts";
    ASSERT_EQ(QD_MutexObjUnlock(&c.mutex), 0);
    ASSERT_EQ(QD_ThreadJoin(&ta, nullptr), 0);
    ASSERT_EQ(QD_ThreadJoin(&tb, nullptr), 0);
    EXPECT_EQ((a.status == 0) + (b.status == 0), 1);
    EXPECT_EQ((a.status == QD_ETIMEDOUT) + (b.status == QD_ETIMEDOUT), 1);
    EXPECT_EQ(c.waiting, 0);
    EXPECT_EQ(c.released, 0);
    EXPECT_EQ(c.waiters.count, 0);
    EXPECT_EQ(QD_CondObjDestroy(&c), 0);
    EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  }
}

TEST_P(CondTest, SignalWithoutWaitersAndZeroFilledRecord) {
  QD_COND c;
  memset(&c, 0, sizeof c);
  EXPECT_EQ(QD_CondObjSignal(&c), 0);  // state 0: nothing to do
  EXPECT_EQ(QD_CondObjBroadcast(&c), 0);
  EXPECT_EQ(c.state, QD_COND_STATE_NONE);
  QD_MUTEX m;
  memset(&m, 0, sizeof m);
  ASSERT_EQ(QD_MutexObjLock(&m), 0);
  EXPECT_EQ(QD_CondObjWait(&c, &m, 0), QD_ETIMEDOUT);  // set up on the first wait
  EXPECT_EQ(c.state, QD_COND_STATE_NATIVE);
  EXPECT_EQ(QD_MutexObjUnlock(&m), 0);
  EXPECT_EQ(QD_CondObjDestroy(&c), 0);
  EXPECT_EQ(QD_MutexObjDestroy(&m), 0);

  QD_COND* h = nullptr;
  ASSERT_EQ(QD_CondCreate(&h, GetParam()), 0);
  EXPECT_EQ(QD_CondSignal(&h), 0);
  EXPECT_EQ(QD_CondBroadcast(&h), 0);
  QD_MUTEX* mh = nullptr;
  ASSERT_EQ(QD_MutexCreate(&mh, 0), 0);
  ASSERT_EQ(QD_MutexLock(&mh), 0);
  QD_TIMEOUT to;
  QD_TimeoutInit(&to, 10);
  EXPECT_EQ(QD_CondTimedWait(&h, &mh, &to), QD_ETIMEDOUT);
  to.state = 0x1234;
  EXPECT_EQ(QD_CondTimedWait(&h, &mh, &to), QD_EINVAL);
  EXPECT_EQ(QD_MutexUnlock(&mh), 0);
  EXPECT_EQ(QD_CondDestroy(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(QD_MutexDestroy(&mh), 0);
}

INSTANTIATE_TEST_SUITE_P(NativeAndEmulated, CondTest, ::testing::Values(0u, QD_COND_FLAG_EMULATE));

TEST(QdCondNative, WaitNeedsAKind1Mutex) {
  QD_COND c;
  ASSERT_EQ(QD_CondObjInit(&c, 0), 0);
  QD_MUTEX m;
  ASSERT_EQ(QD_MutexObjInit(&m, QD_MUTEX_FLAG_KERNEL), 0);
  ASSERT_EQ(QD_MutexObjLock(&m), 0);
  EXPECT_EQ(QD_CondObjWait(&c, &m, 10), QD_EINVAL);
  EXPECT_EQ(QD_MutexObjUnlock(&m), 0);
  EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  // The emulation takes any kind.
  QD_COND e;
  ASSERT_EQ(QD_CondObjInit(&e, QD_COND_FLAG_EMULATE), 0);
  ASSERT_EQ(QD_MutexObjInit(&m, QD_MUTEX_FLAG_NORECURSE), 0);
  ASSERT_EQ(QD_MutexObjLock(&m), 0);
  EXPECT_EQ(QD_CondObjWait(&e, &m, 10), QD_ETIMEDOUT);
  EXPECT_EQ(QD_MutexObjUnlock(&m), 0);  // held again after the wait
  EXPECT_EQ(QD_MutexObjDestroy(&m), 0);
  EXPECT_EQ(QD_CondObjDestroy(&e), 0);
  EXPECT_EQ(QD_CondObjDestroy(&c), 0);
}

// ---- run once --------------------------------------------------------------------------

QD_ONCE g_once = 0;
std::atomic<int> g_once_runs{0};
std::atomic<int> g_once_running{0};
QD_STATUS g_once_reentry = -1;
std::atomic<uint64_t> g_once_end_ms{0};

void OnceBody() {
  g_once_runs++;
  g_once_running = 1;
  g_once_reentry = QD_RunOnce(OnceBody, &g_once);
  QD_Sleep(60);  // the second thread arrives meanwhile
  g_once_end_ms = NowMs();
}

struct OnceSecond {
  QD_STATUS status = -1;
  uint64_t returned_ms = 0;
};
int32_t OnceSecondThread(void* p) {
  auto* r = static_cast<OnceSecond*>(p);
  while (g_once_running.load() == 0) QD_Sleep(1);
  r->status = QD_RunOnce(OnceBody, &g_once);
  r->returned_ms = NowMs();
  return 0;
}

TEST(QdRunOnce, ReentryAndConcurrentCaller) {
  OnceSecond second;
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, OnceSecondThread, &second, nullptr), 0);
  EXPECT_EQ(QD_RunOnce(OnceBody, &g_once), 0);
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  EXPECT_EQ(g_once_reentry, QD_EDEADLK);
  EXPECT_EQ(second.status, QD_FINISHED);
  EXPECT_GE(second.returned_ms, g_once_end_ms.load());  // it waited for the run to end
  EXPECT_EQ(g_once_runs.load(), 1);
  EXPECT_EQ(g_once, 1);
  EXPECT_EQ(QD_RunOnce(OnceBody, &g_once), QD_FINISHED);
  EXPECT_EQ(g_once_runs.load(), 1);
  EXPECT_EQ(QD_RunOnce(nullptr, &g_once), QD_EINVAL);
}

// ---- reader/writer locks ---------------------------------------------------------------

TEST(QdRWLock, KindsAndModes) {
  QD_RWLOCK rw;
  EXPECT_EQ(QD_RWLockObjInit(&rw, 3), QD_EINVAL);
  EXPECT_EQ(QD_RWLockObjInit(&rw, 5), QD_EINVAL);
  const uint32_t kinds[] = {0, QD_RWLOCK_KIND_NATIVE, QD_RWLOCK_KIND_MUTEX, QD_RWLOCK_KIND_EMULATED};
  for (uint32_t kind : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(QD_RWLockObjInit(&rw, kind), 0);
    EXPECT_EQ(QD_RWLockObjLock(&rw, 7), QD_EINVAL);
    EXPECT_EQ(QD_RWLockObjTryLock(&rw, 4), QD_EINVAL);
    EXPECT_EQ(QD_RWLockObjLock(&rw, QD_RWLOCK_EXCLUSIVE), 0);
    EXPECT_EQ(QD_RWLockObjUnlock(&rw, QD_RWLOCK_EXCLUSIVE), 0);
    EXPECT_EQ(QD_RWLockObjLock(&rw, QD_RWLOCK_SHARED), 0);
    EXPECT_EQ(QD_RWLockObjTryLock(&rw, QD_RWLOCK_SHARED), 0);
    EXPECT_EQ(QD_RWLockObjUnlock(&rw, QD_RWLOCK_SHARED), 0);
    EXPECT_EQ(QD_RWLockObjUnlock(&rw, QD_RWLOCK_SHARED), 0);
    EXPECT_EQ(QD_RWLockObjDestroy(&rw), 0);
  }
  QD_RWLOCK* h = nullptr;
  EXPECT_EQ(QD_RWLockCreate(&h, 9), QD_EINVAL);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(QD_RWLockCreate(&h, QD_RWLOCK_KIND_EMULATED), 0);
  EXPECT_EQ(QD_RWLockUnlock(&h, QD_RWLOCK_SHARED), QD_EINVAL);  // not held
  EXPECT_EQ(QD_RWLockLock(&h, QD_RWLOCK_EXCLUSIVE), 0);
  EXPECT_EQ(QD_RWLockTryLock(&h, QD_RWLOCK_SHARED), QD_EBUSY);
  EXPECT_EQ(QD_RWLockTryLock(&h, QD_RWLOCK_EXCLUSIVE), QD_EBUSY);
  EXPECT_EQ(QD_RWLockUnlock(&h, QD_RWLOCK_EXCLUSIVE), 0);
  EXPECT_EQ(QD_RWLockDestroy(&h), 0);
  EXPECT_EQ(h, nullptr);
}

struct RwOrder {
  QD_RWLOCK* rw;
  std::atomic<int> seq{0};
  std::atomic<int> writer_at{0};
  std::atomic<int> reader_at{0};
};

int32_t RwWriter(void* p) {
  auto* o = static_cast<RwOrder*>(p);
  if (QD_RWLockObjLock(o->rw, QD_RWLOCK_EXCLUSIVE) != 0) return 1;
  o->writer_at = ++o->seq;
  QD_Sleep(20);
  return QD_RWLockObjUnlock(o->rw, QD_RWLOCK_EXCLUSIVE);
}
int32_t RwReader(void* p) {
  auto* o = static_cast<RwOrder*>(p);
  if (QD_RWLockObjLock(o->rw, QD_RWLOCK_SHARED) != 0) return 1;
  o->reader_at = ++o->seq;
  return QD_RWLockObjUnlock(o->rw, QD_RWLOCK_SHARED);
}

class RwPreferTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RwPreferTest, WaitingWriterHoldsBackNewReaders) {
  QD_RWLOCK rw;
  ASSERT_EQ(QD_RWLockObjInit(&rw, GetParam()), 0);
  RwOrder o;
  o.rw = &rw;
  ASSERT_EQ(QD_RWLockObjLock(&rw, QD_RWLOCK_SHARED), 0);
  QD_THREAD* w = nullptr;
  QD_THREAD* r = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&w, RwWriter, &o, nullptr), 0);
  // The writer is waiting once a new reader is refused although only readers hold the lock.
  // A shared lock got before that is given back at once, so that the writer is never
  // blocked by one the test forgot.
  EXPECT_TRUE(WaitFor([&] {
    QD_STATUS st = QD_RWLockObjTryLock(&rw, QD_RWLOCK_SHARED);
    if (st == 0) {
      EXPECT_EQ(QD_RWLockObjUnlock(&rw, QD_RWLOCK_SHARED), 0);
    }
    return st == QD_EBUSY;
  }, 5000)) << "a waiting writer does not hold back new readers";
  ASSERT_EQ(QD_ThreadCreate(&r, RwReader, &o, nullptr), 0);
  QD_Sleep(30);
  EXPECT_EQ(o.reader_at.load(), 0);  // held back although only readers hold the lock
  EXPECT_EQ(QD_RWLockObjUnlock(&rw, QD_RWLOCK_SHARED), 0);
  int32_t cw = -1, cr = -1;
  ASSERT_EQ(QD_ThreadJoin(&w, &cw), 0);
  ASSERT_EQ(QD_ThreadJoin(&r, &cr), 0);
  EXPECT_EQ(cw, 0);
  EXPECT_EQ(cr, 0);
  EXPECT_EQ(o.writer_at.load(), 1);
  EXPECT_EQ(o.reader_at.load(), 2);
  EXPECT_EQ(QD_RWLockObjDestroy(&rw), 0);
}

INSTANTIATE_TEST_SUITE_P(NativeAndEmulated, RwPreferTest,
                         ::testing::Values(QD_RWLOCK_KIND_NATIVE, QD_RWLOCK_KIND_EMULATED));

// ---- semaphores ------------------------------------------------------------------------

TEST(QdSem, CountsMaximumAndTimeouts) {
  QD_SEM s;
  EXPECT_EQ(QD_SemObjInit(&s, 3, 2), QD_EINVAL);
  EXPECT_EQ(QD_SemObjInit(&s, -1, 2), QD_EINVAL);
  EXPECT_EQ(QD_SemObjInit(&s, 0, 0), QD_EINVAL);
  ASSERT_EQ(QD_SemObjInit(&s, 1, 2), 0);
  EXPECT_EQ(QD_SemObjPost(&s), 0);
  EXPECT_EQ(QD_SemObjPost(&s), QD_EOVERFLOW);  // would pass the maximum
  EXPECT_EQ(QD_SemObjWait(&s, 0), 0);
  EXPECT_EQ(QD_SemObjWait(&s, -1), 0);
  EXPECT_EQ(QD_SemObjWait(&s, 0), QD_ETIMEDOUT);
  uint64_t t0 = NowMs();
  EXPECT_EQ(QD_SemObjWait(&s, 30), QD_ETIMEDOUT);
  EXPECT_GE(NowMs() - t0, 29u);
  EXPECT_EQ(QD_SemObjDestroy(&s), 0);
  EXPECT_EQ(QD_SemObjWait(&s, 0), QD_EINVAL);

  QD_SEM* h = reinterpret_cast<QD_SEM*>(8);
  EXPECT_EQ(QD_SemCreate(&h, 2, 1), QD_EINVAL);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(QD_SemCreate(&h, 0, 5), 0);
  EXPECT_EQ(QD_SemPost(&h), 0);
  EXPECT_EQ(QD_SemWait(&h, 10), 0);
  EXPECT_EQ(QD_SemDestroy(&h), 0);
  EXPECT_EQ(h, nullptr);
}

// ---- threads ---------------------------------------------------------------------------

std::atomic<int> g_ff_ran{0};
int32_t FireForget(void*) {
  g_ff_ran = 1;
  return 0;
}
int32_t ReturnsSeven(void*) { return 7; }

TEST(QdThread, CreateJoinDetachAndModes) {
  QD_THREAD_ATTR attr;
  ASSERT_EQ(QD_ThreadAttrObjInit(&attr), 0);
  attr.mode = QD_THREAD_MODE_FIREFORGET;
  QD_THREAD* t = reinterpret_cast<QD_THREAD*>(8);
  EXPECT_EQ(QD_ThreadCreateAttr(&t, FireForget, nullptr, &attr), QD_EINVAL);
  EXPECT_EQ(t, nullptr);
  int block = 1;
  EXPECT_EQ(QD_ThreadObjCreate(nullptr, FireForget, &block, sizeof block, &attr), QD_EINVAL);
  EXPECT_EQ(QD_ThreadCreateAttr(nullptr, FireForget, nullptr, &attr), 0);
  uint64_t end = NowMs() + 3000;
  while (g_ff_ran.load() == 0 && NowMs() < end) QD_Sleep(1);
  EXPECT_EQ(g_ff_ran.load(), 1);

  EXPECT_EQ(QD_ThreadJoin(&t, nullptr), QD_EINVAL);  // empty handle
  EXPECT_EQ(QD_ThreadJoin(nullptr, nullptr), QD_EINVAL);
  EXPECT_EQ(QD_ThreadDetach(&t), QD_EINVAL);
  EXPECT_EQ(QD_ThreadGetState(&t), 0);

  ASSERT_EQ(QD_ThreadCreate(&t, ReturnsSeven, nullptr, nullptr), 0);
  EXPECT_EQ(QD_ThreadGetState(&t), QD_THREAD_STATE_PLAIN);
  int32_t code = 0;
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(t, nullptr);

  ASSERT_EQ(QD_ThreadCreate(&t, ReturnsSeven, nullptr, nullptr), 0);
  EXPECT_EQ(QD_ThreadDetach(&t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(QD_ThreadCreate(nullptr, nullptr, nullptr, nullptr), QD_EINVAL);
}

struct Seen {
  int32_t tid = 0;
  int32_t state = -1;
  int32_t joinable = -1;
  unsigned char block[16];
  void* where = nullptr;
};

int32_t Observe(void* p) {
  auto* s = *static_cast<Seen**>(p);  // the block holds a pointer to the record
  s->tid = static_cast<int32_t>(syscall(SYS_gettid));
  s->state = QD_ThreadGetState(nullptr);
  s->joinable = QD_ThreadIsJoinable();
  memcpy(s->block, p, sizeof s->block);
  s->where = p;
  return 0;
}

// The calling thread's id, once known, is still the kernel's after a fork: the child answers its
// own id, not its parent's.
TEST(QdThread, CallerIdInAForkedChildIsTheChilds) {
  const int32_t pai = QD_ThreadGetId(nullptr);
  ASSERT_EQ(pai, static_cast<int32_t>(syscall(SYS_gettid)));
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    const int32_t id = QD_ThreadGetId(nullptr);
    _exit(id == static_cast<int32_t>(syscall(SYS_gettid)) && id != pai ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(filho, &st, 0), filho);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(QD_ThreadGetId(nullptr), pai);
}

TEST(QdThread, IdsStateAndArgumentBlock) {
  EXPECT_EQ(QD_ThreadGetId(nullptr), static_cast<int32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(QD_ProcessGetId(), static_cast<int32_t>(getpid()));
  Seen seen;
  unsigned char block[16];
  memset(block, 0x5A, sizeof block);
  Seen* ps = &seen;
  memcpy(block, &ps, sizeof ps);
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreateEx(&t, Observe, block, sizeof block, nullptr), 0);
  int32_t tid = QD_ThreadGetId(&t);
  ASSERT_EQ(QD_ThreadJoin(&t, nullptr), 0);
  EXPECT_EQ(tid, seen.tid);
  EXPECT_NE(tid, QD_ThreadGetId(nullptr));
  EXPECT_EQ(seen.state, QD_THREAD_STATE_PLAIN);
  EXPECT_EQ(seen.joinable, 1);
  EXPECT_EQ(memcmp(seen.block, block, sizeof block), 0);
  EXPECT_NE(seen.where, static_cast<void*>(block));  // a copy

  // Detached: not joinable.
  Seen detached;
  Seen* pd = &detached;
  memcpy(block, &pd, sizeof pd);
  ASSERT_EQ(QD_ThreadCreateEx(nullptr, Observe, block, sizeof block, nullptr), 0);
  uint64_t end = NowMs() + 3000;
  while (__atomic_load_n(&detached.where, __ATOMIC_ACQUIRE) == nullptr && NowMs() < end) QD_Sleep(1);
  QD_Sleep(5);
  EXPECT_EQ(detached.joinable, 0);
}

std::vector<int> g_cleanup_order;
std::atomic<int> g_after_exit{0};

int32_t ExitWithCleanup(void*) {
  for (int i = 1; i <= 3; ++i) {
    if (QD_ThreadCleanupPush([](void* a) { g_cleanup_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(a))); },
                             reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0) != 0)
      return -1;
  }
  if (QD_ThreadCleanupPush([](void*) {}, nullptr, 1) != QD_EINVAL) return -2;
  if (QD_ThreadCleanupPush(nullptr, nullptr, 0) != QD_EINVAL) return -3;
  QD_ThreadExit(5);
  g_after_exit = 1;
  return 0;
}

TEST(QdThread, ExitRunsCleanupListNewestFirst) {
  g_cleanup_order.clear();
  QD_THREAD* t = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&t, ExitWithCleanup, nullptr, nullptr), 0);
  int32_t code = 0;
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(g_after_exit.load(), 0);
  EXPECT_EQ(g_cleanup_order, (std::vector<int>{3, 2, 1}));
}

TEST(QdThread, DefaultAttributes) {
  QD_THREAD_ATTR saved;
  ASSERT_EQ(QD_ThreadAttrObjInit(&saved), 0);
  QD_THREAD_ATTR a = {256 * 1024, nullptr, 0};
  ASSERT_EQ(QD_ThreadAttrObjSetDefault(&a), 0);
  QD_THREAD_ATTR* h = nullptr;
  ASSERT_EQ(QD_ThreadAttrCreate(&h), 0);
  EXPECT_EQ(h->stacksize, 256u * 1024);
  EXPECT_EQ(QD_ThreadAttrSetStackSize(&h, 128 * 1024), 0);
  QD_THREAD_ATTR* copy = nullptr;
  ASSERT_EQ(QD_ThreadAttrCreateCopy(&copy, &h), 0);
  EXPECT_EQ(copy->stacksize, 128u * 1024);
  ASSERT_EQ(QD_ThreadAttrObjSetDefault(nullptr), 0);  // only the stack size goes back to 0
  QD_THREAD_ATTR now;
  ASSERT_EQ(QD_ThreadAttrObjCopy(&now, nullptr), 0);
  EXPECT_EQ(now.stacksize, 0u);
  EXPECT_EQ(QD_ThreadAttrObjCopy(nullptr, &now), QD_EINVAL);
  EXPECT_EQ(QD_ThreadAttrObjSetHook(nullptr, nullptr), QD_EINVAL);
  EXPECT_EQ(QD_ThreadAttrDestroy(&h), 0);
  EXPECT_EQ(QD_ThreadAttrDestroy(&copy), 0);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(QD_ThreadAttrObjSetDefault(&saved), 0);
}

int32_t KeyValue(void* p) {
  auto* key = static_cast<QD_THREAD_KEY**>(p);
  void* v = reinterpret_cast<void*>(1);
  if (QD_ThreadKeyGetValue(key, &v) != 0 || v != nullptr) return 1;  // fresh thread: none
  if (QD_ThreadKeySetValue(key, reinterpret_cast<void*>(0x55)) != 0) return 2;
  if (QD_ThreadKeyGetValue(key, &v) != 0 || v != reinterpret_cast<void*>(0x55)) return 3;
  return 0;
}

TEST(QdThread, KeysArePerThread) {
  QD_THREAD_KEY* key = nullptr;
  ASSERT_EQ(QD_ThreadKeyCreate(&key), 0);
  ASSERT_EQ(QD_ThreadKeySetValue(&key, reinterpret_cast<void*>(0x11)), 0);
  QD_THREAD* t = nullptr;
  int32_t code = -1;
  ASSERT_EQ(QD_ThreadCreate(&t, KeyValue, &key, nullptr), 0);
  ASSERT_EQ(QD_ThreadJoin(&t, &code), 0);
  EXPECT_EQ(code, 0);
  void* v = nullptr;
  ASSERT_EQ(QD_ThreadKeyGetValue(&key, &v), 0);
  EXPECT_EQ(v, reinterpret_cast<void*>(0x11));
  EXPECT_EQ(QD_ThreadKeyDestroy(&key), 0);
  EXPECT_EQ(key, nullptr);
}

// ---- atomics ---------------------------------------------------------------------------

TEST(QdAtomic, ThirtyTwoAndSixtyFourBits) {
  volatile int64_t v64 = 0x00000000FFFFFFFFLL;
  EXPECT_EQ(QD_AtomicAdd64(&v64, 1), 0x00000000FFFFFFFFLL);
  EXPECT_EQ(v64, 0x0000000100000000LL);
  EXPECT_EQ(QD_AtomicSub64(&v64, 1), 0x0000000100000000LL);
  EXPECT_EQ(v64, 0x00000000FFFFFFFFLL);
  EXPECT_EQ(QD_AtomicExchange64(&v64, 5), 0x00000000FFFFFFFFLL);
  EXPECT_EQ(QD_AtomicCompareExchange64(&v64, 9, 4), 5);  // no store
  EXPECT_EQ(QD_AtomicLoad64(&v64), 5);
  EXPECT_EQ(QD_AtomicCompareExchange64(&v64, 9, 5), 5);
  EXPECT_EQ(QD_AtomicStore64(&v64, -3), -3);
  EXPECT_EQ(QD_AtomicLoad64(&v64), -3);

  volatile int32_t v = 0x7FFFFFFF;
  EXPECT_EQ(QD_AtomicAdd32(&v, 1), 0x7FFFFFFF);  // wraps without trapping
  EXPECT_EQ(v, static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(QD_AtomicLoad32(&v), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(QD_AtomicSub32(&v, 1), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(QD_AtomicExchange32(&v, 3), 0x7FFFFFFF);
  EXPECT_EQ(QD_AtomicCompareExchange32(&v, 8, 2), 3);
  EXPECT_EQ(QD_AtomicCompareExchange32(&v, 8, 3), 3);
  EXPECT_EQ(QD_AtomicStore32(&v, 11), 11);
  EXPECT_EQ(QD_AtomicLoad32(&v), 11);
}

// ---- what lasts for a whole process: in child processes --------------------------------

const std::string kProg = std::string(MORVO_TEST_BIN_DIR) + "/prog_qdprocess";

// Runs the child with the given descriptors closed and the sanitizers kept off the crash
// signals; the wait status.
int RunChild(const std::vector<std::string>& args, bool close_std) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ASAN_OPTIONS",
           "handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0", 1);
    setenv("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0", 1);
    if (close_std) {
      close(0);
      close(1);
      close(2);
    } else {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  // A child that hangs is killed after a minute: the test then fails on its wait status.
  int status = -1;
  uint64_t end = NowMs() + 60000;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (NowMs() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return status;
    }
    QD_Sleep(10);
  }
}

TEST(QdProcessChild, ClosedStandardDescriptorsBecomeDevNull) {
  int st = RunChild({kProg, "fds"}, true);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(QdProcessChild, NinthAdoptedThreadGetsNoRecord) {
  int st = RunChild({kProg, "adopt"}, false);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(QdProcessChild, StackOverflowOfARuntimeThreadIsReported) {
  char path[] = "/tmp/morvo_overflow_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  int st = RunChild({kProg, "overflow", path}, false);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  std::string report = text.str();
  for (char& ch : report) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(report.find("0xc00000fd"), std::string::npos) << report;
}

}  // namespace
