// Tests of the revised card-brand table: both tables loaded at once, one-sided and wildcard
// keys, padded BINs, and lookups that run while another thread reloads the table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bandeira.h"
#include "bandeira_revisao.h"
#include "basico_test_util.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"
#include "raiz_produto.h"

using namespace basico_test;

namespace {

// Gives a test a fresh config directory under a scratch root. The brand table and the INI cache
// are reached through free functions and outlive a test object, so both are reset around the test:
// a table left loaded would answer the next test with the previous file's ranges.
class BandeiraRevisao : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    MakeDir(root_ / "config");
    QD_InifileCacheClear();
  }
  void TearDown() override {
    DescarregaBandeiras();
    QD_InifileCacheClear();
  }
  std::string Caminho() const { return root_ / "config/bandeiras.ini"; }
  // ASSERT_TRUE can be used here because the helper returns void.
  void Arquivo(const std::string &texto) { ASSERT_TRUE(WriteBytes(Caminho(), texto)); }
  ScratchRoot root_;
};

TEST_F(BandeiraRevisao, KeysRangesAndPaddedBins) {
  Arquivo(
      "[Geral]\nHabilitaBandeira=1\n"
      "[Credito]\n4\?\?\?\?\?-4\?\?\?\?\?=00004\n4011-4012=00005\n4012-4013=00006\n"
      "1234567890-2=00099\n-=00098\n30-20=00097\n7-7x=00096\n8=123\n"
      "[Debito]\n5=00050\n-6=00060\n"
      "[NomeBandeira]\n00005=UM NOME BEM MAIS LONGO QUE TRINTA E UM\n00050=DEBITO\n");
  ASSERT_EQ(CarregaBandeiras(), 0);
  EXPECT_EQ(CarregaBandeiras(), 0);  // once
  struct Caso {
    // The cases show how the selector acts: 1 matches [Credito], 2 matches [Debito], 3 matches
    // either and 0 matches neither.
    int seletor;
    const char *bin;
    int esperado;
  } casos[] = {
      {1, "400000000", 4},  {1, "499999999", 4},  {1, "401250000", 5}, {1, "401350000", 6},
      {1, "41111", 4},      {3, "401199999", 5},  {2, "500000000", 50}, {2, "599999999", 50},
      {2, "600000000", 60}, {2, "699999999", 60}, {2, "400000000", -2}, {1, "700000000", -2},
      {1, "800000000", -2}, {1, "200000000", -2}, {3, "5", 50},         {0, "500000000", -2},
      {1, "4111a1111", -84}, {1, "4111111111a", 4}, {1, "4 1", -84},
  };
  // BIN 401250000 lies in three ranges, 4, 5 and 6, and must give 5. A short BIN such as "5" still
  // finds its range. A non-digit gives -84 when it is among the leading digits, but "4111111111a"
  // passes because its letter comes eleventh.
  for (const Caso &c : casos) {
    EXPECT_EQ(revisao::ObtemBandeiraPorBin(c.seletor, c.bin), c.esperado)
        << c.seletor << " " << c.bin;
  }
  EntradaBandeira e;
  ASSERT_EQ(ProcuraBandeira(1, "41111", &e), 0);
  EXPECT_EQ(e.binInicial, 400000000u);
  EXPECT_EQ(e.binFinal, 499999999u);
  EXPECT_EQ(ProcuraBandeira(1, nullptr, &e), 22);

  // Eight bytes hold "UM NOME" and its NUL exactly. With more room the name still stops at 31
  // characters, ending in "TRIN".
  char nome[8];
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "401150000", nome, sizeof nome), 0);
  EXPECT_STREQ(nome, "UM NOME");
  char longo[64];
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "401150000", longo, sizeof longo), 0);
  EXPECT_EQ(std::string(longo), std::string("UM NOME BEM MAIS LONGO QUE TRINTA E UM", 31));
  EXPECT_EQ(ObtemNomeBandeiraPorBin(2, "511111111", nome, sizeof nome), 0);
  EXPECT_STREQ(nome, "DEBITO");
  // The buffer still holds "DEBITO" from the call before, so the empty string proves that a failed
  // lookup clears it.
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "999999999", nome, sizeof nome), 2);
  EXPECT_STREQ(nome, "");
  EXPECT_EQ(ObtemNomeBandeiraPorBin(1, "999999999", nullptr, 8), 22);
  // The base table of the other programs is untouched.
  EXPECT_EQ(ObtemBandeiraPorBin(BANDEIRA_CREDITO, "400000000"), BANDEIRA_NAO_CARREGADA);
}

TEST_F(BandeiraRevisao, SwitchedOffMissingOrEmpty) {
  Arquivo("[Credito]\n4=00004\n");
  EXPECT_EQ(revisao::ObtemBandeiraPorBin(1, "400000000"), -1);
  EXPECT_EQ(CarregaBandeiras(), 1);
  Arquivo("[Geral]\nHabilitaBandeira=1\n");
  // No explicit load comes between the new file and this lookup, so the lookup itself has to load
  // the table.
  EXPECT_EQ(revisao::ObtemBandeiraPorBin(1, "400000000"), -2);  // loaded, no range
  DescarregaBandeiras();

  // The file gone while its switch is still read as on (no status check for it): no table.
  std::string lido = PathRelativoRaiz(BANDEIRA_ARQUIVO);  // the path the table reads
  ASSERT_EQ(QD_InifileConfigurePath(lido.c_str(), QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_OFF),
            0);
  // This read must come before the unlink: with the stamp check off, the value 1 goes on being
  // served after the file is gone, and the load then fails with 2 instead of reporting the switch
  // as off.
  EXPECT_EQ(BandeiraHabilitada(), 1);
  ASSERT_EQ(unlink(Caminho().c_str()), 0);
  EXPECT_EQ(CarregaBandeiras(), 2);
  EXPECT_EQ(revisao::ObtemBandeiraPorBin(1, "400000000"), -2);
  ASSERT_EQ(QD_InifileConfigurePath(lido.c_str(), QD_INIFILE_OPT_STAMPCHECK, 255), 0);
}

TEST_F(BandeiraRevisao, LookupsRunWhileAnotherThreadReloads) {
  std::string credito;
  // The value is tied to the key, 400007 giving 10007, so a lookup answered from the wrong range
  // shows up as a wrong number.
  for (int i = 0; i < 200; ++i) credito += std::to_string(400000 + i) + "=" + std::to_string(10000 + i) + "\n";
  Arquivo("[Geral]\nHabilitaBandeira=1\n[Credito]\n" + credito);
  ASSERT_EQ(CarregaBandeiras(), 0);
  std::atomic<bool> fim{false};
  std::atomic<int> erradas{0};
  std::vector<std::thread> leitores;
  for (int t = 0; t < 8; ++t) {
    leitores.emplace_back([&, t] {
      // A reader does at least 200 lookups even if the reloads finish first. As 7 and 200 share no
      // factor, 200 successive values of i reach all 200 ranges, with t shifting the start.
      for (int i = 0; !fim.load() || i < 200; ++i) {
        int n = (i * 7 + t) % 200;
        int r = revisao::ObtemBandeiraPorBin(1, std::to_string(400000 + n).c_str());
        if (r != 10000 + n) erradas.fetch_add(1);
        if (i > 100000) break;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    // Readers may arrive between the unload and the load, and must still get the right value then.
    DescarregaBandeiras();
    EXPECT_EQ(CarregaBandeiras(), 0);
  }
  fim.store(true);
  // The threads hold references to locals of this test, so they must be joined before the count is
  // read and the locals go away.
  for (std::thread &l : leitores) l.join();
  EXPECT_EQ(erradas.load(), 0);
}

}  // namespace
