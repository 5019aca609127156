// Text helpers: amounts as currency, replacement of occurrences, tokens, control characters and
// leading zeros.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "textos.h"

namespace {

// The input counts cents, so the last two digits are the decimals: "00012345" gives 123,45 and "5"
// is padded to 0,05. Leading zeros are dropped and empty text counts as zero.
TEST(Textos, FormataValorTable) {
  struct Case {
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {"5", "0,05"},         {"45", "0,45"},        {"0", "0,00"},
      {"", "0,00"},          {"1000", "10,00"},     {"100000", "1.000,00"},
      {"00012345", "123,45"}, {"123456789", "1.234.567,89"}, {"000000000100", "1,00"},
  };
  for (const Case &c : cases) {
    char out[32];
    ASSERT_EQ(FormataValor(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[8];
  EXPECT_EQ(FormataValor("12a", out, sizeof out), QD_EINVAL);
  EXPECT_EQ(FormataValor("100000", out, sizeof out), QD_ERANGE);  // "1.000,00" needs 9 bytes
  EXPECT_STREQ(out, "");
  // Eight characters and the terminator fill this buffer exactly, the smallest that works.
  char exact[9];
  EXPECT_EQ(FormataValor("100000", exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "1.000,00");
}

TEST(Textos, SubstituiOcorrencias) {
  struct Case {
    const char *text;
    size_t size;
    const char *old;
    const char *fresh;
    QD_STATUS status;
    const char *result;
  };
  // In "aabb" removing the inner pair leaves "ab", which is found again and removed. The "..." row
  // would need 9 characters in 8 bytes, yet reports QD_EINVAL, so the endless case is recognised
  // before the size.
  const Case cases[] = {
      {"a-b-c", 32, "-", "+", 0, "a+b+c"},
      {"xaby", 32, "ab", "", 0, "xy"},
      {"aabb", 32, "ab", "", 0, ""},  // searched again from the start after each replacement
      {"a.b", 32, ".", "::", 0, "a::b"},
      {"abc", 32, "b", "bb", QD_EINVAL, "abc"},  // would never end
      {"abc", 32, "", "x", 0, "abc"},
      {"abc", 32, "b", "b", 0, "abc"},
      {"a.b.c", 8, ".", "...", QD_EINVAL, "a.b.c"},
      {"a,b,c", 8, ",", "<->", QD_ERANGE, "a,b,c"},  // 9 characters do not fit 8 bytes
      {"a,b", 8, ",", "<->", 0, "a<->b"},
  };
  for (const Case &c : cases) {
    char buffer[64];
    strcpy(buffer, c.text);
    EXPECT_EQ(SubstituiOcorrencias(buffer, c.size, c.old, c.fresh), c.status) << c.text;
    // A refused replacement leaves the text as it was, with no partial result.
    EXPECT_STREQ(buffer, c.result) << c.text;
  }
}

TEST(Textos, TokensControlsAndZeros) {
  // The separator has two characters, and the one at the end does not produce an extra empty
  // token.
  const char *cursor = "a;;bc;;";
  char out[8];
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 1);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 1);
  EXPECT_STREQ(out, "bc");
  EXPECT_EQ(ExtraiToken(out, sizeof out, &cursor, ";;"), 0);
  EXPECT_STREQ(out, "");
  const char *longo = "abcdefghij|x";
  char small[4];
  EXPECT_EQ(ExtraiToken(small, sizeof small, &longo, "|"), 1);
  EXPECT_STREQ(small, "abc");
  // The token is cut to three characters, but the cursor still skips all ten and the separator.
  EXPECT_STREQ(longo, "x");
  uint32_t pos = 0;
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 1);
  EXPECT_STREQ(out, "12");
  // Two digits and the comma were consumed, so the next search starts at index 3.
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 1);
  EXPECT_STREQ(out, "34");
  EXPECT_EQ(ExtraiTokenPosicao(out, sizeof out, "12,34", ",", &pos), 0);

  char dots[8];
  TrocaControlesPorPonto(dots, "a\x01\x7f\tb", 0xFFFFFFFFu);
  EXPECT_STREQ(dots, "a...b");
  memset(dots, '#', sizeof dots);
  TrocaControlesPorPonto(dots, "x\ny", 2);
  // With a limit of 2 only two bytes are written and no terminator, so the third keeps its '#'.
  EXPECT_EQ(std::string(dots, 3), "x.#");

  char zeros[16];
  CopiaSemZerosEsquerda("000120", zeros, 6);
  EXPECT_STREQ(zeros, "120");
  CopiaSemZerosEsquerda("0000", zeros, 4);
  // A field of zeros alone becomes empty, not "0".
  EXPECT_STREQ(zeros, "");
}

}  // namespace
