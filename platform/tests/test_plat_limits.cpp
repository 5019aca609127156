// The open-file limit raised to the hard one.
#include "plat_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Lowers the soft limit to 64, has it raised, and reads it back against the hard limit, which must
// not move.
TEST(PlatLimits, SoftLimitGoesUpToTheHardOne) {
  struct rlimit limite;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limite), 0);
  if (limite.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  // Only the soft field changes, since an unprivileged process could not raise a lowered hard
  // limit again.
  limite.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limite), 0);
  EXPECT_EQ(PLAT_ElevaLimiteDescritores(), 0);
  struct rlimit depois;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &depois), 0);
  EXPECT_EQ(depois.rlim_cur, limite.rlim_max);
  EXPECT_EQ(depois.rlim_max, limite.rlim_max);
  EXPECT_EQ(PLAT_ElevaLimiteDescritores(), 0);  // already there
}

}  // namespace
