// Tests of the Stone log calls over the framework's transaction log, in a product root of the
// test's own with the mirror log on.
#include "log_stone.h"

#include <gtest/gtest.h>

#include <string>

#include "../../basico/tests/nbibllog_test_util.h"
#include "chavemestra.h"

using namespace stone;

namespace {

using nbl_teste::Instante;

// The card is given whole, so any masking seen later was done by the log calls. Terminal, company
// and PDV number are fixed width without a NUL.
RegistroLogStone Registro(const char *terminal, const char *cartao) {
  RegistroLogStone r;
  memset(&r, 0, sizeof r);
  memcpy(r.terminal, terminal, 8);
  memcpy(r.empresa, "00000001", 8);
  memcpy(r.num_pdv, "007", 3);
  r.estado = ESTADO_LOG_EM_ANDAMENTO;
  strcpy(r.cartao, cartao);
  strcpy(r.valor, "1000");
  return r;
}

// Every file under the directory holds none of the patterns; the number of files read.
int SemPadroes(const std::string &dir, const std::vector<std::string> &padroes) {
  int arquivos = 0;
  for (const std::string &nome : basico_test::List(dir)) {
    std::string caminho = dir + "/" + nome;
    struct stat st;
    // An entry that cannot be examined is skipped and not counted, which the caller's minimum
    // count would notice.
    if (stat(caminho.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      arquivos += SemPadroes(caminho, padroes);
      continue;
    }
    // The content is searched as bytes, so a number after a zero byte in a binary log record is
    // found too.
    std::string conteudo = basico_test::ReadBytes(caminho);
    for (const std::string &p : padroes)
      EXPECT_EQ(conteudo.find(p), std::string::npos) << caminho;
    ++arquivos;
  }
  return arquivos;
}

// The fake clock is a member, so it is already set when SetUp prepares the log and still in place
// during TearDown. Tests move it to choose the day file a record goes to.
class LogStoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nbl_teste::PreparaLogDoTeste("stone_");
    // The record structure is defined once the test's log is prepared; a failure here keeps the
    // test body from running.
    ASSERT_EQ(DefineEstruturaLogStone(), 0);
  }
  void TearDown() override { nbl_teste::EncerraLogDoTeste(); }
  morvo_test::FakeClock relogio_{Instante(2024, 3, 5, 14, 30, 15)};
  std::string dir_;
};

TEST_F(LogStoneTest, InsertMasksTheCardAndReadGivesTheRecordBack) {
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  // Inserting under the previous day creates a second day file, which the lookup under "0304" and
  // the final file count rely on.
  relogio_.Set(Instante(2024, 3, 4, 14, 30, 15));
  RegistroLogStone ontem = Registro("TERM0001", "4111111111111111");
  ASSERT_EQ(InsereLogStone(&ontem, &c), 0);
  relogio_.Set(Instante(2024, 3, 5, 14, 30, 15));
  RegistroLogStone r = Registro("TERM0001", "4111111111111111");
  ASSERT_EQ(InsereLogStone(&r, &c), 0);
  // The insert fills NSU, date, year and time in the caller's record and masks its card there too,
  // leaving the first six and last four digits.
  EXPECT_EQ(strlen(r.nsu), 6u);
  EXPECT_STREQ(r.data, "0305");
  EXPECT_STREQ(r.ano, "2024");
  EXPECT_STREQ(r.hora, "143015");
  EXPECT_STREQ(r.cartao, "411111******1111");

  RegistroLogStone lido;
  ComplementoLogStone lidoC;
  ASSERT_EQ(LeLogStone("00000001", &lido, &lidoC, r.nsu, "0305"), 0);
  EXPECT_STREQ(lido.nsu, r.nsu);
  EXPECT_STREQ(lido.data, "0305");
  EXPECT_STREQ(lido.ano, "2024");
  EXPECT_STREQ(lido.hora, "143015");
  EXPECT_STREQ(lido.cartao, "411111******1111");
  EXPECT_STREQ(lido.valor, "1000");
  EXPECT_EQ(LeLogStone("00000001", &lido, &lidoC, r.nsu, "0304"), 1);  // another day's file

  // A rewrite with a whole number masks it too.
  ASSERT_EQ(LeLogStone("00000001", &lido, &lidoC, r.nsu, "0305"), 0);
  strcpy(lido.cartao, "5500000000000004");
  lido.estado = ESTADO_LOG_APROVADA;
  // The record just read is passed back changed, under the same company and day; reading it again
  // shows that the stored copy was replaced.
  ASSERT_EQ(GravaLogStone("00000001", &lido, &lidoC, &lido, "0305"), 0);
  ASSERT_EQ(LeLogStone("00000001", &lido, &lidoC, r.nsu, "0305"), 0);
  EXPECT_EQ(lido.estado, ESTADO_LOG_APROVADA);
  EXPECT_STREQ(lido.cartao, "550000******0004");
  // The log is closed before its files are searched, so the search reads their final content.
  EncerraLog();

  // Neither number, plain or as the log scrambles its protected field, is in any file.
  std::vector<std::string> padroes;
  for (const char *numero : {"4111111111111111", "5500000000000004"}) {
    padroes.push_back(numero);
    // Zeroed in full because the scrambling runs over the whole field, not just the digits. Only
    // the part as long as the number is searched for, as the rest comes from the padding.
    char campo[TAM_CARTAO_LOG_STONE] = {0};
    strcpy(campo, numero);
    EmbaralhaCampoNumerico(campo, sizeof campo);
    padroes.push_back(std::string(campo, strlen(numero)));
  }
  // An empty mirror would make the search below pass without proving anything about it.
  ASSERT_FALSE(basico_test::List(nbl_teste::Raiz() / "espelho.log").empty());
  EXPECT_GE(SemPadroes(nbl_teste::Raiz().path(), padroes), 3);  // two day logs and the mirror
}

TEST_F(LogStoneTest, SearchFindsYesterdaysNewestRecordOfTheTerminal) {
  ComplementoLogStone c;
  memset(&c, 0, sizeof c);
  relogio_.Set(Instante(2024, 3, 4, 9, 0, 0));
  RegistroLogStone antigo = Registro("TERM0001", "4111111111111111");
  ASSERT_EQ(InsereLogStone(&antigo, &c), 0);
  relogio_.Set(Instante(2024, 3, 4, 9, 5, 0));
  RegistroLogStone novo = Registro("TERM0001", "4111111111111111");
  strcpy(novo.valor, "2000");
  ASSERT_EQ(InsereLogStone(&novo, &c), 0);
  // Written after novo at the same instant, so the last record of that day belongs to another
  // terminal: the search has to compare terminals, not take the newest record.
  RegistroLogStone outro = Registro("TERM0002", "4111111111111111");
  ASSERT_EQ(InsereLogStone(&outro, &c), 0);
  relogio_.Set(Instante(2024, 3, 5, 8, 0, 0));
  // Gives today a file without TERM0001, so the search for that terminal has to pass over it and
  // go back to the day before.
  RegistroLogStone hoje = Registro("TERM0002", "4111111111111111");
  ASSERT_EQ(InsereLogStone(&hoje, &c), 0);

  RegistroLogStone achado;
  ComplementoLogStone achadoC;
  ASSERT_EQ(ProcuraTrnLog("00000001", "TERM0001", 7, &achado, &achadoC), 1);
  EXPECT_STREQ(achado.nsu, novo.nsu);
  EXPECT_STREQ(achado.data, "0304");
  EXPECT_STREQ(achado.valor, "2000");
  // TERM0002 has records on both days and today's wins.
  ASSERT_EQ(ProcuraTrnLog("00000001", "TERM0002", 7, &achado, &achadoC), 1);
  EXPECT_STREQ(achado.nsu, hoje.nsu);
  EXPECT_EQ(ProcuraTrnLog("00000001", "TERM0001", 1, &achado, &achadoC), 0);  // today only
  // A terminal with no record in any of the days searched gives 0, not an error.
  EXPECT_EQ(ProcuraTrnLog("00000001", "TERM0003", 7, &achado, &achadoC), 0);
}

}  // namespace
