// Check digits and bill lines: the digits' edge values, the bar code to typed line conversion of
// both bill kinds, the typed line check and the amount of a line.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "boleto_redecard.h"
#include "digitos_redecard.h"

using namespace redecard;

namespace {

// A bank bill and its typed line, and two utility bills (third digit '6': modulus 10 blocks;
// '8': modulus 11) with theirs.
const char kBanco[] = "00193373700000001000500940144816060680935031";
const char kLinhaBanco[] = "00190500954014481606906809350314337370000000100";
const char kConcessionaria10[] = "81660000001234500011234567890123456789012345";
const char kLinhaConcessionaria10[] = "816600000011234500011239456789012345567890123456";
const char kConcessionaria11[] = "81880000001234500011234567890123456789012345";
const char kLinhaConcessionaria11[] = "818800000017234500011238456789012341567890123457";

TEST(DigitosRedecard, Digits) {
  const struct {
    const char *digitos;
    char modulo10, modulo11;
  } casos[] = {
      {"0", '0', '0'},
      {"5", '9', '1'},   // 5 doubled is 10, counted 1; modulus 11: r = 10 gives '1'
      {"6", '7', '0'},   // r = 1 gives '0'
      {"19", '0', '1'},  // r = 10 over two digits
      {"28", '1', '0'},  // r = 0
      {"8", '3', '6'},
  };
  for (const auto &c : casos) {
    EXPECT_EQ(DigitoModulo10(strlen(c.digitos), c.digitos), c.modulo10) << c.digitos;
    EXPECT_EQ(DigitoModulo11(c.digitos, strlen(c.digitos)), c.modulo11) << c.digitos;
  }
  // Only the first n characters count.
  EXPECT_EQ(DigitoModulo10(1, "5123"), '9');
}

TEST(DigitosRedecard, Cpf) {
  const struct {
    const char *cpf;
    int valido;
  } casos[] = {
      {"52998224725", 1}, {"11111111111", 1},  // repeated digits are not refused
      {"00000000000", 1}, {"52998224724", 0},  {"52998224735", 0},
      {"5299822472", 0},  // ten digits: nothing read past the text
      {"529982247a5", 0}, {"", 0},
  };
  for (const auto &c : casos) EXPECT_EQ(ValidaCpf(c.cpf), c.valido) << c.cpf;
  EXPECT_EQ(ValidaCpf(nullptr), 0);
  EXPECT_EQ(DigitoCpf("529982247", 9), '2');
  EXPECT_EQ(DigitoCpf("5299822472", 10), '5');
}

TEST(BoletoRedecard, BarCodeBecomesItsLine) {
  const struct {
    const char *codigo, *linha;
  } casos[] = {
      {kBanco, kLinhaBanco},
      {kConcessionaria10, kLinhaConcessionaria10},
      {kConcessionaria11, kLinhaConcessionaria11},
  };
  for (const auto &c : casos) {
    char texto[49] = {};
    strcpy(texto, c.codigo);
    ASSERT_EQ(ConsisteCodigoBarras(texto), 1) << c.codigo;
    EXPECT_STREQ(texto, c.linha);
    EXPECT_EQ(ConsisteLinhaDigitavel(texto), 1) << texto;
  }
}

TEST(BoletoRedecard, RefusedBarCodesStayUnchanged) {
  std::string curto(kBanco, 43);  // a reader code is exactly 44 digits
  std::string digitoErrado = kBanco;
  digitoErrado[4] = '2';
  std::string naoDigito = kBanco;
  naoDigito[10] = 'a';
  const std::string casos[] = {std::string(kBanco) + "0", curto, digitoErrado, naoDigito, "", "8"};
  for (const std::string &c : casos) {
    char texto[64] = {};
    strcpy(texto, c.c_str());
    EXPECT_EQ(ConsisteCodigoBarras(texto), 0) << c;
    EXPECT_EQ(std::string(texto), c);
  }
  EXPECT_EQ(ConsisteCodigoBarras(nullptr), 0);
}

TEST(BoletoRedecard, TypedLines) {
  auto troca = [](std::string s, size_t pos, char c) {
    s[pos] = c;
    return s;
  };
  const struct {
    std::string linha;
    int ok;
  } casos[] = {
      {kLinhaBanco, 1},
      {troca(kLinhaBanco, 32, '9'), 1},  // the general digit is not checked here
      {troca(kLinhaBanco, 9, '6'), 0},
      {troca(kLinhaBanco, 20, '0'), 0},
      {troca(kLinhaBanco, 31, '5'), 0},
      {std::string(kLinhaBanco) + "0", 0},
      {std::string(kLinhaBanco, 46), 0},
      {kLinhaConcessionaria10, 1},
      {kLinhaConcessionaria11, 1},
      {troca(kLinhaConcessionaria10, 47, '7'), 0},  // last block
      {troca(kLinhaConcessionaria11, 11, '1'), 0},  // first block
      {std::string(kLinhaConcessionaria10, 47), 0},
      {"", 0},
  };
  for (const auto &c : casos) EXPECT_EQ(ConsisteLinhaDigitavel(c.linha.c_str()), c.ok) << c.linha;
  EXPECT_EQ(ConsisteLinhaDigitavel(nullptr), 0);
}

TEST(BoletoRedecard, AmountOfALine) {
  const struct {
    const char *linha, *valor;
    int ok;
  } casos[] = {
      {kLinhaBanco, "100", 1},
      {kLinhaConcessionaria10, "12345", 1},  // 0000001 and 2345: positions 4-10, 12-15
      {"00190500954014481606906809350314337370000000000", "", 1},
      {"0019050095401448160690680935031433737000000010", "", 0},
  };
  for (const auto &c : casos) {
    char valor[12] = "x";
    EXPECT_EQ(ValorCodigoBarras(c.linha, valor), c.ok) << c.linha;
    EXPECT_STREQ(valor, c.valor) << c.linha;
  }
}

TEST(BoletoRedecard, Record0132) {
  char registro[REDECARD_TAM_REGISTRO_0132 + 1];
  MontaRegistro0132(registro, "12345", 5, "102");
  const std::string r = registro;
  ASSERT_EQ(r.size(), 76u);
  EXPECT_EQ(r.substr(0, 20), "01320000000123451222");
  EXPECT_EQ(r.substr(20, 40), std::string(40, ' '));
  EXPECT_EQ(r.substr(60), "2200000000000000");
  MontaRegistro0132(registro, "99912345678901234", 17, "011");
  EXPECT_EQ(std::string(registro, 20), "01323456789012342211");
}

}  // namespace
