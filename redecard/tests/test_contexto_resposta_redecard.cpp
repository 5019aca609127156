// The answer context filled from answers parsed by the module's reader: MTI, header, bitmap,
// field locations, response code, answer terminal and merchant, network-management code, the
// time-out entry's values; a new answer resets it and keeps the module's date text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "contexto_resposta_redecard.h"
#include "layout_redecard.h"
#include "cupom_teste.h"
#include "isoteste.h"
#include "leresp_redecard.h"
#include "morvo_test_time.h"

using namespace redecard;
using cupom_teste::Bancada;

namespace {

// Each case builds a fresh bench, so nothing from one answer can leak into the next. Only bit 70
// varies: 001 and 002 have their own constants, and 003 shows the fallback for another code.
TEST(PreparaContextoResposta, FieldsOfAnAnswer) {
  const struct {
    const char *bit70;
    uint8_t gerencia;
  } casos[] = {{"001", GERENCIA_001}, {"002", GERENCIA_002}, {"003", GERENCIA_OUTRO}};
  for (const auto &c : casos) {
    Bancada b;
    b.Responde({{41, "TERM0001"}, {42, "012345678901234"}, {39, "05"}, {70, c.bit70},
                {127, "123456789"}},
               "0810");
    EXPECT_STREQ(b.r->mti, "0810");
    EXPECT_EQ(memcmp(b.r->cabecalho, "000", 3), 0);
    // Bits 70 and 127 lie above 64, so the answer needs a second 8-byte bitmap: 8 + 8 = 16.
    EXPECT_EQ(b.r->bytesBitmap, 16);
    EXPECT_STREQ(b.r->codigoResposta, "05");
    EXPECT_STREQ(b.r->terminal, "TERM0001");
    EXPECT_STREQ(b.r->estabelecimento, "012345678901234");
    EXPECT_EQ(b.r->codigoGerencia, c.gerencia);
    EXPECT_EQ(std::string(CampoResposta(b.r.get(), 127).dados, 9), "123456789");
    EXPECT_EQ(CampoResposta(b.r.get(), 128).dados, nullptr);  // no slot for bit 128
    // Bit 62 was not sent in this answer, so its pointer is null; callers must test the pointer
    // before reading.
    EXPECT_EQ(CampoResposta(b.r.get(), 62).dados, nullptr);
  }
}

TEST(PreparaContextoResposta, HeaderKeptAndDefaultsOfANewAnswer) {
  isoteste::Mensagem m;
  m.mti = "0610";
  m.campos[11] = "000001";
  m.campos[39] = "00";
  std::string texto, erro;
  ASSERT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), m, &texto, &erro)) << erro;
  // The length of 3 is explicit because the header starts with NUL bytes; without it the string
  // would be empty.
  texto = std::string("\x00\x00\x50", 3) + texto;
  IsoLeitura leitura;
  ASSERT_EQ(AnalisaMensagemIsoHost(texto.data(), static_cast<uint32_t>(texto.size()), &leitura), 1);
  Bancada b;
  EntradaTabTimeout e{};
  snprintf(e.cartaoMascarado, sizeof e.cartaoMascarado, "543210******1234");
  // These copies write no terminator; the entry was zeroed when declared.
  memcpy(e.data, "1214", 4);
  memcpy(e.hora, "103045", 6);
  memcpy(e.mti, "0600", 4);
  e.flagChip = 1;
  ASSERT_EQ(PreparaContextoResposta(b.r.get(), &leitura), 0);
  CopiaEntradaTimeoutResposta(b.r.get(), &e);
  EXPECT_EQ(std::string(b.r->cabecalho, 3), std::string("\x00\x00\x50", 3));
  EXPECT_STREQ(b.r->cartaoMascarado, "543210******1234");
  EXPECT_STREQ(b.r->mtiRequisicao, "0600");
  EXPECT_EQ(b.r->flagChip, 1);
  // Starting a new answer drops the card copied above and takes the given layout. The
  // authorisation type is reset to a space, not to NUL, while the date text survives.
  IniciaContextoResposta(b.r.get(), &redecard::LAYOUT_L0503);
  EXPECT_EQ(b.r->layout, &redecard::LAYOUT_L0503);
  EXPECT_EQ(b.r->cartaoMascarado[0], '\0');
  EXPECT_EQ(b.r->tipoAutorizacao, ' ');
  EXPECT_EQ(b.r->colunas, COLUNAS_CUPOM_PADRAO);
  EXPECT_STREQ(b.r->dataModulo, "12/14/26");
  EXPECT_EQ(PreparaContextoResposta(b.r.get(), nullptr), -1);
}

TEST(AtualizaDataModulo, TheDateTextFollowsTheDayChange) {
  // One second before the year ends, so a single step changes day, month and year together.
  morvo_test::FakeClock relogio(morvo_test::LocalEpoch(2026, 12, 31, 23, 59, 59));
  Bancada b;
  AtualizaDataModulo(b.r.get());
  EXPECT_STREQ(b.r->dataModulo, "12/31/26");
  relogio.Advance(1);
  AtualizaDataModulo(b.r.get());
  EXPECT_STREQ(b.r->dataModulo, "01/01/27");
}

}  // namespace
