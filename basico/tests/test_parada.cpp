// The stop flag and the wait on the stop wake-up while no wake-up exists.
#include <gtest/gtest.h>

#include <chrono>

#include "parada.h"

namespace {

TEST(Parada, SleepsWithoutWakeUp) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaOuParada(200), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count();
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(ParadaSolicitada(), 0);
  EXPECT_EQ(CriaPipeParadaSemNome(), 0);
}

}  // namespace
