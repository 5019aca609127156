// The log records' byte layout: record filter, empty packed track, text fields and words; the
// parameter records built from either layout's table slots.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "layout_redecard.h"
#include "registros_redecard.h"
#include "registros_tabela_redecard.h"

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

// ---- Parameter records from either layout's table slots --------------------------------------------

namespace {

// R02 and R21 of an issuer whose AID entry (index 03) has an ICC entry (index 04) of 36
// characters, built from the slots as the layout keeps them.
std::pair<std::string, std::string> RegistrosParametros(const LayoutRedecard *layout) {
  const std::string aidValor = "03" + std::string(58, 'A') + "0012" + std::string(110, 'A') + "0039F2" + "0025F";
  const std::string iccValor = "04" + std::string(26, 'x') + "AB" + "CD" + "1234";
  std::vector<char> aid(layout->tamAid, '\0'), icc(layout->tamIcc, '\0');
  if (layout->expandeAid) ExpandeRegistroAid(aidValor.c_str(), aid.data());
  else PosicionaRegistroAid(aidValor.c_str(), aid.data());
  if (layout->preencheIcc) CompletaZeros137(iccValor.c_str(), icc.data());
  else memcpy(icc.data(), iccValor.data(), iccValor.size());
  std::string terminal(TAM_REG_TERMINAL - 1, '0');
  std::string acquirer(layout->tamAcquirer - 1, 'a');
  EmpresaRedecard e{};
  e.tabelas.terminal = terminal.data();
  e.tabelas.acquirers = {acquirer.data(), 1, layout->tamAcquirer};
  e.tabelas.aids = {aid.data(), 1, layout->tamAid};
  e.tabelas.iccs = {icc.data(), 1, layout->tamIcc};
  RegIssuer issuer{};
  memset(issuer.texto, '0', TAM_REG_ISSUER - 1);
  memcpy(issuer.texto + ISSUER_INDICE_AID, "03", 2);
  uint8_t saida[512];
  const uint32_t n02 = MontaCampoR02(saida, "00000000", "000000", &issuer, &e);
  std::string r02(reinterpret_cast<char *>(saida), n02);
  const uint32_t n21 = MontaCampoR21(saida, &issuer, &e, 1);
  return {r02, std::string(reinterpret_cast<char *>(saida), n21)};
}

TEST(RegistrosTabelaLayouts, IccCurtoComoLidoDaOMesmoRegistroQueOPreenchido) {
  const auto l0601 = RegistrosParametros(&LAYOUT_L0601);
  const auto l0503 = RegistrosParametros(&LAYOUT_L0503);
  ASSERT_EQ(l0601.first.size(), 137u + 11u);
  // The ICC entry fills 5-111 of the block, '0' past its 36 characters, never a NUL.
  EXPECT_EQ(l0601.first.substr(4 + 5, 107), "04" + std::string(26, 'x') + "ABCD1234" + std::string(71, '0'));
  EXPECT_EQ(l0601.first.substr(4 + 133), "0039F2" "0025F");
  EXPECT_EQ(l0503.first, l0601.first);
  // R21: the ICC entry's 28-29, its 32-35 in hexadecimal, its 30-31; the AID's two lists.
  ASSERT_EQ(l0601.second.size(), 78u + 5u);
  EXPECT_EQ(l0601.second.substr(4 + 3 + 50, 12), "AB" "08E20100" "CD");
  EXPECT_EQ(l0503.second, l0601.second);
}

}  // namespace
