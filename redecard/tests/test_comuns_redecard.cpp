// Routines the builders share: expiry, masking, service code, the clear-card rule, track
// capture, card number of track 1, EMV tag values, the UTC stamp and card comparisons.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "comuns_redecard.h"
#include "layout_redecard.h"
#include "morvo_test_time.h"

using namespace redecard;

namespace {

// Every position starts as '0', so a test switches on just the issuer flags it is about:
// Issuer({{29, '1'}, {36, '1'}}) leaves the other 72 positions off. The index is not checked, so a
// position must stay below 74.
std::string Issuer(std::initializer_list<std::pair<size_t, char>> posicoes) {
  std::string r(74, '0');
  for (const auto &p : posicoes) r[p.first] = p.second;
  return r;
}

// The variable that switches off the expiry check is cleared before and after each test, so
// neither the caller's environment nor the Expiry test can change another test's result. The clock
// stands in March 2026, which makes "2603" the current month in the cases below.
class ComunsRedecard : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL"); }
  void TearDown() override { unsetenv("NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL"); }
  // 10 March 2026, noon local time.
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2026, 3, 10, 12)};
};

// A card is good through the whole of its expiry month: in March 2026 "2603" passes and "2602"
// does not. "3001" passes although its month is smaller, because the year decides first. A short
// or non-numeric date gives 0.
TEST_F(ComunsRedecard, Expiry) {
  const struct {
    const char *yymm;
    int valido;
  } casos[] = {{"2603", 1}, {"2602", 0}, {"2612", 1}, {"2512", 0}, {"3001", 1}, {"26", 0}, {"26a3", 0}};
  for (const auto &c : casos) EXPECT_EQ(ValidaDataVencimento(c.yymm), c.valido) << c.yymm;
  // With the variable set, even a date six years past is accepted. TearDown removes it again.
  setenv("NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL", "ativo", 1);
  EXPECT_EQ(ValidaDataVencimento("2001"), 1);
}

TEST_F(ComunsRedecard, Masking) {
  const struct {
    const char *cartao, *issuer, *mascarado;
  } casos[] = {
      {"4111111111111111", "01", "411111******1111"},
      {"1234567890", "01", "1234567890"},
      {"12345678901", "01", "123456*8901"},
      {"6062821234567890000", "19", "606282******7890000"},
      {"6062821234567890000", "18", "606282*********0000"},
      {"6062821234567890001", "19", "606282*********0001"},
  };
  // The first six and last four digits stay, so ten digits have nothing to hide and eleven get one
  // asterisk. Issuer "19" with a number ending in 0000 keeps seven digits at the end: 6 shown, 6
  // hidden, 7 shown. Either a different issuer or a final 0001 brings back the ordinary mask.
  for (const auto &c : casos) {
    // The number is masked in place, so it needs a writable copy; 24 bytes hold the longest case,
    // 19 digits and the terminator.
    char cartao[24];
    strcpy(cartao, c.cartao);
    MascaraNumeroCartao(cartao, c.issuer);
    EXPECT_STREQ(cartao, c.mascarado);
  }
}

TEST_F(ComunsRedecard, ServiceCodeAndPin) {
  const struct {
    const char *pdv, *cartao;
    char flag;
    const char *servico;
  } casos[] = {
      {"201", "4111111111111111=2512101", '0', "201"},
      {nullptr, "4111111111111111=2512601123", '0', "601"},
      {"", "4111111111111111=2512601123", '1', "101"},  // at most 9 after the YYMM
      {nullptr, "4111111111111111=25126011234567", '1', "601"},
      {nullptr, "4111111111111111", '0', ""},
      {nullptr, "4111111111111111=25", '0', ""},
  };
  // The PDV's own code wins over the track's: the first case returns 201 although the track
  // carries 101. A null or empty one falls back to the three digits after the YYMM. Flag '1' turns
  // 601 into 101 when six digits follow the date, but not when ten do.
  for (const auto &c : casos) {
    // The buffer starts non-empty so that the cases expecting "" prove that it is cleared when the
    // track holds no service code.
    char servico[4] = "x";
    ObtemCodigoServico(c.pdv, c.cartao, c.flag, servico);
    EXPECT_STREQ(servico, c.servico) << c.cartao;
  }
  // The PIN is demanded only when positions 29 and 36 are both on and the code asks for it: 206
  // does, 201 does not, and 206 with position 36 off does not either.
  EXPECT_EQ(ServicoExigeSenha(Issuer({{29, '1'}, {36, '1'}}).c_str(), "206"), 1);
  EXPECT_EQ(ServicoExigeSenha(Issuer({{29, '1'}, {36, '1'}}).c_str(), "201"), 0);
  EXPECT_EQ(ServicoExigeSenha(Issuer({{29, '1'}}).c_str(), "206"), 0);
}

TEST_F(ComunsRedecard, ClearCardRule) {
  // l0503: the answer of the layout without card bill payments (codes 71 and 72).
  const struct {
    int codigo;
    const char *modo, *cartao, *origem;
    int claro, l0503;
  } casos[] = {
      {17, "", "", "", 1, 1},        {62, "", "", "", 1, 1},
      {25, "", "4111111111111111", "", 1, 1},
      {25, "", "4111111111111111=2512", "", 0, 0},
      {170, "", "4111111111111111", "", 1, 1},
      {27, "", "", "011", 1, 1},     {27, "", "", "021", 0, 0},
      {71, "791", "", "", 1, 0},     {71, "011", "4111111111111111", "", 1, 0},
      {71, "051", "", "", 0, 0},
      {10, "011", "", "011", 0, 0},
  };
  // Code 25 depends on the card text: a bare number gives 1, and one followed by '=' and a date
  // gives 0. Code 27 depends on the origin's entry mode instead, 011 against 021.
  for (const auto &c : casos) {
    EXPECT_EQ(EnviaCartaoDigitado(&LAYOUT_L0601, c.codigo, c.modo, c.cartao, c.origem), c.claro) << c.codigo;
    EXPECT_EQ(EnviaCartaoDigitado(&LAYOUT_L0503, c.codigo, c.modo, c.cartao, c.origem), c.l0503) << c.codigo;
  }
}

TEST_F(ComunsRedecard, ClearCardRuleOfAReversal) {
  const struct {
    int desfeito;
    const char *modo;
    int claro, l0503;
  } casos[] = {
      {17, "021", 1, 1}, {50, "", 1, 1},     {62, "051", 1, 1},
      {25, "011", 1, 1}, {25, "021", 0, 0},  {160, "011", 1, 1}, {175, "791", 0, 0},
      {71, "011", 1, 0}, {72, "011", 1, 0},  {72, "021", 0, 0},
      {48, "011", 0, 0}, {27, "011", 0, 0},
  };
  // A reversal is judged by the code and entry mode of the transaction being undone, with no card
  // text to look at. Code 25 therefore turns on the mode, 011 against 021, while 48 and 27 give 0
  // even with 011.
  for (const auto &c : casos) {
    EXPECT_EQ(EnviaCartaoDigitadoDesfazimento(&LAYOUT_L0601, c.desfeito, c.modo), c.claro) << c.desfeito;
    EXPECT_EQ(EnviaCartaoDigitadoDesfazimento(&LAYOUT_L0503, c.desfeito, c.modo), c.l0503) << c.desfeito;
  }
}

TEST_F(ComunsRedecard, TrackCaptureAndTrackOneCard) {
  auto d = std::make_unique<DadosTrnPdv>();
  memset(d.get(), 0, sizeof(DadosTrnPdv));
  // The steps build on one another in the same zeroed record. With the capture positions off the
  // answer is 38, before the tracks matter.
  EXPECT_EQ(VerificaTrilhasCapturadas(Issuer({}).c_str(), d.get()), 38);
  const std::string captura = Issuer({{25, '1'}, {26, '1'}});
  EXPECT_EQ(VerificaTrilhasCapturadas(captura.c_str(), d.get()), 37);  // no track at all
  strcpy(d->cartao, "4111111111111111=2512");
  EXPECT_EQ(VerificaTrilhasCapturadas(captura.c_str(), d.get()), 0);
  // From here track 1 is required as well, so the card data that was enough a moment ago gives 37
  // until trilha1 is filled.
  d->flagTrilha1 = 1;
  EXPECT_EQ(VerificaTrilhasCapturadas(captura.c_str(), d.get()), 37);
  strcpy(d->trilha1, "B4111111111111111^A/B^2512");
  EXPECT_EQ(VerificaTrilhasCapturadas(captura.c_str(), d.get()), 0);

  const struct {
    const char *trilha1;
    char validaVencimento;  // I[34]
    int resultado;
  } casos[] = {
      {"B4111111111111111^A/B^2612101", '1', 0},
      {"B4111111111111111^A/B^2602101", '1', 16},
      {"B4111111111111111^A/B^2613101", '1', 35},
      {"B4111111111111111^A/B", '1', 37},
      {"B4111111111111111^A/B", '0', 0},  // issuer does not check expiry
  };
  // The date follows the second '^': 2612 passes, 2602 has expired (16), month 13 is invalid (35)
  // and a missing date gives 37, unless the issuer's position 34 is off.
  for (const auto &c : casos) {
    char cartao[20];
    RegLogRedecard reg;
    memset(&reg, 0, sizeof reg);
    EXPECT_EQ(ExtraiCartaoTrilha1(c.trilha1, Issuer({{34, c.validaVencimento}}).c_str(), cartao, &reg),
              c.resultado)
        << c.trilha1;
    // The card number and its masked copy in the log record are filled in even when the date is
    // refused.
    EXPECT_STREQ(cartao, "4111111111111111");
    EXPECT_STREQ(CampoRegLog(&reg, RLR_CARTAO), "411111******1111");
  }
}

TEST_F(ComunsRedecard, EmvTagValueAndUtcStamp) {
  char valor[32];
  // The walk steps over 9F27 with its one-byte value 80 and reaches 9F37, length 04. The result
  // counts hex digits, 8, not the 4 bytes they stand for.
  EXPECT_EQ(ExtraiTagEmvHex("9F2701809F37041234567895", 0x9F37, valor, sizeof valor), 8u);
  EXPECT_STREQ(valor, "12345678");
  EXPECT_EQ(ExtraiTagEmvHex("9F270180", 0x9F37, valor, sizeof valor), 0u);
  // These 803 characters open with the wanted tag and enough digits for its value, so the 0 comes
  // from refusing the text as a whole, not from a missing tag.
  const std::string longo = "9F37041234567" + std::string(790, '0');
  EXPECT_EQ(ExtraiTagEmvHex(longo.c_str(), 0x9F37, valor, sizeof valor), 0u);
  relogio_.Set(1773144245);  // 2026-03-10 12:04:05 UTC
  // Ten digits in the order MMDDhhmmss, and the terminator.
  char gmt[11];
  ObtemDataHoraGmt(gmt);
  EXPECT_STREQ(gmt, "0310120405");
}

TEST_F(ComunsRedecard, CardComparisonsAndFields) {
  // l0503: the layout whose enciphered-card flag '6' makes no two numbers equal.
  const struct {
    const char *texto;
    char indicador;
    int igual, l0503;
  } comparacoes[] = {
      {"4111111111111111", '0', 1, 1},
      {"4111112111111112", '0', 0, 0},
      {"411111111111111", '0', 0, 0},
      {"ABC", '6', 1, 0},
      {"4111111111111111", '6', 1, 1},
      {"4111112111111112", '6', 1, 0},
  };
  // Against a masked number only the visible digits and the length can differ: a last digit of 2
  // fails, and so does a 15-digit number whose visible digits match. Under indicator '6' the first
  // layout answers 1 even for "ABC".
  for (const auto &c : comparacoes) {
    EXPECT_EQ(ComparaNumeroCartao(&LAYOUT_L0601, c.texto, "411111******1111", c.indicador), c.igual) << c.texto;
    EXPECT_EQ(ComparaNumeroCartao(&LAYOUT_L0503, c.texto, "411111******1111", c.indicador), c.l0503) << c.texto;
  }
  // Entries are packed six digits each with no separator, so the count of 2 is what bounds the
  // search. A card shorter than six digits matches nothing.
  char bins[] = "123456654321";
  TabelaRedecard tabela{bins, 2, TAM_BIN_ESPECIAL};
  EXPECT_EQ(VerificaBinEspecial("6543210000", &tabela), 1);
  EXPECT_EQ(VerificaBinEspecial("6543200000", &tabela), 0);
  EXPECT_EQ(VerificaBinEspecial("65432", &tabela), 0);
  char digitos[8];
  // The text holds eight digits, but the buffer has room for seven and the terminator, so the 8 is
  // dropped.
  ExtraiDigitos("a1-2.3b45678", digitos, sizeof digitos);
  EXPECT_STREQ(digitos, "1234567");
  char campo[8];
  // The literal is split because "\x04ABC" would be read as one long hex escape. The field is the
  // text between the two 0x04 bytes, and the limit of 7 leaves the eighth byte of the buffer for
  // the terminator.
  EXPECT_EQ(ExtraiCampoPdv("\x04" "ABC\x04" "DEF", campo, 7), 3u);
  EXPECT_STREQ(campo, "ABC");
  EXPECT_EQ(ExtraiCampoPdv("ABCDEFGH", campo, 7), 0u);
  EXPECT_EQ(ExtraiCampoPdv("\x04", campo, 7), 0u);
}

}  // namespace
