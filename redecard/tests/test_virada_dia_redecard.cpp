// The main loop's passes, the day change and the old-file pass of the Redecard module on the
// test clock: the minute work, the reopen counter, the daily transition, receipt files of the
// turn of the year and the reprint window; the stop commands of the main loop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "despertar.h"
#include "modulo_teste.h"
#include "morvo_shop.h"
#include "morvo_test_time.h"
#include "parada.h"
#include "virada_dia_redecard.h"

using namespace redecard;
using morvo_test::FakeClock;

namespace {

std::atomic<int> g_limpezas{0};
void ContaLimpeza(ProcessoRedecard *) { ++g_limpezas; }

int64_t Local(int ano, int mes, int dia, int h, int m, int s) {
  struct tm t = {};
  t.tm_year = ano - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

class ViradaDiaRedecard : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    processo_.ctx = m_.ctx;
    processo_.iniciaLimpeza = ContaLimpeza;
    snprintf(m_.ctx->geral.horaTransicao, sizeof m_.ctx->geral.horaTransicao, "060000");
    ASSERT_EQ(QD_MutexObjInit(&processo_.mutex, 0), 0);
    g_limpezas = 0;
  }
  void TearDown() override { QD_MutexObjDestroy(&processo_.mutex); }
  redecard_teste::Modulo m_;
  ProcessoRedecard processo_{};
};

TEST_F(ViradaDiaRedecard, MinuteWorkRunsOnEverySixtyFirstPassAndResetsTheReopenCounterFromTen) {
  FakeClock relogio(Local(2024, 3, 10, 12, 0, 0));
  m_.raiz.Grava("config/morvocfg.ini",
                "[Redecard]\r\nBloqueioDaCargaTabela=1\r\nBloqueioLocalAprovaParcialVoucher=2\r\n");
  struct Caso {
    uint32_t contador, depois;
  } casos[] = {{7, 7}, {10, 0}, {12, 0}};
  for (const Caso &c : casos) {
    m_.ctx->geral.bloqueioDaCargaTabela = 0;
    m_.ctx->geral.bloqueioLocalAprovaParcialVoucher = 0;
    processo_.passosMinuto = 0;
    processo_.contadorReaberturas = c.contador;
    for (int i = 0; i < 60; ++i) PassoLoopRedecard(&processo_);
    EXPECT_EQ(m_.ctx->geral.bloqueioDaCargaTabela, 0);
    EXPECT_EQ(processo_.contadorReaberturas, c.contador);
    PassoLoopRedecard(&processo_);
    EXPECT_EQ(m_.ctx->geral.bloqueioDaCargaTabela, 1);
    EXPECT_EQ(m_.ctx->geral.bloqueioLocalAprovaParcialVoucher, 2);
    EXPECT_EQ(processo_.contadorReaberturas, c.depois);
    EXPECT_EQ(processo_.passosMinuto, 0u);
  }
}

TEST_F(ViradaDiaRedecard, TheTransitionRunsOnceADayAtItsTimeButNotOnTheDayStartedAfterIt) {
  FakeClock relogio(0);
  struct Passo {
    int64_t quando;
    int limpezas;
  };
  struct Caso {
    int64_t inicio;
    std::vector<Passo> passos;
  } casos[] = {
      {Local(2024, 3, 10, 7, 0, 0),
       {{Local(2024, 3, 10, 23, 0, 0), 0}, {Local(2024, 3, 11, 5, 59, 59), 0},
        {Local(2024, 3, 11, 6, 0, 0), 1}, {Local(2024, 3, 11, 9, 0, 0), 1},
        {Local(2024, 3, 12, 3, 0, 0), 1}, {Local(2024, 3, 12, 6, 0, 3), 2}}},
      {Local(2024, 3, 10, 5, 0, 0), {{Local(2024, 3, 10, 5, 59, 0), 0}, {Local(2024, 3, 10, 6, 0, 0), 1}}},
  };
  for (const Caso &c : casos) {
    g_limpezas = 0;
    processo_.estadoTransicao = 0;
    processo_.contadorReaberturas = 5;
    FakeClock::Set(c.inicio);
    TrataViradaDia(&processo_);
    for (const Passo &p : c.passos) {
      FakeClock::Set(p.quando);
      TrataViradaDia(&processo_);
      EXPECT_EQ(g_limpezas.load(), p.limpezas) << p.quando;
    }
    EXPECT_EQ(processo_.contadorReaberturas, 0u);
  }
  // The module's date text follows the day, year included.
  FakeClock::Set(Local(2024, 12, 31, 23, 0, 0));
  TrataViradaDia(&processo_);
  FakeClock::Set(Local(2025, 1, 1, 0, 0, 1));
  TrataViradaDia(&processo_);
  EXPECT_STREQ(processo_.dataModulo, "01/01/25");
}

TEST_F(ViradaDiaRedecard, ReceiptDaysTakeThePreviousYearWhenAfterTheCurrentMonth) {
  FakeClock relogio(Local(2025, 1, 5, 10, 0, 0));
  // 31 December is of 2024, so before a cut-off of 1 January 2025; 5 January is not.
  m_.raiz.Grava("log/tck_1231.005", std::string(100, 'x'));
  m_.raiz.Grava("log/tck_0105.005", std::string(100, 'x'));
  m_.raiz.Grava("log/tck_12310.005", std::string(100, 'x'));
  ApagaRecibosAntigos("20250101");
  EXPECT_FALSE(m_.raiz.Existe("log/tck_1231.005"));
  EXPECT_TRUE(m_.raiz.Existe("log/tck_0105.005"));
  EXPECT_TRUE(m_.raiz.Existe("log/tck_12310.005"));  // not 12 characters
  // The reprint window: DDMM, today minus n days.
  EXPECT_EQ(DataDentroDoPrazo(5, "3112"), 1);
  EXPECT_EQ(DataDentroDoPrazo(4, "3112"), 0);
  EXPECT_EQ(DataDentroDoPrazo(0, "0501"), 1);
}

TEST_F(ViradaDiaRedecard, ReceiptsAreDeletedOnlyWhenReprintingIsEnabled) {
  FakeClock relogio(Local(2025, 3, 20, 10, 0, 0));
  m_.ctx->geral.diasArqEmv = 7;
  m_.ctx->geral.diasReimpressao = 0;
  for (int habilita : {0, 1}) {
    m_.raiz.Grava("log/tck_0301.005", std::string(100, 'x'));
    m_.ctx->geral.habilitaReimpressao = habilita;
    ApagaLogReimpressao(&processo_);
    EXPECT_EQ(m_.raiz.Existe("log/tck_0301.005"), habilita == 0) << habilita;
  }
}

// The main loop ends on a stop command (4 here; 3 is the stop signal's, seen in the program's
// test), not on another byte (5). The stop flag stays set for the process: this test comes last.
TEST(LoopRedecard, EndsOnAStopCommandOnly) {
  ASSERT_EQ(CriaDespertar(), 0);
  redecard_teste::Modulo m;
  ProcessoRedecard p{};
  p.ctx = m.ctx;
  snprintf(m.ctx->geral.horaTransicao, sizeof m.ctx->geral.horaTransicao, "060000");
  ASSERT_EQ(QD_MutexObjInit(&p.mutex, 0), 0);
  std::atomic<bool> fim{false};
  std::thread loop([&] {
    LoopPrincipalRedecard(&p);
    fim = true;
  });
  ASSERT_EQ(EnviaComandoDespertar(5), 0);
  // The command 5 was taken by a wait that went on: the loop passes on.
  EXPECT_TRUE(morvo_test::WaitUntil([&] { TravaTransacao t(&p);
    return p.passosMinuto >= 1;
  }, 5000));
  EXPECT_FALSE(fim.load());
  ASSERT_EQ(EnviaComandoDespertar(4), 0);
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return fim.load(); }, 5000));
  loop.join();
  EXPECT_EQ(DeveTerminar(), 1);
  QD_MutexObjDestroy(&p.mutex);
}

}  // namespace
