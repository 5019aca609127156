// Old control files: the year a day belongs to, what the walk deletes and what it leaves, and a
// file the store holds open.
#include "limpeza_redecard.h"

#include <gtest/gtest.h>

#include <string>

#include "controle_redecard.h"
#include "morvo_test_time.h"
#include "redecard_teste.h"

namespace {

using namespace redecard;
using morvo_test::FakeClock;
using morvo_test::LocalEpoch;

TEST(LimpezaDatas, DaysBackAndComparisonsWithTheCutOff) {
  FakeClock relogio(LocalEpoch(2026, 1, 5, 10));
  char data[9];
  DataDiasAtras(0, data);
  EXPECT_STREQ(data, "20260105");
  DataDiasAtras(5, data);
  EXPECT_STREQ(data, "20251231");
  struct Caso {
    const char *mmdd, *corte;
    int esperado;
  } casos[] = {
      {"1231", "20260101", -1},  // December seen in January: last year
      {"0101", "20260101", 0},
      {"0104", "20260101", 1},
      {"0105", "20260105", 0},
  };
  for (const Caso &c : casos) EXPECT_EQ(ComparaDataMMDD(c.mmdd, c.corte), c.esperado) << c.mmdd;
}

TEST(Limpeza, DeletesOnlyOldDayFilesOfEightCharacterCompanies) {
  redecard_teste::Raiz raiz;
  FakeClock relogio(LocalEpoch(2026, 1, 5, 10));
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  struct Caso {
    const char *arquivo;
    bool fica;
  } casos[] = {
      {"log/controles/00000001/rsf_1231.005", false},  // 31 December of last year
      {"log/controles/00000001/rsf_0102.005", false},
      {"log/controles/00000001/rsf_0103.005", true},   // the cut-off day itself
      {"log/controles/00000001/rsf_0104.005", true},
      {"log/controles/00000001/rsf_010.005", true},    // 11 characters
      {"log/controles/00000001/rsf_01x2.005", true},   // not a day
      {"log/controles/00000001/rsf_0102.006", true},   // another extension
      {"log/controles/00000001/tabtxemv.005", true},
      {"log/controles/00000002/rsf_0102.005", false},
      {"log/controles/0000003/rsf_0102.005", true},    // 7-character directory
      {"log/controles/000000004/rsf_0102.005", true},  // 9-character directory
  };
  for (const Caso &c : casos) raiz.Grava(c.arquivo, "conteudo");
  relogio.ResetSlept();
  ApagaControlesAntigos("20260103", nullptr);
  for (const Caso &c : casos) EXPECT_EQ(raiz.Existe(c.arquivo), c.fica) << c.arquivo;
  // A 100 ms pause after every entry the pattern passes (six in 00000001, one in 00000002).
  EXPECT_EQ(relogio.Sleeps(), 7u);
  EXPECT_EQ(relogio.SleptMs(), 700u);
}

TEST(Limpeza, AFileOpenInTheStoreIsClosedThenReopenedByALaterWrite) {
  redecard_teste::Raiz raiz;
  FakeClock relogio(LocalEpoch(2026, 1, 5, 10));
  InicializaArqControle("005", TAM_REG_CONTROLE, 5);
  QD_MUTEX mutex;
  ASSERT_EQ(QD_MutexObjInit(&mutex, 0), 0);
  std::string registro(TAM_REG_CONTROLE, 'r');
  uint32_t numero = 0;
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "0102", &numero), 0);
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "0102", &numero), 0);
  EXPECT_EQ(numero, 2u);
  ASSERT_EQ(NumArqControleAbertos(), 1u);
  ApagaControlesEmpresa("00000001", (raiz / "log/controles/00000001/").c_str(), "20260103", &mutex);
  EXPECT_EQ(NumArqControleAbertos(), 0u);
  EXPECT_FALSE(raiz.Existe("log/controles/00000001/rsf_0102.005"));
  ASSERT_EQ(GravaRegistroControle("00000001", registro.data(), "0102", &numero), 0);
  EXPECT_EQ(numero, 1u);  // a new file
  EXPECT_TRUE(raiz.Existe("log/controles/00000001/rsf_0102.005"));
  FechaTodosArqControle();
  QD_MutexObjDestroy(&mutex);
}

}  // namespace
