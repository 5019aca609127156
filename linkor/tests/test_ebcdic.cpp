// EBCDIC of the hosts: the runtime's mapping, 0x9F sent as 0x86, and network 3's message rule.

#include <gtest/gtest.h>

#include <string>

#include "ebcdic.h"

namespace {

// The string is taken by value and converted in place on that copy, so the caller's literal stays
// as it was and the length never changes.
std::string Para(std::string s) {
  ConverteParaEbcdic(reinterpret_cast<uint8_t *>(&s[0]), (uint32_t)s.size());
  return s;
}
std::string De(std::string s) {
  ConverteDeEbcdic(reinterpret_cast<uint8_t *>(&s[0]), (uint32_t)s.size());
  return s;
}

TEST(Ebcdic, TheListedCharactersGoBothWays) {
  const struct {
    char c;
    uint8_t e;
  } pares[] = {
      {' ', 0x40}, {'0', 0xF0}, {'9', 0xF9}, {'A', 0xC1}, {'I', 0xC9}, {'J', 0xD1}, {'R', 0xD9},
      {'S', 0xE2}, {'Z', 0xE9}, {'a', 0x81}, {'i', 0x89}, {'j', 0x91}, {'r', 0x99}, {'s', 0xA2},
      {'z', 0xA9}, {'"', 0x7F}, {'#', 0x7B}, {'$', 0x5B}, {'%', 0x6C}, {'&', 0x50}, {'\'', 0x7D},
      {'(', 0x4D}, {')', 0x5D}, {'*', 0x5C}, {'+', 0x4E}, {',', 0x6B}, {'-', 0x60}, {'.', 0x4B},
      {'/', 0x61}, {':', 0x7A}, {';', 0x5E}, {'<', 0x4C}, {'=', 0x7E}, {'>', 0x6E}, {'?', 0x6F},
      {'@', 0x7C}, {'[', 0x4A}, {'\\', 0x6A}, {']', 0x5A}, {'^', 0x5F}, {'_', 0x6D}, {'`', 0x79},
      {'{', 0xC0}, {'}', 0xD0}, {'~', 0xA1}, {'\x01', 0x01}, {'\x1F', 0x1F},
  };
  for (const auto &p : pares) {
    // Each pair is checked in both directions on a string of one byte, so a code shared by two
    // characters would fail on the way back.
    EXPECT_EQ((uint8_t)Para(std::string(1, p.c))[0], p.e) << p.c;
    EXPECT_EQ(De(std::string(1, (char)p.e))[0], p.c) << p.c;
  }
  // Characters without a code go out as the blank, and the blank comes back as a space.
  EXPECT_EQ(Para("!|\x7F\x80\xFF"), std::string(5, '\x40'));
  // Four different bytes come back as spaces: the blank 0x40, and 0x41, 0xFF and 0x20, which stand
  // for none of the listed characters.
  EXPECT_EQ(De("\x40\x41\xFF\x20"), "    ");
  // The one byte these hosts take otherwise.
  EXPECT_EQ(Para("a\x9F" "b\x9F"), "\x81\x86\x82\x86");
}

// The message that starts with digits is converted whole; the one that starts with X keeps its
// first three bytes.
TEST(Ebcdic, NetworkThreeConvertsAllOrAllButThreeBytes) {
  std::string digito = "12AB";
  ConverteMsgParaEbcdic(reinterpret_cast<uint8_t *>(&digito[0]), 4);
  EXPECT_EQ(digito, "\xF1\xF2\xC1\xC2");
  // On the way back the leading digit is recognised in its EBCDIC form, 0xF1, so all four bytes
  // return.
  ConverteMsgParaAscii(reinterpret_cast<uint8_t *>(&digito[0]), 4);
  EXPECT_EQ(digito, "12AB");
  // The literal is split because A and B are hex digits and would otherwise be read as part of the
  // \x01 escape.
  std::string letra = "X\x01" "AB";
  ConverteMsgParaEbcdic(reinterpret_cast<uint8_t *>(&letra[0]), 4);
  EXPECT_EQ(letra, "X\x01" "A\xC2");
  std::string ebcdic = "\xC1\xC2\xC3\xC4";
  ConverteMsgParaAscii(reinterpret_cast<uint8_t *>(&ebcdic[0]), 4);
  EXPECT_EQ(ebcdic, "\xC1\xC2\xC3" "D");
  // Two bytes do not reach past the three that are kept, so nothing changes.
  std::string curta = "AB";
  ConverteMsgParaEbcdic(reinterpret_cast<uint8_t *>(&curta[0]), 2);
  EXPECT_EQ(curta, "AB");
}

}  // namespace
