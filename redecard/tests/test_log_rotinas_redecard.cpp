// The module's log routines: a terminal's latest transaction, the original transaction of a
// refund by host NSU or reference (on its day and the day before), a cancelled transaction
// whose terminal reopened, the electronic undo, and the calendar step back.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "data_redecard.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "nbibllog.h"

using namespace redecard;

namespace {

// Insere and Le both pass this company to the log, so a record written by one is found by the
// other. Its 8 characters fill RLR_EMPRESA exactly.
constexpr char kEmpresa[] = "00000001";
// The fake clock's day (14 November 2023) and the day before, whatever the time zone of the
// process leaves of it.
std::string Hoje() {
  // Room for two digits of month, two of day and the terminator that the conversion to std::string
  // relies on.
  char mmdd[5];
  DataHojeRedecard(mmdd, nullptr);
  return mmdd;
}
// Takes today's text apart, steps it back with DecrementaData and puts it together again: "1114"
// gives month 11 and day 14, then "1113". The fixed year 23 goes with the fake clock's day and
// would matter only on 1 March.
std::string Ontem() {
  const std::string h = Hoje();
  int mes = std::stoi(h.substr(0, 2)), dia = std::stoi(h.substr(2, 2)), ano = 23;
  DecrementaData(&dia, &mes, &ano);
  char s[8];
  snprintf(s, sizeof s, "%02d%02d", mes, dia);
  return s;
}

// The years have two digits. 1 March steps to 29 February in 24 and to 28 in 23; year 0 counts as
// a leap year, and 1 January of year 0 wraps to 31 December of 99.
TEST(DecrementaDataRedecard, StepsBackOneDay) {
  struct Caso {
    int dia, mes, ano, diaEsperado, mesEsperado, anoEsperado;
  } casos[] = {{1, 3, 24, 29, 2, 24}, {1, 3, 23, 28, 2, 23}, {1, 3, 0, 29, 2, 0},  {1, 1, 0, 31, 12, 99},
               {1, 5, 24, 30, 4, 24}, {1, 8, 24, 31, 7, 24}, {15, 6, 24, 14, 6, 24}};
  for (const Caso &c : casos) {
    // Works on copies, since DecrementaData changes its arguments in place and the failure message
    // needs the starting date.
    int dia = c.dia, mes = c.mes, ano = c.ano;
    DecrementaData(&dia, &mes, &ano);
    EXPECT_EQ(dia, c.diaEsperado) << c.dia << "/" << c.mes << "/" << c.ano;
    EXPECT_EQ(mes, c.mesEsperado);
    EXPECT_EQ(ano, c.anoEsperado);
  }
}

struct LogTeste : ::testing::Test {
  // Declared before the module, so the clock is already fake when the module's members are built.
  morvo_test::FakeClock relogio;
  redecard_teste::Modulo modulo;
  void SetUp() override {
    // The log's directory has to be in the configuration before DefineLog reads it. The assertion
    // stops a test that would otherwise run without a log.
    modulo.raiz.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (modulo.raiz / "log") + "\r\n");
    ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
  }
  void TearDown() override { EncerraLog(); }

  // Inserts a transaction of the terminal on the day; its NSU.
  std::string Insere(uint8_t codigo, const std::string &dia, const char *terminal = "TERM0001",
                     const char *nsuHost = "", const char *referencia = "", uint8_t estado = ESTADO_FINALIZADA,
                     const char *nsuRelacionado = "") {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    r.bytes[RLR_REDE] = REDE_REDECARD;
    r.bytes[RLR_CODIGO_TRN] = codigo;
    r.bytes[RLR_ESTADO] = estado;
    GravaCampoRegLog(&r, RLR_TERMINAL, 8, terminal);
    GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresa);
    GravaCampoRegLog(&r, RLR_NSU_HOST, 9, nsuHost);
    GravaCampoRegLog(&r, RLR_AUTORIZACAO, 6, referencia);
    GravaCampoRegLog(&r, RLR_NSU_RELACIONADO, 6, nsuRelacionado);
    GravaCampoRegLog(&r, RLR_DATA, 4, dia.c_str());
    // Points into the record itself: the insertion writes the new NSU there. The field has no
    // terminator of its own, hence the explicit length of 6 in the returned string.
    char *nsu = CampoRegLog(&r, RLR_NSU);
    EXPECT_EQ(InsereLogRedecard(kEmpresa, &r, &c, dia.c_str(), LOG_SAIDA_NSU_STR, nsu, 0), 0);
    return std::string(nsu, 6);
  }
  RegLogRedecard Le(const std::string &nsu, const std::string &dia) {
    RegLogRedecard r{};
    ComplementoLogRedecard c{};
    // An assertion that returns cannot stand in a function with a result, so a failed read is
    // reported here and the caller goes on with the record as it was left.
    EXPECT_EQ(LeLog(kEmpresa, &r, &c, nsu.c_str(), dia.c_str()), 0);
    return r;
  }
};

TEST_F(LogTeste, OriginalByHostNsuIsFoundOnTheDayBefore) {
  const std::string nsu = Insere(22, Ontem(), "TERM0001", "12345");
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  // The sale is stored under yesterday with host NSU "12345" and sought from today as nine digits,
  // "000012345". The last argument 0 chooses the search by host NSU, 1 the one by reference. The
  // control pointer stays null, so there is nothing to release.
  ASSERT_EQ(ProcuraTrnOriginal(&p, kEmpresa, &r, "000012345", Hoje().c_str(), &c, 0), 1);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_NSU), 6), nsu);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ProcuraTrnOriginal(&p, kEmpresa, &r, "000099999", Hoje().c_str(), &c, 0), 0);
}

TEST_F(LogTeste, AnOfflineTransactionIsFoundByItsOwnNsu) {
  const std::string nsu = Insere(CODIGO_TRN_OFFLINE, Hoje());
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  // The record has an empty host NSU; the key is its own six-digit NSU brought to nine characters
  // with "000".
  ASSERT_EQ(ProcuraTrnOriginal(&p, kEmpresa, &r, ("000" + nsu).c_str(), Hoje().c_str(), &c, 0), 1);
  EXPECT_EQ(r.bytes[RLR_CODIGO_TRN], CODIGO_TRN_OFFLINE);
}

TEST_F(LogTeste, ByReferenceAPreAuthorisationReversalIsPassedOver) {
  // Both records carry the reference 654321 in RLR_AUTORIZACAO, so the transaction code alone
  // tells them apart and the sale's NSU must come back.
  Insere(CODIGO_ESTORNO_PRE, Hoje(), "TERM0001", "", "654321");
  const std::string venda = Insere(22, Hoje(), "TERM0001", "", "654321");
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  ASSERT_EQ(ProcuraTrnOriginal(&p, kEmpresa, &r, "654321", Hoje().c_str(), &c, 1), 1);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_NSU), 6), venda);
  EXPECT_EQ(ProcuraTrnOriginal(&p, kEmpresa, &r, "111111", Hoje().c_str(), &c, 1), 0);
}

TEST_F(LogTeste, ATerminalsLatestTransactionIsTheLaterOfToday) {
  // Only the third record may win: the first is a day older, the second was inserted earlier
  // today, the opening does not count and the last belongs to another terminal.
  Insere(22, Ontem());
  Insere(22, Hoje());
  const std::string segunda = Insere(23, Hoje());
  Insere(CODIGO_ABERTURA_TERMINAL, Hoje());
  Insere(24, Hoje(), "TERM0002");
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  char dia[5] = {};
  ASSERT_EQ(ProcuraTrnLog(&p, "TERM0001", kEmpresa, &r, &c, dia), 1);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_NSU), 6), segunda);
  EXPECT_EQ(std::string(dia), Hoje());
  // After a hit the search is still open and its control belongs to the caller, who must close it.
  FinalizaProcuraRegistroLog(&p);
}

TEST_F(LogTeste, ATerminalWithNothingTodayGetsYesterdaysTransaction) {
  const std::string ontem = Insere(22, Ontem(), "TERM0003");
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  char dia[5] = {};
  ASSERT_EQ(ProcuraTrnLog(&p, "TERM0003", kEmpresa, &r, &c, dia), 1);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_NSU), 6), ontem);
  EXPECT_EQ(std::string(dia), Ontem());
  FinalizaProcuraRegistroLog(&p);
  // A terminal without records on either day gives 0 and leaves the control null, so no closing
  // call follows.
  EXPECT_EQ(ProcuraTrnLog(&p, "TERM0009", kEmpresa, &r, &c, dia), 0);
  EXPECT_EQ(p, nullptr);
}

TEST_F(LogTeste, TheElectronicUndoOfACancellationRestoresTheCancelledSale) {
  const std::string venda = Insere(22, Hoje(), "TERM0001", "", "", ESTADO_DESFEITA);
  // The cancellation names the sale in RLR_NSU_RELACIONADO; this link is how the undo finds the
  // record whose state it must bring back from undone to finished.
  const std::string cancelamento = Insere(35, Hoje(), "TERM0001", "", "", ESTADO_FINALIZADA, venda.c_str());
  RegLogRedecard r = Le(cancelamento, Hoje());
  ComplementoLogRedecard c{};
  ASSERT_EQ(InsereLogDesfazimentoEletronico(modulo.ctx, &r, &c), 0);
  EXPECT_EQ(Le(venda, Hoje()).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  // With 1 as the last argument the first record read is the one inserted last, here the undo
  // itself.
  ASSERT_EQ(IniciaProcuraRegistroLog(&p, kEmpresa, Hoje().c_str(), 1), 0);
  RegLogRedecard ultimo{};
  ASSERT_EQ(LeProcuraRegistroLog(p, &ultimo, &c), 0);
  FinalizaProcuraRegistroLog(&p);
  EXPECT_EQ(ultimo.bytes[RLR_CODIGO_TRN], CODIGO_DESFAZIMENTO_ELETRONICO);
  EXPECT_EQ(ultimo.bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(LogTeste, AReopenedTerminalsTransactionInProgressIsCancelled) {
  const std::string nsu = Insere(22, Hoje(), "TERM0001", "", "", ESTADO_PENDENTE);
  const std::string abertura = Insere(1, Hoje(), "TERM0001", "", "", ESTADO_PENDENTE);
  for (const std::string &n : {nsu, abertura})
    ASSERT_EQ(insere_tab_timeout(modulo.ctx, "TERM0001", n.c_str(), 60, kEmpresa, 22, "", "0200", "000000000000001",
                                 Hoje().c_str(), 22, 0, nullptr),
              1);
  // Handles the entry at position 0, the sale, and takes it out of the table. The second call with
  // 0 therefore meets the opening, whose record must stay pending.
  marca_trn_cancelada(0);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
  const RegLogRedecard r = Le(nsu, Hoje());
  EXPECT_EQ(r.bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(std::string(CampoRegLog(&r, RLR_RESPOSTA), 2), "00");
  marca_trn_cancelada(0);
  EXPECT_EQ(Le(abertura, Hoje()).bytes[RLR_ESTADO], ESTADO_PENDENTE);  // an opening stays
}

TEST(RegistroDoModuloRedecard, TakesNetworkFiveButOpeningsAndTableLoads) {
  struct Caso {
    uint8_t rede, codigo;
    // Network 5 is taken except for codes 1 and 12. The code 0x81 checks that the whole byte is
    // compared, because its low seven bits alone would equal 1.
    int doModulo;
  } casos[] = {{5, 22, 1}, {5, 1, 0}, {5, 12, 0}, {6, 22, 0}, {5, 0x81, 1}};
  for (const Caso &c : casos) {
    RegLogRedecard r{};
    r.bytes[RLR_REDE] = c.rede;
    r.bytes[RLR_CODIGO_TRN] = c.codigo;
    EXPECT_EQ(RegistroDoModulo(&r), c.doModulo) << int(c.rede) << " " << int(c.codigo);
  }
}

}  // namespace
