/*
 * Checks a PCG32 generator against published outputs and against RefPcg, a second implementation
 * stepped alongside it. Both carry state, so a draw too many or too few on either side throws off
 * the later comparisons; the order of calls within a test is part of what is checked. Range, seed
 * and death tests cover what the lockstep comparison does not.
 */
#include "qd_random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Independent PCG32 (XSH RR) written from the published algorithm.
struct RefPcg {
  uint64_t state, inc;
  // The increment is forced odd, which the generator needs for its full period. The state is
  // stepped once before and once after the seed is added.
  RefPcg(uint64_t initState, uint64_t initSeq) : state(0), inc((initSeq << 1u) | 1u) {
    Next();
    state += initState;
    Next();
  }
  uint32_t Next() {
    const uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    // The mask keeps the left shift in range: for rot = 0 it shifts by 0, where 32 would be
    // undefined.
    return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
  }
};

TEST(QdRandom, KnownOutputsOfTheReferenceGenerator) {
  // First outputs of PCG32 seeded with initial state 42 and sequence 54, as published with
  // the reference implementation.
  QD_RANDOM g;
  QD_RandomSeedEx(&g, 42, 54);
  const uint32_t expect[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (uint32_t e : expect) EXPECT_EQ(QD_RandomNext32(&g), e);
}

TEST(QdRandom, SeedSplitsIntoStateBitAndStream) {
  QD_RANDOM g;
  QD_RandomSeed(&g, 42);
  // The lowest seed bit becomes the initial state and the rest the stream: 42 gives 0 and 21, and
  // 21 * 2 + 1 = 43.
  EXPECT_EQ(g.increment, 43u);
  RefPcg ref(0, 21);
  EXPECT_EQ(g.state, ref.state);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(QD_RandomNext32(&g), ref.Next()) << i;

  QD_RandomSeed(&g, 0xFFFFFFFFFFFFFFFFULL);
  RefPcg ref2(1, 0x7FFFFFFFFFFFFFFFULL);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(QD_RandomNext32(&g), ref2.Next()) << i;
}

TEST(QdRandom, Next64BytesAndStir) {
  QD_RANDOM g;
  QD_RandomSeedEx(&g, 7, 9);
  RefPcg ref(7, 9);
  const uint64_t hi = ref.Next(), lo = ref.Next();
  EXPECT_EQ(QD_RandomNext64(&g), (hi << 32) | lo);

  unsigned char bytes[16];
  QD_RandomBytes(&g, bytes, sizeof bytes);
  // Each byte uses up a whole 32-bit draw and keeps its low eight bits.
  for (unsigned char b : bytes) EXPECT_EQ(b, static_cast<unsigned char>(ref.Next()));

  QD_RandomStir(&g, 12345);
  ref.state += 12345;
  ref.Next();
  EXPECT_EQ(g.state, ref.state);
  EXPECT_EQ(QD_RandomNext32(&g), ref.Next());
}

TEST(QdRandom, BoundedDrawsStayInRangeAndCoverIt) {
  QD_RANDOM g;
  QD_RandomSeed(&g, 2024);
  std::set<uint32_t> seen;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_EQ(QD_RandomBounded(&g, 1), 0u);
    const uint32_t v = QD_RandomBounded(&g, 63);
    ASSERT_LT(v, 63u);
    seen.insert(v);
    const uint32_t r = QD_RandomRange(&g, 10, 20);
    ASSERT_GE(r, 10u);
    ASSERT_LT(r, 20u);
  }
  // About 317 draws fall on each of the 63 values, so a missing one points to a fault in the
  // mapping.
  EXPECT_EQ(seen.size(), 63u);
  EXPECT_LT(QD_RandomBounded(&g, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(QD_RandomRange(&g, 5, 6), 5u);
}

TEST(QdRandom, BoundedRejectsTheBiasedLowOutputs) {
  // With limit 0x80000001 the threshold is 0x7FFFFFFF: the first acceptable output is the
  // one the reference generator gives first at or above it.
  QD_RANDOM g;
  QD_RandomSeedEx(&g, 1, 1);
  RefPcg ref(1, 1);
  // Outputs from 0x7FFFFFFF to 0xFFFFFFFF number exactly 0x80000001, one for each result, which
  // removes the bias.
  const uint32_t limit = 0x80000001u;
  for (int i = 0; i < 200; ++i) {
    uint32_t r;
    do r = ref.Next();
    while (r < 0x7FFFFFFFu);
    ASSERT_EQ(QD_RandomBounded(&g, limit), r % limit) << i;
  }
}

TEST(QdRandom, SeedValuesDiffer) {
  const uint64_t a = QD_RandomSeedValue();
  const uint64_t b = QD_RandomSeedValue();
  EXPECT_NE(a, b);
}

TEST(QdRandomDeathTest, BrokenBoundsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QD_RANDOM g;
  QD_RandomSeed(&g, 1);
  // The text is a pattern matched against what the dying process writes to stderr.
  EXPECT_DEATH(QD_RandomBounded(&g, 0), "limit > 0");
  EXPECT_DEATH(QD_RandomRange(&g, 5, 5), "upper > lower");
  EXPECT_DEATH(QD_RandomRange(&g, 6, 5), "qd_random");
}

}  // namespace
