// The random source and the lazily created mutexes, from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "qd_criptorandom.h"
#include "qd_mbedmutex.h"

namespace {

// Starts n threads that run f(i) together once all are up.
template <class F>
void run_together(int n, F f) {
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i)
    ts.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) {
      }
      f(i);
    });
  for (auto &t : ts) t.join();
}

TEST(QdCriptoRandom, ThreadsGetDistinctFullBuffers) {
  constexpr int kThreads = 8;
  std::vector<std::vector<unsigned char>> out(kThreads * 4,
                                              std::vector<unsigned char>(QD_CRIPTO_RANDOM_MAX, 0));
  run_together(kThreads, [&](int i) {
    for (int k = 0; k < 4; ++k)
      QD_CriptoRandomBytes(out[static_cast<size_t>(i * 4 + k)].data(), QD_CRIPTO_RANDOM_MAX);
  });
  std::set<std::vector<unsigned char>> distinct(out.begin(), out.end());
  EXPECT_EQ(distinct.size(), out.size());
  for (const auto &b : out) {
    // 1024 random bytes: every byte value should turn up far more than never; a zeroed or
    // repeated buffer shows as very few distinct values.
    std::set<unsigned char> values(b.begin(), b.end());
    EXPECT_GT(values.size(), 200u);
  }
  unsigned char one = 0x77;
  QD_CriptoRandomBytes(&one, 0);  // nothing asked, nothing written
  EXPECT_EQ(one, 0x77);
  QD_CriptoRandomBytes(nullptr, 16);  // refused, traced
}

TEST(QdCriptoRandomDeathTest, MoreThan1024BytesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<unsigned char> big(QD_CRIPTO_RANDOM_MAX + 1);
  EXPECT_DEATH(QD_CriptoRandomBytes(big.data(), big.size()), "");
}

TEST(QdMbedMutex, FreshMutexLockedByTwoThreadsCreatesOneSection) {
  for (int round = 0; round < 200; ++round) {
    QD_MBED_MUTEX m;
    memset(&m, 0, sizeof m);
    void *seen[2] = {nullptr, nullptr};
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    run_together(2, [&](int i) {
      for (int k = 0; k < 50; ++k) {
        ASSERT_EQ(QD_MbedMutexLock(&m), 0);
        if (inside.fetch_add(1) != 0) overlap = true;
        seen[i] = m.section;
        ++counter;
        inside.fetch_sub(1);
        ASSERT_EQ(QD_MbedMutexUnlock(&m), 0);
      }
    });
    ASSERT_FALSE(overlap.load());
    ASSERT_EQ(counter, 100);
    ASSERT_NE(seen[0], nullptr);
    ASSERT_EQ(seen[0], seen[1]);
    ASSERT_EQ(m.state, static_cast<uint32_t>(QD_MBED_MUTEX_CREATED));
    QD_MbedMutexFree(&m);  // a second section would leak and show under the leak checker
    ASSERT_EQ(m.state, 0u);
    ASSERT_EQ(m.section, nullptr);
  }
}

TEST(QdMbedMutex, InitFreeAndUnlockOfUncreated) {
  QD_MBED_MUTEX m;
  memset(&m, 0xFF, sizeof m);
  QD_MbedMutexInit(&m);
  EXPECT_EQ(m.state, 0u);
  EXPECT_EQ(m.section, nullptr);
  EXPECT_EQ(QD_MbedMutexUnlock(&m), QD_MBED_ERR_THREADING_BAD_INPUT);
  EXPECT_EQ(QD_MbedMutexLock(nullptr), QD_MBED_ERR_THREADING_BAD_INPUT);
  QD_MbedMutexFree(&m);  // never created: nothing to free
  EXPECT_EQ(QD_MbedMutexLock(&m), 0);
  QD_MbedMutexFree(&m);  // still held: refused, the lock stays valid
  EXPECT_EQ(m.state, static_cast<uint32_t>(QD_MBED_MUTEX_CREATED));
  EXPECT_EQ(QD_MbedMutexUnlock(&m), 0);
  QD_MbedMutexFree(&m);
  EXPECT_EQ(m.state, 0u);
  EXPECT_EQ(m.section, nullptr);
}

std::atomic<int> g_calls{0};
void count_call() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // others arrive meanwhile
  g_calls.fetch_add(1);
}

TEST(QdCriptoRunOnce, RunsOnceAcrossThreads) {
  volatile int flag = 0;
  std::atomic<int> ok{0};
  run_together(6, [&](int) {
    if (QD_CriptoRunOnce(count_call, &flag) == 0) ok.fetch_add(1);
    // Every caller returns after the function has run.
    EXPECT_EQ(g_calls.load(), 1);
  });
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(QD_CriptoRunOnce(count_call, &flag), 0);
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_NE(QD_CriptoRunOnce(nullptr, &flag), 0);
  EXPECT_NE(QD_CriptoRunOnce(count_call, nullptr), 0);
}

}  // namespace
