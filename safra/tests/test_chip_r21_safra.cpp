// The company's AID entries as the chip answers use them: the entry of an AID, the
// chip-reading item of the card-capture answer and the chip receipt's application name.
#include "chip_r21_safra.h"

#include <gtest/gtest.h>

#include "safra_modulo_teste.h"
#include "tabelas_safra.h"

using namespace safra;

using namespace safra_modulo_teste;

namespace {

const std::string kVisa = "A0000000031010", kMaster = "A0000000041010";

struct Empresa {
  RegEmpresa e{};
  Empresa(const std::vector<std::string> &aids, const std::vector<std::string> &tags) {
    e.aids = Tabela(SAFRA_TAM_AID, aids);
    e.tagsObr = Tabela(SAFRA_TAM_TAGS, tags);
  }
  ~Empresa() { LiberaTabelasEmpresa(&e); }
};

TEST(ChipR21, AidEntryByTheStoredLength) {
  Empresa emp({RegistroAid("A000000003", "AAAAAAAA"), RegistroAid(kMaster, "BBBBBBBB")}, {});
  struct Caso {
    std::string aid;
    int entrada;  // -1 none
  } casos[] = {{kVisa, 0}, {"a000000003", 0}, {kMaster, 1}, {"A0000000", -1}, {"", -1}, {"B000000003", -1}};
  for (const Caso &c : casos) {
    const char *r = BuscaAidEmpresa(&emp.e, c.aid.c_str());
    if (c.entrada < 0) {
      EXPECT_EQ(r, nullptr) << c.aid;
    } else {
      EXPECT_EQ(r, RegistroTabelaSafra(&emp.e.aids, static_cast<uint16_t>(c.entrada))) << c.aid;
    }
  }
  EXPECT_EQ(BuscaAidEmpresa(nullptr, kVisa.c_str()), nullptr);
}

TEST(ChipR21, ReadingItemCarriesTheAidParametersTagsAndMissingTags) {
  const std::string bloco = "0013" "20" + std::string(32, '0') + "1";
  struct Caso {
    std::vector<std::string> tags;
    std::string aid;
    std::string esperado;
  } casos[] = {
      // Tags 9F02, 5F34 and 84 present: the other five are missing.
      {{RegistroTags(kVisa, "9F025F3484"), RegistroTags(kMaster, "4F")},
       kVisa,
       "R21000" + bloco + "Y1Z1Y3Z3" + std::string(12, '0') + "000" + "010" "9F025F3484" "016" "4F5F209F12509F11"},
      // Every one of the seven: nothing missing.
      {{RegistroTags(kVisa, "5F344F5F209F12509F1184")},
       kVisa,
       "R21000" + bloco + "Y1Z1Y3Z3" + std::string(12, '0') + "000" + "022" "5F344F5F209F12509F1184" "000"},
      // No AID entry and no tag record: eight "0" and every tag missing.
      {{},
       "A0000000991010",
       "R21000" + bloco + std::string(8, '0') + std::string(12, '0') + "000" + "000" "022" "5F344F5F209F12509F1184"},
      // A record whose count promises more than it holds gives what it holds.
      {{RegistroTags(kVisa, "9F02").substr(0, 34) + "200" "9F02"},
       kVisa,
       "R21000" + bloco + "Y1Z1Y3Z3" + std::string(12, '0') + "000" + "004" "9F02" "022" "5F344F5F209F12509F1184"},
  };
  for (const Caso &c : casos) {
    Empresa emp({RegistroAid(kVisa)}, c.tags);
    char saida[SAFRA_TAM_CAMPO_CHIP_R21];
    const size_t n = MontaCampoChipR21(saida, &emp.e, c.aid.c_str());
    EXPECT_EQ(std::string(saida, n), c.esperado) << c.aid;
  }
  // The longest tag record still fits the item.
  Empresa grande({RegistroAid(kVisa)}, {RegistroTags(kVisa, std::string(498, 'A'))});
  char saida[SAFRA_TAM_CAMPO_CHIP_R21];
  EXPECT_EQ(MontaCampoChipR21(saida, &grande.e, kVisa.c_str()), 6u + 59 + 3 + 3 + 498 + 3 + 22);
}

TEST(ChipR21, ApplicationNameOfTheReceipt) {
  // Code-table flags: tables 1 to 8 0x05 (tables 1 and 3), 9 and up 0x81 (9 and 16 and up).
  Empresa emp({RegistroAid(kVisa, "Y1Z1Y3Z3", "0581"), RegistroAid(kMaster)}, {});
  struct Caso {
    std::string aid, indice, preferido;
    const char *esperado;
  } casos[] = {
      {kVisa, "01", "PREFERIDO", "PREFERIDO"}, {kVisa, "03", "PREFERIDO", "PREFERIDO"},
      {kVisa, "02", "PREFERIDO", "ROTULO"},    {kVisa, "09", "PREFERIDO", "PREFERIDO"},
      {kVisa, "10", "PREFERIDO", "ROTULO"},    {kVisa, "17", "PREFERIDO", "PREFERIDO"},
      {kVisa, "", "PREFERIDO", "ROTULO"},      {kVisa, "01", "", "ROTULO"},
      {kMaster, "01", "PREFERIDO", "ROTULO"},  // blanks where the flags would be
      {"A0000000991010", "01", "PREFERIDO", ""}, {"", "01", "PREFERIDO", ""},
  };
  for (const Caso &c : casos) {
    char nome[28] = "x";
    NomeAplicacaoChip(&emp.e, c.aid.c_str(), c.indice.c_str(), c.preferido.c_str(), "ROTULO", nome, sizeof nome);
    EXPECT_STREQ(nome, c.esperado) << c.aid << " " << c.indice;
  }
}

}  // namespace
