// The log records' byte layout: record filter, empty packed track, text fields and words.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "registros_redecard.h"

using namespace redecard;

TEST(RegistrosRedecard, OFiltroDaComplementoSegueRedeECodigo) {
  struct Caso {
    uint8_t rede, codigo;
    int esperado;
  } casos[] = {
      {5, 1, 0}, {5, 12, 0}, {5, 8, 1}, {5, 22, 1}, {5, 0, 1}, {4, 22, 0}, {6, 12, 0},
  };
  for (const Caso &c : casos) {
    RegLogRedecard r{};
    r.bytes[RLR_REDE] = c.rede;
    r.bytes[RLR_CODIGO_TRN] = c.codigo;
    EXPECT_EQ(RegistroTemComplemento(&r), c.esperado) << int(c.rede) << "/" << int(c.codigo);
  }
}

TEST(RegistrosRedecard, TrilhaVaziaApagaATrilhaTextoInteira) {
  ComplementoLogRedecard c{};
  const std::string trilha = ";4111111111111111=30121010000012345678?";
  memcpy(c.bytes + CLR_MARCA_TRILHA, trilha.data(), trilha.size());
  GravaTrilhaVaziaComplemento(&c);
  EXPECT_EQ(c.bytes[CLR_MARCA_TRILHA], 0xFF);
  for (size_t i = 0; i < CLR_TRILHA_COMPACTADA_TAM; ++i)
    EXPECT_EQ(c.bytes[CLR_TRILHA_COMPACTADA + i], 0xFF) << i;
  // What the text track ran over past the packed slot is cleared.
  for (size_t i = CLR_TRILHA_COMPACTADA + CLR_TRILHA_COMPACTADA_TAM; i < CLR_MARCA_TRILHA + CLR_TRILHA_TEXTO_TAM; ++i)
    EXPECT_EQ(c.bytes[i], 0) << i;
}

TEST(RegistrosRedecard, TrilhaVaziaNaoTocaDadosJaCompactados) {
  ComplementoLogRedecard c{};
  c.bytes[CLR_MARCA_TRILHA] = MARCA_TRILHA_COMPACTADA;
  c.bytes[CLR_CARTAO_COMPACTADO] = 0x41;
  c.bytes[CLR_SEM_CONTATO] = '1';
  GravaTrilhaVaziaComplemento(&c);
  EXPECT_EQ(c.bytes[CLR_CARTAO_COMPACTADO], 0x41);
  EXPECT_EQ(c.bytes[CLR_SEM_CONTATO], '1');
}

TEST(RegistrosRedecard, CamposTextoEPalavrasLittleEndian) {
  RegLogRedecard r;
  memset(&r, 'x', sizeof r);
  // A text longer than the field is cut at its width; the byte after it is not touched.
  GravaCampoRegLog(&r, RLR_TERMINAL, RLR_TERMINAL_TAM, "TERMINAL0001");
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_TERMINAL), RLR_TERMINAL_TAM + 1), "TERMINALx");
  GravaCampoRegLog(&r, RLR_NSU_HOST, RLR_NSU_HOST_TAM, "12");
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_NSU_HOST), RLR_NSU_HOST_TAM), std::string("12") + std::string(8, '\0'));
  EXPECT_EQ(TamanhoCampoRegLog(&r, RLR_PDV, RLR_PDV_TAM), RLR_PDV_TAM);  // 'x' bytes, no NUL
  DefineVersaoRegLog(&r, 0x0205);
  EXPECT_EQ(r.bytes[RLR_VERSAO], 0x05);
  EXPECT_EQ(r.bytes[RLR_VERSAO + 1], 0x02);
  EXPECT_EQ(VersaoRegLog(&r), 0x0205);

  ComplementoLogRedecard c{};
  DefinePosicaoTicketComplemento(&c, 0x01020304);
  EXPECT_EQ(c.bytes[CLR_POSICAO_TICKET], 0x04);
  EXPECT_EQ(PosicaoTicketComplemento(&c), 0x01020304u);
  DefineRegistroEmvComplemento(&c, 7);
  EXPECT_EQ(RegistroEmvComplemento(&c), 7u);
}
