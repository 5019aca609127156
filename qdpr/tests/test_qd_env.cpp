/*
 * Checks reading environment variables into a caller's buffer or a newly allocated copy, also from
 * several threads at once, and the query for the calling thread's stack size. The tests set their
 * own variables and pass results back through status codes, so an absent variable, an empty one
 * and a short buffer can be told apart.
 */
#include "qd_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qd_mem.h"
#include "qd_threadinfo.h"

namespace {

TEST(QdEnv, GetCopiesOrReportsAbsence) {
  ASSERT_EQ(QD_EnvLockInit(), 0);
  unsetenv("MORVO_TEST_UNSET");
  char buf[16];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(QD_EnvGet(buf, sizeof buf, "MORVO_TEST_UNSET"), QD_NOTFOUND);
  EXPECT_STREQ(buf, "");

  setenv("MORVO_TEST_VALUE", "abcdefghijkl", 1);  // 12 characters
  // Nine bytes hold eight characters and the terminator: the value is cut but still terminated,
  // and the status reports it. Thirteen is the exact fit.
  EXPECT_EQ(QD_EnvGet(buf, 9, "MORVO_TEST_VALUE"), QD_ERANGE);
  EXPECT_STREQ(buf, "abcdefgh");
  EXPECT_EQ(QD_EnvGet(buf, 13, "MORVO_TEST_VALUE"), 0);
  EXPECT_STREQ(buf, "abcdefghijkl");
  EXPECT_EQ(QD_EnvGet(buf, 0, "MORVO_TEST_VALUE"), QD_EINVAL);
  EXPECT_EQ(QD_EnvGet(buf, sizeof buf, nullptr), QD_EINVAL);
}

TEST(QdEnv, GetAlloc) {
  unsetenv("MORVO_TEST_UNSET");
  // Starts as a non-null junk pointer so that the null found afterwards must have been stored by
  // the call.
  char* value = reinterpret_cast<char*>(1);
  EXPECT_EQ(QD_EnvGetAlloc(&value, "MORVO_TEST_UNSET"), QD_NOTFOUND);
  EXPECT_EQ(value, nullptr);
  setenv("MORVO_TEST_VALUE", "/tmp/morvo root", 1);
  ASSERT_EQ(QD_EnvGetAlloc(&value, "MORVO_TEST_VALUE"), 0);
  EXPECT_STREQ(value, "/tmp/morvo root");
  QD_MemFree(value);
  setenv("MORVO_TEST_VALUE", "", 1);
  ASSERT_EQ(QD_EnvGetAlloc(&value, "MORVO_TEST_VALUE"), 0);
  EXPECT_STREQ(value, "");
  QD_MemFree(value);
  EXPECT_EQ(QD_EnvGetAlloc(nullptr, "X"), QD_EINVAL);
}

TEST(QdEnv, ConcurrentReaders) {
  setenv("MORVO_TEST_SHARED", "shared-value", 1);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock, and they are read only
  // after the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        char buf[32];
        char* copy = nullptr;
        if (QD_EnvGet(buf, sizeof buf, "MORVO_TEST_SHARED") != 0 ||
            strcmp(buf, "shared-value") != 0)
          ++bad[t];
        if (QD_EnvGetAlloc(&copy, "MORVO_TEST_SHARED") != 0 || strcmp(copy, "shared-value") != 0)
          ++bad[t];
        // The copy belongs to the caller and is released in every round.
        QD_MemFree(copy);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(QdThreadInfo, StackSize) {
  EXPECT_EQ(QD_ThreadTeb(), nullptr);
  size_t mainSize = 0;
  ASSERT_EQ(QD_ThreadStackSize(&mainSize), 0);
  EXPECT_GT(mainSize, 64u * 1024);
  EXPECT_EQ(QD_ThreadStackSize(nullptr), QD_EINVAL);

  // A thread made with a known stack size reports at least that size.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  struct Result {
    QD_STATUS status;
    // The status starts at -1, so a thread that stored nothing cannot pass.
    size_t size;
  } result{-1, 0};
  pthread_t th;
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<Result*>(arg);
                  r->status = QD_ThreadStackSize(&r->size);
                  return nullptr;
                },
                &result),
            0);
  // The thread writes into a local variable of this function, so it must have ended before the
  // result is read.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result.status, 0);
  EXPECT_GE(result.size, 512u * 1024);
  EXPECT_LT(result.size, 2u * 1024 * 1024);
}

}  // namespace
