// The monotonic nanosecond clock.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include "qd_clock.h"

namespace {

TEST(QdClock, DiffInEachUnit) {
  EXPECT_EQ(QD_ClockDiff(1500000, 3000000, QD_CLOCK_MS), 1u);  // truncated
  EXPECT_EQ(QD_ClockDiff(1500000, 3000000, QD_CLOCK_US), 1500u);
  EXPECT_EQ(QD_ClockDiff(1500000, 3000000, QD_CLOCK_NS), 1500000u);
  EXPECT_EQ(QD_ClockDiff(0, 2999999999ull, QD_CLOCK_S), 2u);
  EXPECT_EQ(QD_ClockDiff(0, 1000, 0), 0u);
  EXPECT_EQ(QD_ClockDiff(0, 1000, 5), 0u);
  // A later a gives a huge value, not a negative one.
  EXPECT_EQ(QD_ClockDiff(10, 5, QD_CLOCK_NS), UINT64_MAX - 4);
}

TEST(QdClock, StampsAreValidAndIncrease) {
  QD_CLOCK a, b;
  memset(&a, 0xAB, sizeof a);
  ASSERT_EQ(QD_ClockNow(&a), 0);
  EXPECT_EQ(a.marker, QD_CLOCK_VALID);
  EXPECT_EQ(QD_ClockIsValid(&a), 1);
  usleep(20 * 1000);
  ASSERT_EQ(QD_ClockNow(&b), 0);
  uint64_t ms = QD_ClockElapsed(a, b, QD_CLOCK_MS);
  EXPECT_GE(ms, 19u);
  EXPECT_LT(ms, 2000u);
  EXPECT_EQ(QD_ClockElapsed(a, b, QD_CLOCK_NS), b.ns - a.ns);
  EXPECT_EQ(QD_ClockElapsed(a, b, 0), 0u);
  EXPECT_EQ(QD_ClockElapsed(a, b, 5), 0u);
  EXPECT_EQ(QD_ClockNow(nullptr), QD_EINVAL);
}

TEST(QdClock, ZeroedStampMeansNow) {
  QD_CLOCK zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(QD_ClockIsValid(&zero), 0);
  EXPECT_EQ(QD_ClockIsValid(nullptr), 0);
  QD_CLOCK fresh;
  ASSERT_EQ(QD_ClockNow(&fresh), 0);
  // From "now" to a fresh stamp is about 0; from a stamp 50 ms old to "now" is about 50 ms.
  EXPECT_LT(QD_ClockElapsed(fresh, zero, QD_CLOCK_MS), 1000u);
  EXPECT_EQ(QD_ClockElapsed(zero, zero, QD_CLOCK_NS), 0u);
  usleep(50 * 1000);
  uint64_t ms = QD_ClockElapsed(fresh, zero, QD_CLOCK_MS);
  EXPECT_GE(ms, 49u);
  EXPECT_LT(ms, 2000u);
}

TEST(QdClock, NowNs) {
  uint64_t a = 0, b = 0;
  ASSERT_EQ(QD_ClockNowNs(&a), 0);
  ASSERT_EQ(QD_ClockNowNs(&b), 0);
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

TEST(QdClock, DeadlinesOnTheMonotonicClock) {
  struct Caso {
    int32_t ms;
    int64_t minimo;  // what is left right after it is set, at least and at most
    int64_t maximo;
  } casos[] = {{0, 0, 0}, {-5, 0, 0}, {1500, 1, 1500}, {3600000, 3599000, 3600000}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.ms);
    timespec antes;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &antes), 0);
    timespec prazo;
    QD_ClockDeadline(&prazo, caso.ms);
    EXPECT_GE(prazo.tv_nsec, 0);
    EXPECT_LT(prazo.tv_nsec, 1000000000L);
    const int64_t distancia = (int64_t(prazo.tv_sec) - antes.tv_sec) * 1000000000LL +
                              (prazo.tv_nsec - antes.tv_nsec);
    EXPECT_GE(distancia, int64_t(caso.ms > 0 ? caso.ms : 0) * 1000000LL);
    const int64_t resta = QD_ClockDeadlineLeftMs(&prazo);
    EXPECT_GE(resta, caso.minimo);
    EXPECT_LE(resta, caso.maximo);
    EXPECT_EQ(QD_ClockDeadlineExpired(&prazo), caso.maximo == 0 ? 1 : 0);
  }
  // A deadline long past has nothing left; a part of a millisecond left counts as one.
  timespec passado = {1, 0};
  EXPECT_EQ(QD_ClockDeadlineLeftMs(&passado), 0);
  EXPECT_EQ(QD_ClockDeadlineExpired(&passado), 1);
  EXPECT_EQ(QD_ClockDeadlineLeftMs(nullptr), 0);
}

}  // namespace
