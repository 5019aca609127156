// Tests of the company's EMV parameter file: records written by hand from the record layouts,
// the unchanged file kept, and the day's version numbering kept in geral.emv.
#include "emv_stone.h"

#include <gtest/gtest.h>

#include <string>

#include "empresa_teste.h"
#include "morvo_test_time.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;

void Poe(std::string &linha, size_t coluna, const std::string &valor) {
  // Replaces as many characters as the value has, so the line keeps its width as long as the value
  // fits before the end.
  linha.replace(coluna, valor.size(), valor);
}

std::string LinhaAid(const std::string &nome) {
  // Columns not set below stay blank, as in a fixed-width line with fields left empty.
  std::string l(303, ' ');
  const struct {
    size_t coluna;
    const char *valor;
  } campos[] = {
      {0, "07"}, {2, "A0000000031010"}, {34, "03"}, {36, "01"}, {38, "01"}, {40, "01"},
      {58, "00008C"}, {64, "076"}, {67, "986"}, {70, "2"}, {71, "123456789012"}, {86, "5999"},
      {90, "TERM0001"}, {98, "E0F8C8"}, {104, "6000F0A001"}, {114, "22"}, {116, "DC4000A800"},
      {126, "0010000000"}, {136, "DC4004F800"}, {146, "00000000"}, {154, "R"}, {155, "1"},
      {156, "1"}, {157, "100000"}, {165, "0"}, {173, "5000"}, {181, "0002"}, {185, "9F3704"},
      {225, "9F0206"},
  };
  for (const auto &c : campos) Poe(l, c.coluna, c.valor);
  // The name has the 16 columns from 42 to 57; a longer one would run over the field at column 58.
  Poe(l, 42, nome);
  return l;
}

std::string LinhaChave() {
  std::string l(572, ' ');
  Poe(l, 0, "03");
  Poe(l, 2, "92");
  Poe(l, 4, "01");
  Poe(l, 6, "1");
  Poe(l, 7, "429C954A3859CEF91295F663C963E582ED6EB253");
  Poe(l, 55, "1");
  Poe(l, 56, "03");
  Poe(l, 62, "176");
  // The value at column 65 fills 8 of the 496 columns up to 561; the rest stay blank and are
  // expected as 488 spaces in the record.
  Poe(l, 65, "996AF56F");
  Poe(l, 561, "A000000003");
  Poe(l, 571, "1");
  return l;
}

// Opens with its own length, 284. Fields are refitted, not just copied: the 14 digits of the AID
// get 18 zeros on the right, the name is moved right to 16 characters, 100000 becomes 00100000,
// and the two lists at columns 185 and 225 come out in the opposite order, each with zeros on the
// left up to 40. The 08 is the company's index, not the 03 of the line.
const std::string kRegistroAid =
    std::string("284") + "1" + "08" + "01" + "07" + "A0000000031010" + std::string(18, '0') +
    "01" + "    VISA CREDITO" + "03" + "0000" + "0000" + "008C" + "076" + "986" + "2" +
    "123456789012000" + "5999" + "00000001" + "E0F8C8" + "6000F0A001" + "22" + "DC4000A800" +
    "0010000000" + "DC4004F800" + "00000000" + "R" + "1" + "1" + "00100000" + "00000000" +
    "00005000" + "0002" + "0" + std::string(34, '0') + "9F0206" + std::string(34, '0') +
    "9F3704" + "Y1Z1Y3Z3";

// Its length, 611, comes first here too. The 40 characters from column 7 get eight zeros on the
// right to fill 48, and the 03 from column 56 is moved right to six.
const std::string kRegistroChave =
    std::string("611") + "2" + "08" + "01" + "A000000003" + "92" + "00" + "1" + "    03" +
    "176" + "996AF56F" + std::string(488, ' ') + "1" +
    "429C954A3859CEF91295F663C963E582ED6EB253" + std::string(8, '0') + "16" +
    std::string(32, '0');

class EmvTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    memset(&e_, 0, sizeof e_);
    strcpy(e_.codigo, "00000001");
    strcpy(e_.indiceEmv, "08");
    Tabelas("VISA CREDITO");
  }
  void Tabelas(const std::string &nome) {
    // The table pointers point into these strings. A new text may move the buffer, so the pointers
    // are taken again after each assignment. The strings own the memory, so e_ is not released as
    // a copy.
    aid_ = LinhaAid(nome);
    chave_ = LinhaChave();
    e_.tabelas.linhasAid = &aid_[0];
    e_.tabelas.quantidadeAid = 1;
    e_.tabelas.linhasChaves = &chave_[0];
    e_.tabelas.quantidadeChaves = 1;
  }
  std::string Ini(const char *arquivo, const char *secao, const char *chave) {
    // Large enough for the longest record, 611 characters, and its terminator. A missing key gives
    // an empty string.
    char valor[700] = "";
    QD_InifileGetString(secao, chave, "", valor, sizeof valor,
                        Raiz(std::string("config/empresas/00000001/") + arquivo).c_str());
    return valor;
  }
  std::string Versao() { return Ini("geral.emv", "Geral", "VersaoTabela"); }

  // The version is built from this date: 07032025 followed by the day's count in two digits.
  morvo_test::FakeClock relogio_{morvo_test::LocalEpoch(2025, 3, 7, 10, 0, 0)};
  RegEmpresaStone e_;
  std::string aid_, chave_;
};

TEST_F(EmvTest, RecordsAsLaidOut) {
  // The expected texts are measured first, so a slip in writing them by hand is not taken for a
  // fault in the generator.
  ASSERT_EQ(284u, kRegistroAid.size());
  ASSERT_EQ(611u, kRegistroChave.size());
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ("1", Ini("tab_0265.emv", "Geral", "NumeroAid"));
  EXPECT_EQ("1", Ini("tab_0265.emv", "Geral", "NumeroCaKey"));
  EXPECT_EQ(kRegistroAid, Ini("tab_0265.emv", "Aid", "01"));
  EXPECT_EQ(kRegistroChave, Ini("tab_0265.emv", "CaKey", "01"));
  EXPECT_EQ("0703202501", Ini("tab_0265.emv", "Geral", "VersaoTabela"));
  EXPECT_EQ(64u, Ini("tab_0265.emv", "Hash", "0265").size());
  EXPECT_EQ(Ini("geral.emv", "Hash", "0265"), Ini("tab_0265.emv", "Hash", "0265"));
  EXPECT_FALSE(morvo_test::Exists(Raiz("config/empresas/00000001/stone.tmp")));

  // Without the company's index, the line's acquirer number.
  e_.indiceEmv[0] = '\0';
  char registro[TAM_REGISTRO_CHAVE_EMV + 1];
  MontaRegistroAidEmv(registro, &e_, 0);
  // Offset 4 is just past the three digits of length and the record type; 03 is what the line
  // holds at column 34.
  EXPECT_EQ("03", std::string(registro + 4, 2));
}

TEST_F(EmvTest, VersionsOfTheDay) {
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  const std::string arquivo = Raiz("config/empresas/00000001/tab_0265.emv");
  const std::string primeiro = morvo_test::ReadFile(arquivo);
  // geral.emv holds the version on disk, not only in the cache.
  EXPECT_NE(std::string::npos,
            morvo_test::ReadFile(Raiz("config/empresas/00000001/geral.emv")).find("0703202501"));

  // Unchanged tables leave the file byte for byte as it was and use up no version number.
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ(primeiro, morvo_test::ReadFile(arquivo));
  EXPECT_EQ("0703202501", Versao());

  Tabelas("VISA DEBITO");
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ("0703202502", Versao());
  Tabelas("VISA ELECTRON");
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ("0703202503", Versao());
  EXPECT_EQ("0703202503", Ini("tab_0265.emv", "Geral", "VersaoTabela"));

  // One day later the date part changes and the count goes back to 01.
  relogio_.Advance(24 * 3600);
  Tabelas("VISA");
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ("0803202501", Versao());

  // A version of 9 characters starts the day again.
  QD_InifileWriteString("Geral", "VersaoTabela", "080320250",
                        Raiz("config/empresas/00000001/geral.emv").c_str());
  // The tables must change here too, or the file would be kept and no version worked out. The
  // stored text starts with today's date but lacks the second digit of the count, so it is not
  // continued.
  Tabelas("VISA CREDITO");
  ASSERT_EQ(0, GeraParametrosEmv(&e_));
  EXPECT_EQ("0803202501", Versao());
}

TEST_F(EmvTest, MissingTables) {
  EXPECT_EQ(-1, GeraParametrosEmv(nullptr));
  e_.tabelas.quantidadeChaves = 0;
  EXPECT_EQ(-7, GeraParametrosEmv(&e_));
  // The keys are still missing at this point, so getting -5 and not -7 shows that the AID lines
  // are checked first.
  e_.tabelas.linhasAid = nullptr;
  EXPECT_EQ(-5, GeraParametrosEmv(&e_));
  // None of the refusals leaves a parameter file behind.
  EXPECT_FALSE(morvo_test::Exists(Raiz("config/empresas/00000001/tab_0265.emv")));
}

}  // namespace
