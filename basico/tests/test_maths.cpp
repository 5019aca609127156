// Amounts as decimal text, the Luhn check digit, the power and the value of an amount text.
#include <gtest/gtest.h>

#include <string>

#include "maths.h"

namespace {

// A nonzero status still comes with a result text. For the 20 nines the expected text is 10 to the
// 18th, which is 18 nines plus 1 and not the full sum.
TEST(Maths, SumAndDifferenceOfAmountTexts) {
  struct Caso {
    bool soma;
    const char *a, *b;
    QD_STATUS status;
    const char *resultado;
  };
  const Caso casos[] = {
      {true, "1500", "250", 0, "1750"},
      {false, "100", "250", 0, "150"},  // negative: traced and made positive
      {false, "250", "100", 0, "150"},
      {true, "12a", "1", 84, "13"},     // goes on with the value read up to the fault
      {false, "5", "x", 22, "5"},
      {true, "99999999999999999999", "1", 34, "1000000000000000000"},
  };
  for (const Caso &c : casos) {
    char resultado[21] = {};
    const QD_STATUS st = c.soma ? soma_valores(c.a, c.b, resultado)
                                : subtrai_valores(c.a, c.b, resultado);
    EXPECT_EQ(st, c.status) << c.a << " " << c.b;
    EXPECT_STREQ(resultado, c.resultado) << c.a << " " << c.b;
  }
  // The "x" shows that a call refused for a null amount leaves the result buffer as it was.
  char intacto[21] = "x";
  EXPECT_EQ(soma_valores(nullptr, "1", intacto), 22);
  EXPECT_EQ(subtrai_valores("1", "1", nullptr), 22);
  EXPECT_STREQ(intacto, "x");
}

TEST(Maths, LuhnCheckDigits) {
  struct Caso {
    const char *digitos;
    char dv;
  };
  // For "7992739871" the digits, every second one doubled from the right, add up to 67, so 3
  // completes 70. No digits give the character '0', while a non-digit gives the NUL character.
  const Caso casos[] = {
      {"411111111111111", '1'}, {"7992739871", '3'},     {"37828224631000", '5'},
      {"555555555555444", '4'}, {"601100099990001", '6'}, {"0", '0'},
      {"", '0'},                {"41111a", '\0'},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(DigitoLuhn(c.digitos, static_cast<uint32_t>(std::string(c.digitos).size())), c.dv)
        << c.digitos;
  EXPECT_EQ(DigitoLuhn("4111111111111111", 15), '1');  // only the first count characters
  EXPECT_EQ(DigitoLuhn(nullptr, 3), '\0');
}

TEST(Maths, PowerIsToNMinusOne) {
  EXPECT_EQ(Potencia(10, 3), 100);
  EXPECT_EQ(Potencia(10, 0), 1);
  EXPECT_EQ(Potencia(10, 1), 1);
  // The exponent is one less than the second argument: 4 gives -2 to the third, -8. An argument of
  // 0 gives 1, not a tenth.
  EXPECT_EQ(Potencia(-2, 4), -8);
}

TEST(Maths, DecimalValueOfAnAmountText) {
  EXPECT_EQ(ValorDecimal("0"), 0.0);
  // The comma ends the number, so the cents are dropped; only a point is read as the decimal mark.
  EXPECT_EQ(ValorDecimal("12,50"), 12.0);
  EXPECT_EQ(ValorDecimal("12.50"), 12.5);
  EXPECT_EQ(ValorDecimal("abc"), 0.0);
}

}  // namespace
