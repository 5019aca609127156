// A typed bank line brought to 47 characters.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "linha_digitavel_redecard.h"

namespace {

using redecard::ExpandeLinhaDigitavel;

TEST(ExpandeLinhaDigitavel, GuardaOs33PrimeirosEAlinhaORestoAoFim) {
  struct Caso {
    const char *linha;
    size_t capacidade;
    int expandiu;
    const char *esperado;
  };
  const Caso casos[] = {
      // 40 typed: 33, then '0's, the last 7 ending at 46.
      {"2379338128600000001234567890123456789012", 49, 1,
       "237933812860000000123456789012345" "0000000" "6789012"},
      // 34 typed: one character at the end.
      {"2379338128600000001234567890123459", 49, 1,
       "237933812860000000123456789012345" "0000000000000" "9"},
      // Fewer than 33: all in front.
      {"12345", 49, 1, "12345" "000000000000000000000000000000000000000000"},
      {"", 49, 1, "00000000000000000000000000000000000000000000000"},
      // 43 still expands; 44 and more stay.
      {"1234567890123456789012345678901234567890123", 49, 1,
       "123456789012345678901234567890123" "0000" "4567890123"},
      {"12345678901234567890123456789012345678901234", 49, 0,
       "12345678901234567890123456789012345678901234"},
      {"12345678901234567890123456789012345678901234567", 49, 0,
       "12345678901234567890123456789012345678901234567"},
      // No room for 47 and the NUL: left alone.
      {"2379338128600000001234567890123456789012", 47, 0,
       "2379338128600000001234567890123456789012"},
  };
  for (const Caso &c : casos) {
    char linha[64] = {};
    strcpy(linha, c.linha);
    EXPECT_EQ(ExpandeLinhaDigitavel(linha, c.capacidade), c.expandiu) << c.linha;
    EXPECT_STREQ(linha, c.esperado) << c.linha;
  }
  EXPECT_EQ(ExpandeLinhaDigitavel(nullptr, 49), 0);
}

}  // namespace
