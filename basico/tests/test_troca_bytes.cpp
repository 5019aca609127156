// The 16-bit byte swap.
#include <gtest/gtest.h>

#include "troca_bytes.h"

namespace {

TEST(TrocaBytes, SwapsTheTwoBytes) {
  EXPECT_EQ(TrocaBytes16(0x1234), 0x3412);
}

}  // namespace
