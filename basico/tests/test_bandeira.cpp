// Tests of the card-brand tables: ranges from bandeiras.ini, lookups by BIN, brand names and the
// default-brand table of bandpadraomorvo.ini.
#include "bandeira.h"

#include <gtest/gtest.h>

#include <string>

#include "basico_test_util.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace basico_test;

namespace {

// The brand tables outlive a single test, as does the ini cache, so the fixture resets both around
// each test and gives it a scratch root of its own.
class Bandeira : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    MakeDir(root_ / "config");
    // Parsed ini files are cached; without this a test could read the settings of the one before.
    QD_InifileCacheClear();
  }
  void TearDown() override {
    // A table left loaded would make the next test's load return BANDEIRA_JA_CARREGADA. Unloading
    // one that was not loaded just returns a code, ignored here.
    DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
    DescarregaTabelaBandeiras(BANDEIRA_DEBITO);
    QD_InifileCacheClear();
  }
  void Arquivo(const std::string &texto) {
    // A fatal assertion leaves this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(WriteBytes(root_ / "config/bandeiras.ini", texto));
  }
  void Padrao(const std::string &texto) {
    ASSERT_TRUE(WriteBytes(root_ / "config/bandpadraomorvo.ini", texto));
  }
  ScratchRoot root_;
};

TEST_F(Bandeira, RangesFromPatterns) {
  // Patterns are widened to nine digits, with 0 for the first BIN and 9 for the last, both for
  // missing digits and for '?'. So 5?1-5?3 covers 501000000 to 593999999, including values such as
  // 549000000 in between. The doubled dash in 6--7 still separates two patterns.
  Arquivo(
      "[Geral]\nHabilitaBandeira=1\n"
      "[Credito]\n4-4=00002\n4011-4011=00031\n5?1-5?3=00010\n6--7=00011\n"
      "[Debito]\n51-55=00040\n"
      "[NomeBandeira]\n00031=CARTAO TRINTA E UM\n");
  EXPECT_EQ(BandeiraHabilitada(), 1);
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 4);
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_DEBITO), 1);
  // 401178123 lies in both 4-4 and 4011-4011, and the narrower range gives 31. Fewer than nine
  // digits, or a letter among them, counts as not found (-4), while a selector other than 1 or 2
  // gives -7.
  struct {
    int flags;
    const char *bin;
    int esperado;
  } casos[] = {
      {1, "401178123", 31},   {1, "402000000", 2},   {1, "400000000", 2},  {1, "499999999", 2},
      {1, "501000000", 10},   {1, "593999999", 10},  {1, "500999999", -4}, {1, "594000000", -4},
      {1, "600000000", 11},   {1, "799999999", 11},  {1, "3999999991234", -4},
      {2, "510000000", 40},   {2, "559999999", 40},  {2, "560000000", -4},
      {1, "40117812", -4},    {1, "4011781a3", -4},  {3, "401178123", -7}, {0, "401178123", -7},
  };
  for (const auto &c : casos)
    EXPECT_EQ(ObtemBandeiraPorBin(c.flags, c.bin), c.esperado) << c.flags << " " << c.bin;
  const RegBandeira *e = nullptr;
  ASSERT_EQ(ObtemEntradasBandeira(BANDEIRA_DEBITO, &e), 1);
  EXPECT_EQ(e[0].binInicial, 510000000u);
  EXPECT_EQ(e[0].binFinal, 559999999u);
  // The width is last minus first, one less than the number of BINs covered.
  EXPECT_EQ(e[0].largura, 49999999u);
  EXPECT_EQ(e[0].tabela, 1);

  char nome[BANDEIRA_TAM_NOME];
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "401178123", nome), 18);
  EXPECT_STREQ(nome, "CARTAO TRINTA E UM");
  // Brand 2 is found but has no key in NomeBandeira, which is reported apart from a BIN with no
  // brand at all.
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "402000000", nome), BANDEIRA_SEM_NOME);
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "999999999", nome), BANDEIRA_NAO_ENCONTRADA);
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "401178123", nullptr), BANDEIRA_SAIDA_NULA);
  EXPECT_EQ(ObtemNomeBandeira(31, nullptr), BANDEIRA_SAIDA_NULA);
  // A negative code comes back as it is, so an error from a BIN lookup can be passed on without
  // losing its cause.
  EXPECT_EQ(ObtemNomeBandeira(-3, nome), -3);

  // Loading does not replace a loaded table; it has to be unloaded first. After unloading, a
  // lookup answers "not loaded" rather than "not found".
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), BANDEIRA_JA_CARREGADA);
  EXPECT_EQ(DescarregaTabelaBandeiras(BANDEIRA_DEBITO), 0);
  EXPECT_EQ(DescarregaTabelaBandeiras(BANDEIRA_DEBITO), BANDEIRA_NAO_CARREGADA);
  EXPECT_EQ(DescarregaTabelaBandeiras(3), BANDEIRA_SELETOR_INVALIDO);
  EXPECT_EQ(ObtemBandeiraPorBin(BANDEIRA_DEBITO, "510000000"), BANDEIRA_NAO_CARREGADA);
  EXPECT_EQ(CarregaTabelaBandeiras(0), BANDEIRA_SELETOR_INVALIDO);
}

TEST_F(Bandeira, NarrowestThenLowestFirstBinWins) {
  // 4012-4013 and 4011-4012 both have width 199999 and both hold 401250000. The second wins
  // because it starts at 401100000, though it is listed later. 40115 is narrower than 4011-4012
  // and wins inside it.
  Arquivo(
      "[Geral]\nHabilitaBandeira=1\n"
      "[Credito]\n4=00001\n4012-4013=00006\n4011-4012=00005\n401=00007\n40115=00008\n");
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 5);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "401250000"), 5);  // equal widths: lowest first BIN
  EXPECT_EQ(ObtemBandeiraPorBin(1, "401350000"), 6);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "401150000"), 8);  // narrowest
  EXPECT_EQ(ObtemBandeiraPorBin(1, "401450000"), 7);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "409000000"), 1);
}

TEST_F(Bandeira, BadKeysAndTheirLimit) {
  // Keys are taken in the order the ini layer lists them (ascending); 21 bad ones end the load.
  std::string ruins;
  // These keys are bad through their three-digit values. They run from 1100 to 1120 and sort
  // before "9", so the load ends before reaching the good key and the table stays unloaded.
  for (int i = 0; i < 21; ++i) ruins += "1" + std::to_string(100 + i) + "=123\n";
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n" + ruins + "9=00009\n");
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), BANDEIRA_SEM_ENTRADAS);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "900000000"), BANDEIRA_NAO_CARREGADA);
}

TEST_F(Bandeira, TwentyBadKeysStillLoadTheRest) {
  std::string ruins;
  // Eighteen short values plus the two counted patterns below make 20, one short of the limit. If
  // the two skipped keys were counted as well, the total of 22 would end the load before "9".
  for (int i = 0; i < 18; ++i) ruins += "1" + std::to_string(100 + i) + "=123\n";
  ruins += "55-51=00003\n";        // last below first
  ruins += "5a=00004\n";           // not a pattern
  ruins += "1234567890=00005\n";   // too long: skipped, not counted
  ruins += "-4=00005\n";           // empty first pattern: skipped, not counted
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n" + ruins + "9=00009\n");
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), 1);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "900000000"), 9);
}

TEST_F(Bandeira, LongKeyListAndEntryLimit) {
  std::string chaves;
  // Each key covers ten BINs, so key i starts at 100000000 + 10i: key 4999 holds 100049995, and
  // key 5000 holds 100050005. Fixed-width digits make text order match numeric order, so the key
  // dropped at the limit is the last one.
  for (unsigned i = 0; i < 5001; ++i) {
    char linha[48];
    snprintf(linha, sizeof linha, "%09u-%09u=%05u\n", 100000000 + i * 10, 100000000 + i * 10 + 9,
             i % 100000);
    chaves += linha;
  }
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n" + chaves);
  // Reaching the limit is not an error: the load returns the number kept.
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), BANDEIRA_MAX_ENTRADAS);
  EXPECT_EQ(ObtemBandeiraPorBin(1, "100049995"), 4999);  // beyond 65535 characters of keys
  EXPECT_EQ(ObtemBandeiraPorBin(1, "100050005"), BANDEIRA_NAO_ENCONTRADA);  // the 5001st
}

TEST_F(Bandeira, SwitchedOffOrEmpty) {
  // The switch is compared as text, so "01" does not turn the tables on.
  Arquivo("[Geral]\nHabilitaBandeira=01\n[Credito]\n4=00002\n");
  EXPECT_EQ(BandeiraHabilitada(), 0);
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), BANDEIRA_DESLIGADA);
  EXPECT_EQ(CarregaTabelasBandeira(BANDEIRA_CREDITO, 265), BANDEIRA_DESLIGADA);
  // The file is rewritten within one test, so the cached copy with the switch off has to go first.
  QD_InifileCacheClear();
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n");
  QD_InifileCacheClear();
  // A section with no keys and a missing section give the same result.
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_CREDITO), BANDEIRA_SEM_ENTRADAS);
  EXPECT_EQ(CarregaTabelaBandeiras(BANDEIRA_DEBITO), BANDEIRA_SEM_ENTRADAS);
}

TEST_F(Bandeira, DefaultBrandsPerNetwork) {
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n4=00002\n");
  // Section names carry the network as five digits. The plain [00265] section serves both credit
  // and debit. A name ends at '?', so "MASTER?X" is stored as "MASTER", and names are cut to 20
  // characters.
  Padrao(
      "[00265]\nVISA=1\nMASTER?X=2\nUM NOME DE MAIS DE VINTE=3\n"
      "[Credito-00125]\n"
      "[Debito-00125]\nELO=9\n");
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_CREDITO, "VISA"), BANDEIRA_NAO_CARREGADA);
  EXPECT_EQ(CarregaTabelasBandeira(BANDEIRA_CREDITO, 265), 1);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_CREDITO, "VISA"), 1);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_DEBITO, "MASTER"), 2);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_DEBITO, "UM NOME DE MAIS DE V"), 3);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_DEBITO, "ELO"), BANDEIRA_NAO_ENCONTRADA);
  EXPECT_EQ(ObtemBandeiraPadrao(3, "VISA"), BANDEIRA_SELETOR_INVALIDO);

  // Network 125: the debit section is read although the credit one has no key.
  EXPECT_EQ(CarregaBandeirasPadrao(125), 1);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_DEBITO, "ELO"), 9);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_CREDITO, "ELO"), BANDEIRA_NAO_ENCONTRADA);
  // The new key is looked up after a fresh load but with no cache clear, so the write must be
  // visible through the cached ini as well.
  GravaBandeiraPadrao(125, BANDEIRA_CREDITO, "AMEX", 3);
  // The network written need not be the one loaded; this key is checked in the file itself.
  GravaBandeiraPadrao(265, BANDEIRA_DEBITO, "HIPER", 22);
  EXPECT_EQ(CarregaBandeirasPadrao(125), 1);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_CREDITO, "AMEX"), 3);
  EXPECT_EQ(ObtemBandeiraPadrao(BANDEIRA_DEBITO, "AMEX"), BANDEIRA_NAO_ENCONTRADA);
  std::string texto = ReadBytes(root_ / "config/bandpadraomorvo.ini");
  EXPECT_NE(texto.find("HIPER=22"), std::string::npos) << texto;
  // AMEX must land inside the existing credit section, before the debit header, and not at the end
  // of the file.
  EXPECT_LT(texto.find("[Credito-00125]"), texto.find("AMEX=3")) << texto;
  EXPECT_LT(texto.find("AMEX=3"), texto.find("[Debito-00125]")) << texto;
}

}  // namespace
