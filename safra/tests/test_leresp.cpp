// The first steps of an answer: its row by MTI, its bitmaps and every field located by the
// layout, refusing cleanly whatever does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isoteste.h"
#include "leresp.h"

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
