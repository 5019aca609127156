// Fixed-width fields: the fillers, their terminated forms and the alignment in place.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "campos_fixos.h"

namespace {

using Preenche = void (*)(char *, uint32_t, const char *, uint32_t, char);

// Runs the unterminated fillers through one table. The plain forms keep the start of a source that
// is too long and the Fim forms keep its end: "1234567" in five places gives "12345" or "34567".
TEST(CamposFixos, FillersAlignAndCut) {
  struct Case {
    const char *name;
    Preenche fn;
    uint32_t field;
    const char *src;
    uint32_t srclen;
    char fill;
    const char *expected;
  };
  // This source length means that the source ends at its NUL. A real count wins over the NUL: 2
  // with "12345" uses "12" and gives "00012".
  const uint32_t kNul = 0xFFFFFFFFu;
  const Case cases[] = {
      {"right", PreencheCampoDireita, 5, "123", kNul, '0', "00123"},
      {"right long keeps first", PreencheCampoDireita, 5, "1234567", kNul, '0', "12345"},
      {"right-end long keeps last", PreencheCampoDireitaFim, 5, "1234567", kNul, '0', "34567"},
      {"right-end short", PreencheCampoDireitaFim, 5, "12", kNul, ' ', "   12"},
      {"left", PreencheCampoEsquerda, 5, "ab", kNul, ' ', "ab   "},
      {"left long keeps first", PreencheCampoEsquerda, 3, "abcdef", kNul, ' ', "abc"},
      {"left-end long keeps last", PreencheCampoEsquerdaFim, 3, "abcdef", kNul, ' ', "def"},
      {"counted source", PreencheCampoDireita, 5, "12345", 2, '0', "00012"},
      {"null source is empty", PreencheCampoEsquerda, 4, nullptr, 3, '*', "****"},
      {"exact fit", PreencheCampoDireita, 3, "abc", kNul, '0', "abc"},
  };
  for (const Case &c : cases) {
    char out[16];
    // The marker shows any write past the field. The fillers add no NUL, so the result is compared
    // by field length.
    memset(out, '#', sizeof out);
    c.fn(out, c.field, c.src, c.srclen, c.fill);
    EXPECT_EQ(std::string(out, c.field), c.expected) << c.name;
    EXPECT_EQ(out[c.field], '#') << c.name << ": wrote past the field";
  }
}

TEST(CamposFixos, StrFormsTerminateWithinTheBuffer) {
  struct Case {
    Preenche fn;
    uint32_t size;
    const char *src;
    const char *expected;
  };
  // The size counts the NUL, so 6 leaves five characters, and 1 leaves room for the terminator
  // alone.
  const Case cases[] = {
      {PreencheCampoDireitaStr, 6, "123", "00123"},
      {PreencheCampoDireitaFimStr, 4, "123456", "456"},
      {PreencheCampoEsquerdaStr, 6, "ab", "ab000"},
      {PreencheCampoEsquerdaFimStr, 3, "abcd", "cd"},
      {PreencheCampoDireitaStr, 1, "abc", ""},
  };
  for (const Case &c : cases) {
    char out[16];
    memset(out, '#', sizeof out);
    c.fn(out, c.size, c.src, 0xFFFFFFFFu, '0');
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(out[c.size], '#');
  }
  char untouched[2] = {'#', '#'};
  // With size 0 there is no room even for a NUL, so nothing may be written.
  PreencheCampoDireitaStr(untouched, 0, "abc", 0xFFFFFFFFu, '0');
  EXPECT_EQ(untouched[0], '#');
}

TEST(CamposFixos, AlignRightInPlace) {
  char text[16] = "ab";
  // The width excludes the NUL, so the buffer needs at least six bytes here. A text already longer
  // than the width stays whole instead of being cut, and a null text is accepted.
  AlinhaDireitaNoLugar(text, 5, '0');
  EXPECT_STREQ(text, "000ab");
  char longer[16] = "abcdef";
  AlinhaDireitaNoLugar(longer, 5, '0');
  EXPECT_STREQ(longer, "abcdef");
  AlinhaDireitaNoLugar(nullptr, 5, '0');
}

}  // namespace
