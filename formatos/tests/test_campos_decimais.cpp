// Fixed-width decimal fields: what is refused (other bytes, overflow, a too-wide value) and
// the bounds where a hand-written loop would wrap or cut.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "campos_decimais.h"

namespace {

// One row of the fixed-width table: esperado is the return value wanted, and valor is compared
// only in rows where esperado is 1.
struct CasoFixo {
  const char *campo;
  uint32_t largura;
  int esperado;
  uint64_t valor;
};

TEST(CamposDecimais, FixedWidthReadRefusesAnythingButDigitsAndOverflow) {
  const CasoFixo casos[] = {
      {"000123", 6, 1, 123},
      {"1234xx", 4, 1, 1234},  // only the field's own width counts
      {"12 4", 4, 0, 0},
      {"-123", 4, 0, 0},
      {"+123", 4, 0, 0},
      {"12", 3, 0, 0},  // the NUL inside the width
      {"", 0, 0, 0},
      {"18446744073709551615", 20, 1, UINT64_MAX},
      {"18446744073709551616", 20, 0, 0},
      {"99999999999999999999", 20, 0, 0},
      {"000000000000000000000001", 24, 1, 1},  // leading zeros never overflow
  };
  for (const CasoFixo &c : casos) {
    // 77 marks the output as untouched: a refused read such as "12 4" must return 0 and leave v at
    // 77.
    uint64_t v = 77;
    EXPECT_EQ(LeDecimalFixo(c.campo, c.largura, &v), c.esperado) << c.campo;
    EXPECT_EQ(v, c.esperado ? c.valor : 77u) << c.campo;
  }
  uint64_t v = 0;
  EXPECT_EQ(LeDecimalFixo(nullptr, 3, &v), 0);
}

TEST(CamposDecimais, LimitRefusesAValueAboveItsType) {
  uint64_t v = 0;
  EXPECT_EQ(LeDecimalFixoAte("4294967295", 10, UINT32_MAX, &v), 1);
  EXPECT_EQ(v, UINT32_MAX);
  // 4294967296 still fits in 64 bits, so it is the limit that refuses it, not the overflow check.
  EXPECT_EQ(LeDecimalFixoAte("4294967296", 10, UINT32_MAX, &v), 0);
  // The limit is inclusive: 999 passes with limit 999 and fails with 998.
  EXPECT_EQ(LeDecimalFixoAte("999", 3, 999, &v), 1);
  EXPECT_EQ(LeDecimalFixoAte("999", 3, 998, &v), 0);
}

TEST(CamposDecimais, PrefixReadStopsAtTheFirstOtherByteOrTheMaximum) {
  struct Caso {
    const char *texto;
    uint32_t maximo;
    uint32_t lidos;
    uint64_t valor;
  } casos[] = {
      {"42abc", 10, 2, 42},       {"12345", 3, 3, 123},  {"x1", 5, 0, 0},
      {"", 5, 0, 0},              {"007", 5, 3, 7},      {"99999999999999999999", 25, 0, 0},
      {"18446744073709551615;", 30, 20, UINT64_MAX},
  };
  for (const Caso &c : casos) {
    uint64_t v = 77;
    EXPECT_EQ(LeDecimalPrefixo(c.texto, c.maximo, &v), c.lidos) << c.texto;
    // Unlike the fixed-width read, reading nothing sets the output to 0: "x1" turns the preset 77
    // into 0, and so do the twenty nines that overflow.
    EXPECT_EQ(v, c.valor) << c.texto;
  }
  EXPECT_EQ(LeDecimalPrefixo(nullptr, 5, nullptr), 0u);
}

TEST(CamposDecimais, ZeroPaddedWriteFillsTheWidthOrRefusesWithoutWriting) {
  char campo[8];
  memset(campo, '#', sizeof campo);
  ASSERT_EQ(EscreveDecimalZeros(campo, 6, 4321), 1);
  // The two '#' left after the six digits show that no NUL is written.
  EXPECT_EQ(std::string(campo, 8), "004321##");
  ASSERT_EQ(EscreveDecimalZeros(campo, 1, 0), 1);
  EXPECT_EQ(campo[0], '0');
  memset(campo, '#', sizeof campo);
  // 1000 needs four digits, so width 3 is refused; comparing all eight bytes catches a partial
  // write.
  EXPECT_EQ(EscreveDecimalZeros(campo, 3, 1000), 0);
  EXPECT_EQ(std::string(campo, 8), "########");
  // The zeroed 21st byte supplies the NUL that EXPECT_STREQ needs after the 20 digits.
  char largo[21] = {};
  ASSERT_EQ(EscreveDecimalZeros(largo, 20, UINT64_MAX), 1);
  EXPECT_STREQ(largo, "18446744073709551615");
  EXPECT_EQ(EscreveDecimalZeros(largo, 0, 0), 0);
}

}  // namespace
