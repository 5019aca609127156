// Card brands (index, configured brand codes), the PIN requirement of a service code, the
// Redecard voucher test and the two-character network codes.
#include "bandeira_cartao.h"

#include <gtest/gtest.h>

#include <string>

#include "ambiente_bins.h"
#include "listas_bins.h"
#include "verifica_cartao.h"

using namespace ambiente_bins;

namespace {

// Checks how a card number becomes a brand index and then a credit or debit code, and how service
// codes and network numbers convert. SetUp writes small ini files and only then loads the lists,
// so a test that rewrites a file must load them again. The PIN and network-code tests run without
// this fixture.
class BandeiraCartao : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    Grava("config/bandeiras.ini",
          "[Geral]\nHabilitaBandeira=1\n[Credito]\n4011=00031\n[Debito]\n5011-5012=00002\n");
    Grava("config/losango.ini", "[Geral]\nBins=6277\n");
    Grava("config/hipercard.ini", "[Geral]\nBins=6062\n");
    Grava("config/sorocred.ini", "[Geral]\nBins=6363\n");
    Grava("config/redecard.ini", "[Voucher]\nBins=6060\n");
    CarregaListasBins();
  }
  static void TearDownTestSuite() { RemoveRaiz(); }
};

// The credit code equals the index unless bandeiras.ini lists the BIN: 4011 has index 1, but its
// entry 00031 gives 31.
TEST_F(BandeiraCartao, IndiceCodigosEVoucher) {
  struct Caso {
    const char *cartao;
    int indice;
    int credito;
  } casos[] = {
      {"6001000000000000", 6, 6},   {"6002000000000000", 7, 7},
      {"6003000000000000", 8, 8},   {"4111111111111111", 1, 1},
      {"4011000000000000", 1, 31},  {"371449635398431", 4, 4},
      {"5555555555554444", 2, 2},   {"30569309025904", 3, 3},
      {"5000000000000000", 5, 5},   {"6277000000000000", 14, 14},
      {"6062000000000000", 12, 12}, {"6363000000000000", 15, 15},
      {"9999000000000000", 0, 0},
  };
  for (const Caso &c : casos) {
    EXPECT_EQ(IndiceBandeira(c.cartao), c.indice) << c.cartao;
    EXPECT_EQ(CodigoBandeiraCredito(c.cartao), c.credito) << c.cartao;
  }
  EXPECT_STREQ(NomeIndiceBandeira(0), "Outros");
  EXPECT_STREQ(NomeIndiceBandeira(9), "Pao_de_Acucar");
  EXPECT_EQ(NomeIndiceBandeira(10), nullptr);

  // 50115 lies inside the configured range 5011-5012, hence 2. 6060 is on the voucher list and
  // gives 1 with network 5 but 0 with 82.
  EXPECT_EQ(CodigoBandeiraDebito("5011500000000000", 82), 2);
  EXPECT_EQ(CodigoBandeiraDebito("6060000000000000", 5), 1);
  EXPECT_EQ(CodigoBandeiraDebito("6060000000000000", 82), 0);
  EXPECT_EQ(CodigoBandeiraDebito("4111111111111111", 5), 0);
}

// Credit falls back to the brand index, debit to 0.
TEST_F(BandeiraCartao, SemTabelaDeBandeirasValeOIndice) {
  Grava("config/bandeiras.ini", "[Geral]\nHabilitaBandeira=0\n");
  CarregaListasBins();
  EXPECT_EQ(CodigoBandeiraCredito("4011000000000000"), 1);
  EXPECT_EQ(CodigoBandeiraDebito("5011500000000000", 5), 0);
}

TEST(BandeiraCartaoSenha, CodigoDeServico) {
  struct Caso {
    const char *codigo;
    int debito, exige;
  } casos[] = {
      {"101", 1, 1}, {"101", 0, 0}, {"501", 1, 1}, {"501", 0, 0}, {"120", 0, 1},
      {"205", 0, 1}, {"206", 0, 1}, {"227", 0, 1}, {"121", 1, 0}, {"12", 1, 0},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(ExigeSenha(c.codigo, c.debito), c.exige) << c.codigo << "/" << c.debito;
}

TEST(BandeiraCartaoRede, CodigoDeRedeIdaEVolta) {
  for (int32_t rede = 0; rede < 400; ++rede) {
    char codigo[2];
    ASSERT_EQ(FormataCodigoRede(rede, codigo), 1) << rede;
    // Starts outside the tested range, so an output left unwritten cannot pass as a match.
    int32_t volta = -1;
    ASSERT_EQ(ConverteCodigoRede(codigo, &volta), 1) << rede;
    EXPECT_EQ(volta, rede);
  }
  char codigo[2];
  ASSERT_EQ(FormataCodigoRede(125, codigo), 1);
  // The buffer has no terminator, hence the explicit length 2. The value fits a letter plus a
  // base-36 digit counted from 100: 125 - 100 = 25 gives A and P, and 1035 - 100 = 25 * 36 + 35
  // gives ZZ, the last code.
  EXPECT_EQ(std::string(codigo, 2), "AP");
  ASSERT_EQ(FormataCodigoRede(7, codigo), 1);
  EXPECT_EQ(std::string(codigo, 2), "07");
  ASSERT_EQ(FormataCodigoRede(1035, codigo), 1);
  EXPECT_EQ(std::string(codigo, 2), "ZZ");
  EXPECT_EQ(FormataCodigoRede(1036, codigo), 0);
  EXPECT_EQ(FormataCodigoRede(-1, codigo), 0);
}

}  // namespace
