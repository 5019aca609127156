// The "[CripQd-1.00]" envelope: scrambled behind its prefix and back, for every length.

#include <gtest/gtest.h>

#include <string>

#include "cripqd.h"

namespace {

// Fills only the first n bytes, with a pattern that wraps at 256. The room for the prefix behind
// them is needed because CripQdCodifica works in place and the message grows by 13 bytes.
std::string Mensagem(size_t n) {
  std::string s(n + CRIPQD_TAM_PREFIXO, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + 3);
  return s;
}

uint8_t *Bytes(std::string &s) { return reinterpret_cast<uint8_t *>(&s[0]); }

TEST(CripQd, EveryLengthFrom32To2000ComesBackWhole) {
  // Starts at 32, the shortest length that is scrambled; shorter ones have their own test below.
  for (uint32_t n = 32; n <= 2000; ++n) {
    std::string m = Mensagem(n);
    const std::string original = m.substr(0, n);
    ASSERT_EQ(CripQdCodifica(Bytes(m), n, 1), n + 13) << n;
    ASSERT_EQ(m.substr(0, 13), "[CripQd-1.00]");
    // Guards against a codec that only adds and removes the prefix, which would pass the round
    // trip.
    ASSERT_NE(m.substr(13, n), original) << n;
    int32_t encontrado = 0;
    ASSERT_EQ(CripQdDecodifica(Bytes(m), n + 13, &encontrado), n) << n;
    EXPECT_EQ(encontrado, 1);
    ASSERT_EQ(m.substr(0, n), original) << n;
  }
}

TEST(CripQd, ShortMessagesAreOnlyPrefixed) {
  std::string m = Mensagem(31);
  const std::string original = m.substr(0, 31);
  ASSERT_EQ(CripQdCodifica(Bytes(m), 31, 1), 44u);
  EXPECT_EQ(m.substr(0, 44), "[CripQd-1.00]" + original);
  int32_t encontrado = 0;
  EXPECT_EQ(CripQdDecodifica(Bytes(m), 44, &encontrado), 31u);
  EXPECT_EQ(m.substr(0, 31), original);
}

TEST(CripQd, WithoutPrefixOrSwitchNothingChanges) {
  // Only the last digit of the prefix differs, so a partial comparison would wrongly accept it.
  std::string m = "[CripQd-1.01]" + Mensagem(40);
  const std::string antes = m;
  // Starts at 7 so that the 0 expected below must have been written by the call.
  int32_t encontrado = 7;
  EXPECT_EQ(CripQdDecodifica(Bytes(m), (uint32_t)m.size(), &encontrado), m.size());
  EXPECT_EQ(encontrado, 0);
  EXPECT_EQ(CripQdDecodifica(Bytes(m), 12, &encontrado), 12u);  // shorter than the prefix
  EXPECT_EQ(m, antes);
  EXPECT_EQ(CripQdCodifica(Bytes(m), 40, 0), 40u);
  EXPECT_EQ(m, antes);
}

}  // namespace
