// The one-shot event: one set ends exactly one wait.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat_event.h"

namespace {

// Checks that one set ends one wait and no more, whether it comes before the wait, from another
// thread or from a signal handler. The fixture creates an event for each test and destroys it
// afterwards; the last test manages its own to check the errors outside an event's life. Elapsed
// times come from the monotonic clock, so a change of the wall clock cannot upset them.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class PlatEvent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PLAT_EventInit(&ev_), 0); }
  void TearDown() override { PLAT_EventDestroy(&ev_); }
  PLAT_EVENT ev_ = PLAT_EVENT_INITIALIZER;
};

TEST_F(PlatEvent, SetBeforeTheWaitEndsOneWaitOnly) {
  ASSERT_EQ(PLAT_EventSet(&ev_), 0);
  ASSERT_EQ(PLAT_EventSet(&ev_), 0);  // sets that pile up count as one
  EXPECT_EQ(PLAT_EventWait(&ev_, 1000), 0);
  EXPECT_EQ(PLAT_EventWait(&ev_, 0), ETIMEDOUT);
  EXPECT_EQ(PLAT_EventWait(&ev_, 20), ETIMEDOUT);
}

TEST_F(PlatEvent, TimedWaitExpiresAfterItsTime) {
  int64_t t0 = NowMs();
  EXPECT_EQ(PLAT_EventWait(&ev_, 60), ETIMEDOUT);
  int64_t took = NowMs() - t0;
  // One millisecond of slack below the 60 asked for; the upper limit is wide so that a busy
  // machine still passes.
  EXPECT_GE(took, 59);
  EXPECT_LT(took, 1000);
}

TEST_F(PlatEvent, SetFromAnotherThreadEndsABlockedWait) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(PLAT_EventWait(&ev_, -1), 0);
    woke = true;
  });
  usleep(50 * 1000);
  EXPECT_FALSE(woke.load());
  ASSERT_EQ(PLAT_EventSet(&ev_), 0);
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(PLAT_EventWait(&ev_, 0), ETIMEDOUT);  // the wait reset it
}

TEST_F(PlatEvent, OneSetEndsExactlyOneOfSeveralWaits) {
  constexpr int kWaiters = 4;
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      // The time limit lets the joins below finish even if a set is lost.
      if (PLAT_EventWait(&ev_, 5000) == 0) ++ended;
    });
  usleep(50 * 1000);
  for (int round = 1; round <= kWaiters; ++round) {
    ASSERT_EQ(PLAT_EventSet(&ev_), 0);
    // Waits for the count to reach this round, but gives up after two seconds.
    int64_t t0 = NowMs();
    while (ended.load() < round && NowMs() - t0 < 2000) usleep(1000);
    ASSERT_EQ(ended.load(), round);
    // No second waiter ends on the same set.
    usleep(50 * 1000);
    EXPECT_EQ(ended.load(), round);
  }
  for (std::thread &t : waiters) t.join();
}

// A signal handler receives no user pointer, so the event reaches it through this global, which
// must be set before the handler is installed.
PLAT_EVENT *g_signal_event = nullptr;
void OnSignal(int) { PLAT_EventSet(g_signal_event); }

TEST_F(PlatEvent, SetFromASignalHandler) {
  g_signal_event = &ev_;
  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // raise() returns after the handler has run in this thread, so the event is already set when the
  // wait starts.
  raise(SIGUSR1);
  EXPECT_EQ(PLAT_EventWait(&ev_, 1000), 0);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(PlatEvent, DescriptorAndConsumeForWaitsWithOtherDescriptors) {
  EXPECT_GE(PLAT_EventFd(&ev_), 0);
  EXPECT_EQ(PLAT_EventConsume(&ev_), 0);
  PLAT_EventSet(&ev_);
  EXPECT_EQ(PLAT_EventConsume(&ev_), 1);
  EXPECT_EQ(PLAT_EventConsume(&ev_), 0);
  PLAT_EventSet(&ev_);
  // Reset drops the pending set, so the wait after it times out.
  EXPECT_EQ(PLAT_EventReset(&ev_), 0);
  EXPECT_EQ(PLAT_EventWait(&ev_, 0), ETIMEDOUT);
}

TEST(PlatEventBad, UncreatedAndDestroyedEventsAreRefused) {
  PLAT_EVENT ev = PLAT_EVENT_INITIALIZER;
  EXPECT_EQ(PLAT_EventSet(&ev), EBADF);
  EXPECT_EQ(PLAT_EventWait(&ev, 0), EBADF);
  EXPECT_EQ(PLAT_EventDestroy(&ev), EBADF);
  EXPECT_EQ(PLAT_EventInit(nullptr), EINVAL);
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  EXPECT_EQ(PLAT_EventDestroy(&ev), 0);
  EXPECT_EQ(PLAT_EventDestroy(&ev), EBADF);
  // PLAT_UnixWaitReadable polls the interrupt only when this descriptor is not negative.
  EXPECT_EQ(PLAT_EventFd(&ev), -1);
}

}  // namespace
