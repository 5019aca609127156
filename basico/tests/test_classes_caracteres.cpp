// Character classes, counted and text forms, and the check of codes that become parts of paths.
#include <gtest/gtest.h>

#include "basico_test_util.h"
#include "classes_caracteres.h"

using namespace basico_test;

namespace {

// One table drives all the counted checks, which share a signature. The boundary characters matter
// most: blank and '~' are printable, tab and DEL are not, and the line form adds only CR and LF,
// still refusing a tab.
TEST(ClassesCaracteres, CountedAndTextForms) {
  struct Case {
    const char *name;
    int (*fn)(const void *, uint32_t);
    const char *bytes;
    uint32_t length;
    int expected;
  };
  // An empty range passes, since no character breaks the rule, while a null pointer fails. The
  // count rules, not the terminator: "12ab" with length 2 passes because the letters are never
  // looked at.
  const Case cases[] = {
      {"digits", SoDigitos, "0123456789", 10, 1},
      {"digits with letter", SoDigitos, "12a4", 4, 0},
      {"digits length 0", SoDigitos, "x", 0, 1},
      {"digits null", SoDigitos, nullptr, 3, 0},
      {"digits counted prefix only", SoDigitos, "12ab", 2, 1},
      {"sign", SoDigitosSinal, "+12-3", 5, 1},
      {"sign blank", SoDigitosSinal, "+1 2", 4, 0},
      {"hex", SoHexa, "09afAF", 6, 1},
      {"hex g", SoHexa, "0g", 2, 0},
      {"letters", SoLetras, "abcXYZ", 6, 1},
      {"letters blank", SoLetras, "ab c", 4, 0},
      {"letters and blank", SoLetrasEspaco, "ab c", 4, 1},
      {"letters and blank digit", SoLetrasEspaco, "ab1", 3, 0},
      {"alnum", SoAlfanumericos, "ab12", 4, 1},
      {"alnum blank", SoAlfanumericos, "ab 12", 5, 0},
      {"alnum blank sign", SoAlfanumericosEspacoSinal, "a b+1-", 6, 1},
      {"alnum blank sign dot", SoAlfanumericosEspacoSinal, "a.b", 3, 0},
      {"printable", SoImprimiveis, " ~az", 4, 1},
      {"printable tab", SoImprimiveis, "a\tb", 3, 0},
      {"printable DEL", SoImprimiveis, "a\x7f", 2, 0},
      {"printable line", SoImprimiveisLinha, "a\r\nb", 4, 1},
      {"printable line tab", SoImprimiveisLinha, "a\t", 2, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fn(c.bytes, c.length), c.expected) << c.name;

  EXPECT_EQ(SoDigitosTexto("2024"), 1);
  EXPECT_EQ(SoDigitosTexto("20 24"), 0);
  EXPECT_EQ(SoDigitosTexto(nullptr), 0);
  EXPECT_EQ(SoHexaTexto("DEADbeef"), 1);
  EXPECT_EQ(SoLetrasTexto("Morvo"), 1);
  EXPECT_EQ(SoAlfanumericosTexto("Morvo7"), 1);
  EXPECT_EQ(SoImprimiveisTexto("a\x01"), 0);
  EXPECT_EQ(SoConjunto("abcab", 5, "abc"), 1);
  EXPECT_EQ(SoConjunto("abcd", 4, "abc"), 0);
  // A null set fails even though the bytes themselves are valid.
  EXPECT_EQ(SoConjunto("abc", 3, nullptr), 0);
  EXPECT_EQ(SoConjuntoTexto("1.5", "0123456789."), 1);
  EXPECT_EQ(ContaPrefixoConjunto("aab", 3, "a"), 2u);
  // Bytes above 0x7F must compare as themselves: 0xFF is in the set and counts, 0xFE ends the
  // prefix, giving 1.
  EXPECT_EQ(ContaPrefixoConjunto("\xff\xfe", 2, "\xff"), 1u);
  EXPECT_EQ(ContaPrefixoConjunto(nullptr, 3, "a"), 0u);
}

TEST(ClassesCaracteres, OnlyShortCodesOfLettersDigitsAndBlanks) {
  struct Case {
    const char *code;
    size_t length;
    QD_STATUS status;
  };
  // Larger than every code here, so the check has to stop at the terminator. The length is an
  // upper limit: "123456789" is refused under 64 as nine characters but accepted under 8, where
  // only "12345678" counts.
  const size_t kAll = 64;
  const Case cases[] = {
      {"12345678", kAll, 0},   {"1", kAll, 0},           {"AB 12", kAll, 0},
      {"  00123 ", kAll, 0},   {"        ", kAll, QD_EINVAL}, {"", kAll, QD_EINVAL},
      {"123456789", kAll, QD_EINVAL}, {"123456789", 8, 0},  {"12/4", kAll, QD_EINVAL},
      {"..", kAll, QD_EINVAL}, {"a\\b", kAll, QD_EINVAL}, {"ab\xc3\xa9", kAll, QD_EINVAL},
      {"12*", kAll, QD_EINVAL}, {"1\t2", kAll, QD_EINVAL}, {nullptr, kAll, QD_EINVAL},
  };
  for (const Case &c : cases) {
    // A fresh recorder for each case, because a refusal must leave exactly one trace text and an
    // accepted code none.
    TraceRecorder recorder;
    EXPECT_EQ(ValidaCodigoCaminho(c.code, c.length), c.status) << (c.code ? c.code : "(null)");
    EXPECT_EQ(recorder.texts.size(), c.status == 0 ? 0u : 1u);
  }
}

}  // namespace
