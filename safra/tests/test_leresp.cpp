// The first steps of an answer: its row by MTI, its bitmaps and every field located by the
// layout, refusing cleanly whatever does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isoteste.h"
#include "leresp.h"
#include "montamsg.h"

using namespace safra;

namespace {

std::string Resposta() {
  isoteste::Mensagem m{"1210",
                       {{3, "003000"}, {4, "000000001500"}, {11, "000123"}, {12, "261213102030"},
                        {22, "51010121334C101"}, {37, "000000654321"}, {38, "A1B2C3"},
                        {39, "000"}, {42, "000000012345678"},
                        {53, "FFFF9876543210E00001"},  // a byte-counted field: 10 bytes
                        {55, "FF21039F3601"}, {124, "APROVADA"}}};
  std::string texto, erro;
  EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoSafra(), m, &texto, &erro)) << erro;
  return texto;
}

TEST(LeResp, EveryFieldIsLocatedThroughItsRow) {
  const std::string r = Resposta();
  ASSERT_NE(r.find("10FFFF9876543210E00001"), std::string::npos);
  IsoLeitura l;
  const IsoLinhaLeitura *linha = LeMsgHostSafra(r.data(), static_cast<uint32_t>(r.size()), &l);
  ASSERT_NE(linha, nullptr);
  EXPECT_STREQ(linha->mti, "1210");
  isoteste::Mensagem esperado;
  std::string erro;
  ASSERT_TRUE(isoteste::Decodifica(isoteste::FormatoSafra(), r, &esperado, &erro)) << erro;
  for (const auto &[bit, valor] : esperado.campos)
    EXPECT_EQ(std::string(l.campos[bit].dados, l.campos[bit].tamanho), valor) << bit;
}

TEST(LeResp, EveryCutOfAnAnswerFailsCleanly) {
  const std::string r = Resposta();
  for (size_t n = 0; n < r.size(); ++n) {
    std::vector<char> copia(r.begin(), r.begin() + n);  // exact size: ASan sees any overread
    IsoLeitura l;
    EXPECT_EQ(LeMsgHostSafra(copia.data(), static_cast<uint32_t>(n), &l), nullptr) << n;
  }
}

TEST(LeResp, RefusedAnswers) {
  struct Caso {
    const char *nome;
    std::string mensagem;
    const char *texto;
  };
  const std::string ok = Resposta();
  const Caso casos[] = {
      {"MTI without a row", "1211" + ok.substr(4), nullptr},
      {"bit 2 above its maximum", "1210" "4000000000000000" "20" + std::string(20, '4'),
       "CAMPO INDEFINIDO"},
      {"length prefix not all digits", "1210" "4000000000000000" "1:" + std::string(10, '4'),
       "CAMPO INDEFINIDO"},
      {"field past the end", "1210" "4000000000000000" "194111", "TAMANHO ERRADO"},
  };
  for (const Caso &c : casos) {
    IsoLeitura l;
    EXPECT_EQ(LeMsgHostSafra(c.mensagem.data(), static_cast<uint32_t>(c.mensagem.size()), &l),
              nullptr)
        << c.nome;
    if (c.texto != nullptr) {
      EXPECT_STREQ(l.textoErro, c.texto) << c.nome;
    }
  }
}

}  // namespace

namespace {

// The typed writer over Safra's own formats: each class in each framing the layout gives it.
TEST(CampoTipadoSafra, EachClassByEachKind) {
  struct Caso {
    unsigned bit;
    std::string valor;
    int status;
    std::string escrito;
  };
  const Caso casos[] = {
      {3, "12", 0, "000012"},                    // n fixed
      {3, "1A", 5, ""},
      {2, std::string(20, '4'), 6, ""},          // n LL above 19
      {7, "1213", 0, "0000001213"},              // n of a date kind, as fixed
      {22, "AB", 0, "AB             "},          // an fixed
      {22, "A.B", 5, ""},
      {55, "9F2701", 0, "0039F2701"},            // an LLL counting bytes
      {41, "T#1", 0, "T#1     "},                // ans fixed
      {45, std::string(77, 'B'), 6, ""},         // ans LL above 76
      {48, std::string("\xF0\x00", 2), 0, std::string("002\xF0\x00", 5)},  // ans LLL
      {64, "\x01\x02", 0, "0000000000000102"},   // b fixed
      {53, std::string(12, '\x11'), 0, "12" + std::string(24, '1')},  // b LL counting bytes
      {53, std::string(13, '\x11'), 6, ""},
      {35, ";41=25?", 0, "0541=25"},             // z LL
      {36, std::string(105, '4'), 6, ""},        // z LLL above 104
  };
  for (const Caso &c : casos) {
    char saida[512];
    IsoMontagem m;
    IsoIniciaMontagem(&m, LayoutSafra(), saida, sizeof saida);
    EXPECT_EQ(MontaCampoTipado(&m, c.valor.data(), static_cast<uint32_t>(c.valor.size()),
                               static_cast<uint8_t>(c.bit - 1)),
              c.status)
        << c.bit;
    if (c.status == 0) {
      EXPECT_EQ(std::string(saida, m.tamanho), c.escrito) << c.bit;
    }
  }
  char saida[8];
  IsoMontagem m;
  IsoIniciaMontagem(&m, LayoutSafra(), saida, sizeof saida);
  EXPECT_EQ(MontaCampoTipado(&m, "1", 1, 200), 3);  // no such bit
  EXPECT_STREQ(m.textoErro, "CAMPO INDEFINIDO");
}

}  // namespace
