// Tests of the card functions and the brand lookups.
#include "funcoes_cartao.h"

#include <gtest/gtest.h>

#include <string>

#include "../../basico/tests/basico_test_util.h"
#include "bandeira.h"
#include "campospdv.h"

using namespace stone;

namespace {

TEST(ComparaCartaoMascarado, Cases) {
  struct Caso {
    // An asterisk on either side matches any digit; the other positions must be equal.
    const char *a, *b;
    int igual;
  } casos[] = {
      {"4111111111111111", "4111111111111111", 1},
      {"411111******1111", "4111111111111111", 1},
      {"4111111111111111", "411111******1111", 1},
      {"411111******1112", "4111111111111111", 0},
      {"411111******111", "4111111111111111", 0},  // lengths differ
      {"", "", 1},
  };
  for (const Caso &c : casos) EXPECT_EQ(ComparaCartaoMascarado(c.a, c.b), c.igual) << c.a << " " << c.b;
}

TEST(VerificaPanChip, Cases) {
  struct Caso {
    // The result is 0 only when both numbers are present and differ. Tag 5A with length 08 holds
    // 16 digits, compared with the track up to the equals sign and without a leading semicolon.
    const char *chip, *trilha2;
    int resultado;
  } casos[] = {
      {"5A0841111111111111119F2701", "4111111111111111=2512", 1},
      {"5A0841111111111111119F2701", ";4111111111111111=2512", 1},
      {"5A0855555555555544449F2701", "4111111111111111=2512", 0},  // another card
      {"5A08411111111111111F", "411111111111111=2512", 1},          // odd length, F pad dropped
      {"9F270180", "4111111111111111=2512", 1},                    // no 5A: nothing to check
      {"", "4111111111111111=2512", 1},
      {"5A084111111111111111", "", 1},
  };
  for (const Caso &c : casos) {
    DadosTransacaoStone d;
    // Zeroed for each case, so no text from the previous card is left behind.
    memset(&d, 0, sizeof d);
    strcpy(d.dadosChip, c.chip);
    strcpy(d.trilha2, c.trilha2);
    EXPECT_EQ(VerificaPanChip(&d), c.resultado) << c.chip << " " << c.trilha2;
  }
}

TEST(FuncoesTrilha, ServiceCodeExpiryNameAndPin) {
  char codigo[4], validade[8], nome[30];
  // The service code is the three digits after the equals sign and the four of the expiry: 2512,
  // then 201. With a single digit left after the expiry there is no code.
  EXPECT_EQ(CodigoServico(";4111111111111111=2512201123", codigo), 1);
  EXPECT_STREQ(codigo, "201");
  EXPECT_EQ(CodigoServico("4111111111111111=25122", codigo), 0);
  // The first digit decides here: 2 means a chip card, 1 does not.
  EXPECT_EQ(CartaoChip("4111=2512201"), 1);
  EXPECT_EQ(CartaoChip("4111=2512101"), 0);
  // Here the last digit decides: 6 asks for the PIN, 1 does not.
  EXPECT_EQ(ExigePinServico("4111=2512206"), 1);
  EXPECT_EQ(ExigePinServico("4111=2512201"), 0);
  // Returns the length written: the track holds year and month, so 2512 becomes the seven
  // characters of 2025-12. Without an equals sign it returns 0.
  EXPECT_EQ(ValidadeTrilha2("4111=2512201", validade), 7);
  EXPECT_STREQ(validade, "2025-12");
  EXPECT_EQ(ValidadeTrilha2("4111", validade), 0);
  // Month first here, unlike the track: 1226 is December 2026.
  FormataValidadeMMAA("1226", validade);
  EXPECT_STREQ(validade, "2026-12");
  // The name lies between the two carets and its length is returned; without the closing one there
  // is no name.
  EXPECT_EQ(NomeTrilha1("B4111^SILVA/JOAO^2512", nome), 10);
  EXPECT_STREQ(nome, "SILVA/JOAO");
  EXPECT_EQ(NomeTrilha1("B4111^SILVA", nome), 0);

  DadosTransacaoStone d;
  memset(&d, 0, sizeof d);
  strcpy(d.codigoLeitura, "MGST");
  // Service code 206 asks for a PIN, so the check fails until a PIN block is present.
  strcpy(d.trilha2, "4111111111111111=2512206");
  EXPECT_EQ(VerificaSenhaExigida(&d), 0);
  strcpy(d.blocoSenha, "ABCDEF0123456789");
  EXPECT_EQ(VerificaSenhaExigida(&d), 1);
}

TEST(ObtemTagTlv, ValueAndNumberRemoveTheTag) {
  // Has to be a writable array because the functions cut the tag out of it in place.
  char tlv[64] = "5F3401019F1202414200";
  char saida[12];
  EXPECT_EQ(ObtemTagTlvNumero(tlv, 0x5F34, saida), 1);
  EXPECT_STREQ(saida, "01");
  EXPECT_STREQ(tlv, "9F1202414200");
  // The tag is taken out even when its value does not fit: the call returns 0, yet only the 00
  // after it is left.
  EXPECT_EQ(ObtemTagTlv(tlv, 0x9F12, saida, 4), 0);  // "4142" needs 5 bytes
  EXPECT_STREQ(tlv, "00");
}

// A company with three brands and four BIN ranges.
class BinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&empresa_, 0, sizeof empresa_);
    strcpy(empresa_.codigo, "00000001");
    // The second and third ranges are the same and differ only in the brand, so only the brand's
    // type can choose between them.
    bins_ = std::string("4000000000") + "4999999999" + "001" + "1" +   // credit brand 001
            "5000000000" + "5099999999" + "002" + "1" +                // debit brand 002
            "5000000000" + "5099999999" + "003" + "1" +                // credit brand 003
            "6000000000" + "6000000000" + "001" + "1";
    // Each brand line has 25 characters: code in three, name in 20 and type in two, where 1 is
    // debit and 2 is credit. The lookup goes from the range's brand code to this line to learn the
    // type.
    bandeiras_ = std::string("001") + "VISA CREDITO        " + "2 " +
                 "002" + "MAESTRO             " + "1 " +
                 "003" + "MASTER CREDITO      " + "2 ";
    // The record points into the two strings, so they must stay unchanged while a test uses it.
    empresa_.tabelas.linhasBins = &bins_[0];
    empresa_.tabelas.quantidadeBins = 4;
    empresa_.tabelas.linhasBandeiras = &bandeiras_[0];
    empresa_.tabelas.quantidadeBandeiras = 3;
  }
  RegEmpresaStone empresa_;
  std::string bins_, bandeiras_;
};

TEST_F(BinsTest, RangesCompareAtMostTenCharacters) {
  struct Caso {
    const char *cartao;
    char tipo;
    // Position of the expected range in bins_, counted from 0.
    int linha;  // -1 none
  } casos[] = {
      {"4111111111111111", '2', 0},
      {"4000000000", '2', 0},
      {"4999999999999999", '2', 0},  // past the bound's 10 characters still inside
      {"3999999999999999", '2', -1},
      {"5012345678901234", '1', 1},
      {"5012345678901234", '2', 2},  // the first range whose brand has the type
      {"5012345678901234", '3', -1},
      {"411", '2', 0},               // a card under 10 digits compares its own length
      {"6000000000123456", '2', 3},
      {"60000000", '2', 3},
      {"6000000001", '2', -1},
  };
  for (const Caso &c : casos) {
    const char *linha = BuscaFaixaBin(&empresa_, c.tipo, c.cartao);
    if (c.linha < 0) {
      EXPECT_EQ(linha, nullptr) << c.cartao;
    } else {
      // Compares addresses, not text: the result must point into the company's own lines, at 24
      // characters per range.
      EXPECT_EQ(linha, bins_.data() + c.linha * TAM_LINHA_BIN) << c.cartao;
    }
  }
  char descricao[21], id[4];
  EXPECT_EQ(ObtemDadosBandeira('2', &empresa_, "5012345678901234", descricao, id), 1);
  // The name comes back without the blanks that fill it to 20 characters.
  EXPECT_STREQ(descricao, "MASTER CREDITO");
  EXPECT_STREQ(id, "003");
  // The card's range belongs to a credit brand, so a debit lookup finds nothing. Both outputs are
  // emptied, so the brand of the previous call cannot be taken for this one.
  EXPECT_EQ(ObtemDadosBandeira('1', &empresa_, "4111111111111111", descricao, id), 0);
  EXPECT_STREQ(descricao, "");
  EXPECT_STREQ(id, "");
  EXPECT_EQ(BuscaBandeiraCodigo(&empresa_, "004"), nullptr);
}

// With the framework's brand table on, the brand goes to the record's spare bytes and the PDV
// number the reply is routed by stays.
TEST(ObtemBandeiraCartao, BrandCodeBesideThePdvNumber) {
  basico_test::ScratchRoot root;
  basico_test::MakeDir(root / "config");
  ASSERT_TRUE(basico_test::WriteBytes(root / "config/bandeiras.ini",
                                      "[Geral]\nHabilitaBandeira=1\n[Credito]\n4111=00300\n"));
  ASSERT_GT(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 0);
  DefineBandeiraHabilitada(1);
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  // Three bytes without a terminator, which is why they are compared below by length.
  memcpy(r.num_pdv, "007", 3);
  EXPECT_EQ(ObtemBandeiraCartao(BANDEIRA_CREDITO, "4111111111111111", r.bandeiraCartao), 1);
  EXPECT_EQ(std::string(r.num_pdv, 3), "007");
  EXPECT_EQ(r.bandeiraCartao[0], '#');
  // After the # marker the code takes two bytes, the low one first: 300 is 0x2C and then 0x01.
  EXPECT_EQ(r.bandeiraCartao[1] | (r.bandeiraCartao[2] << 8), 300);
  uint8_t outro[3] = {0, 0, 0};
  EXPECT_EQ(ObtemBandeiraCartao(BANDEIRA_CREDITO, "5111111111111111", outro), 0);
  // A card with no matching prefix leaves the output untouched.
  EXPECT_EQ(outro[0], 0);
  // The switch and the table belong to the whole process, so they are put back for the tests that
  // follow.
  DefineBandeiraHabilitada(0);
  DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
}

// The brand switch is the one start-up found: a purchase does not read bandeiras.ini again, so
// turning the file's switch on or off later changes nothing until the module starts again.
TEST(ObtemBandeiraCartao, FollowsTheSwitchFoundAtStartUp) {
  basico_test::ScratchRoot root;
  basico_test::MakeDir(root / "config");
  ASSERT_TRUE(basico_test::WriteBytes(root / "config/bandeiras.ini",
                                      "[Geral]\nHabilitaBandeira=1\n[Credito]\n4111=00300\n"));
  ASSERT_GT(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 0);
  struct Caso {
    int chaveNaPartida;
    const char *arquivoDepois;
    int resultado;
  } casos[] = {
      {0, "[Geral]\nHabilitaBandeira=1\n[Credito]\n4111=00300\n", 0},
      {1, "[Geral]\nHabilitaBandeira=0\n[Credito]\n4111=00300\n", 1},
  };
  for (const Caso &c : casos) {
    // The switch is set first and the file then rewritten with the opposite value, so a lookup
    // that read the file again would give the other result in both cases.
    DefineBandeiraHabilitada(c.chaveNaPartida);
    ASSERT_TRUE(basico_test::WriteBytes(root / "config/bandeiras.ini", c.arquivoDepois));
    uint8_t saida[3] = {0, 0, 0};
    EXPECT_EQ(ObtemBandeiraCartao(BANDEIRA_CREDITO, "4111111111111111", saida), c.resultado)
        << c.chaveNaPartida;
    EXPECT_EQ(saida[0], c.resultado == 1 ? '#' : 0) << c.chaveNaPartida;
  }
  DefineBandeiraHabilitada(0);
  DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
}

// The search looks at exactly the bytes of the range: past NULs inside it, never beyond it.
TEST(ContemTexto, Cases) {
  // The NUL in the middle would stop a search made for strings. The range is 17 bytes without the
  // literal's own terminator, so sizeof less 2 leaves out the final Z.
  static const char kFaixa[] = "ABC\0DPCHIP:01;XYZ";
  struct Caso {
    const char *inicio;
    size_t tamanho;
    const char *texto;
    int resultado;
  } casos[] = {
      {kFaixa, sizeof kFaixa - 1, "DPCHIP:", 1},  // after a NUL inside the range
      {kFaixa, sizeof kFaixa - 1, "XYZ", 1},      // at the very end
      {kFaixa, sizeof kFaixa - 1, "ABC", 1},      // at the very start
      {kFaixa, sizeof kFaixa - 2, "XYZ", 0},      // its last byte outside the range
      {kFaixa, 3, "DPCHIP:", 0},
      {kFaixa, sizeof kFaixa - 1, "KSNKC:", 0},
      {kFaixa, sizeof kFaixa - 1, "", 0},  // nothing to look for
      {kFaixa, 0, "A", 0},
      {nullptr, 5, "A", 0},
      {kFaixa, 3, nullptr, 0},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(ContemTexto(c.inicio, c.tamanho, c.texto), c.resultado)
        << (c.texto != nullptr ? c.texto : "(null)") << " in " << c.tamanho << " bytes";
}

TEST(ValorDigito, Cases) {
  struct Caso {
    char c;
    int valor;
  } casos[] = {
      {'0', 0}, {'5', 5}, {'9', 9}, {'/', 255}, {':', 255}, {'A', 255}, {' ', 255},
      {'\0', 255}, {'\x7F', 255}, {'\x80', -1}, {'\xB9', -1}, {'\xFF', -1},
  };
  for (const Caso &c : casos)
    EXPECT_EQ(ValorDigito(c.c), c.valor) << static_cast<int>(static_cast<unsigned char>(c.c));
}

}  // namespace
