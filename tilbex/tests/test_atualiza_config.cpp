// The settings refresh: the audit switches through the access codes (master and daily), the
// events it writes once per change, the BIN-lookup debugging and the range dump on 0 -> 1.
#include "atualiza_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "bins_dinamicos.h"
#include "configuracao.h"
#include "morvo_test_time.h"
#include "relato_test_util.h"

namespace {

using relato_test::Grava;

// The switches are process-wide, so SetUp puts them back to enabled, locked and no lookup
// debugging, and TearDown does it again for whatever runs next.
class AtualizaConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is fixed before the clock is built, because LocalEpoch and the daily code both work
    // from local time.
    setenv("TZ", "UTC0", 1);
    tzset();
    FinalizaAudit();
    InicializaConfiguracao();
    AuditHabilitado = 1;
    AuditDesbloqueado = 0;
    DepuracaoConsultaBin = 0;
    relogio_.emplace(morvo_test::LocalEpoch(2026, 12, 13, 1, 5, 9));
    relato_test::CriaDir(raiz / "config");
    // With no morvo.ini written yet, this leaves 60817 as the master code, which most tests below
    // rely on.
    LeCodigoAcessoMestre();
    ReiniciaAtualizaConfig();
  }
  void TearDown() override {
    FinalizaAudit();
    AuditHabilitado = 1;
    AuditDesbloqueado = 0;
    DepuracaoConsultaBin = 0;
  }
  // Writes audit.ini with [ControleAudit] "0" (none when empty) and runs one refresh.
  void Refresca(const std::string &valor, const std::string &extra = "") {
    // An empty value still writes the section, just without key 0. Text in `extra` comes last, so
    // it can open a section of its own.
    std::string ini = "[ControleAudit]\r\n";
    if (!valor.empty()) ini += "0=" + valor + "\r\n";
    ASSERT_TRUE(Grava(raiz / "config/audit.ini", ini + extra));
    AtualizaControleAudit();
    morvo_test::FakeClock::Advance(30);
  }
  // The texts of the event-97 records written so far.
  std::vector<std::string> Eventos97() {
    // Closes the trail before its files are read back; a later event would have to open it again.
    FinalizaAudit();
    std::vector<std::string> textos;
    for (const std::string &nome : relato_test::Lista(raiz / "audit"))
      for (const auto &r : relato_test::LeAudit(raiz / ("audit/" + nome)))
        if (r.tipo == AUDIT_EVENTO_CONTROLE) textos.push_back(r.payload);
    return textos;
  }
  relato_test::Raiz raiz;
  // Optional so that the clock can start in SetUp, after the zone is set.
  std::optional<morvo_test::FakeClock> relogio_;
};

TEST_F(AtualizaConfigTest, MasterCodeLocksAndUnlocksOnce) {
  Refresca("");
  EXPECT_EQ(AuditHabilitado.load(), 1);
  EXPECT_EQ(AuditDesbloqueado.load(), 0);
  Refresca("60817");
  EXPECT_EQ(AuditDesbloqueado.load(), 1);
  Refresca("60817");
  // 5 is neither 0 nor an access code: the audit stays enabled but is locked again, which is the
  // second event. Repeating a value adds none.
  Refresca("5");
  EXPECT_EQ(AuditHabilitado.load(), 1);
  EXPECT_EQ(AuditDesbloqueado.load(), 0);
  Refresca("5");
  EXPECT_EQ(Eventos97(), (std::vector<std::string>{"Audit habilitado", "Audit desabilitado"}));
}

TEST_F(AtualizaConfigTest, ZeroStopsTheAuditWithoutEvent) {
  // The unlock comes first so that the test can tell a kept unlocked state from the initial 0.
  Refresca("60817");
  Refresca("0");
  EXPECT_EQ(AuditHabilitado.load(), 0);
  EXPECT_EQ(AuditDesbloqueado.load(), 1);  // kept
  AuditHabilitado = 1;
  EXPECT_EQ(Eventos97(), std::vector<std::string>{"Audit habilitado"});
}

TEST_F(AtualizaConfigTest, SimulatorWithoutKeyUnlocksSilently) {
  // The first test shows the same missing key leaving the audit locked; here the simulator setting
  // alone unlocks it.
  ConfiguracaoTilbex.simulador = 1;
  Refresca("");
  EXPECT_EQ(AuditHabilitado.load(), 1);
  EXPECT_EQ(AuditDesbloqueado.load(), 1);
  EXPECT_TRUE(Eventos97().empty());
}

TEST_F(AtualizaConfigTest, MasterCodeFromMorvoIni) {
  ASSERT_TRUE(Grava(raiz / "config/morvo.ini", "[ControleAudit]\r\nCodigoAcessoMestre=12345\r\n"));
  // The master code changes on this call, and the configured 12345 then replaces 60817 rather than
  // joining it.
  LeCodigoAcessoMestre();
  Refresca("60817");
  EXPECT_EQ(AuditDesbloqueado.load(), 0);
  Refresca("12345");
  EXPECT_EQ(AuditDesbloqueado.load(), 1);
}

TEST_F(AtualizaConfigTest, DailyCode) {
  // 10000 + the first 4 bytes of MD5("13122026" "60817"), big-endian, mod 90000.
  const struct tm hoje = morvo_test::LocalTm(2026, 12, 13);
  const struct tm ontem = morvo_test::LocalTm(2026, 12, 12);
  // The remainder here is 51462, and 10000 + 51462 = 61462. The offset keeps every code at five
  // digits, 10000 to 99999.
  EXPECT_EQ(CodigoAcessoDiario(&hoje, 60817), 61462);
  EXPECT_EQ(CodigoAcessoDiario(&ontem, 60817), 46532);
  // Yesterday's code is a well-formed one, yet it must not unlock today.
  Refresca("46532");
  EXPECT_EQ(AuditDesbloqueado.load(), 0);
  Refresca("61462");
  EXPECT_EQ(AuditDesbloqueado.load(), 1);
}

TEST_F(AtualizaConfigTest, BinLookupDebugByCode) {
  const struct {
    const char *valor;
    int esperado;
  } casos[] = {{"60817", 1}, {"61462", 1}, {"46532", 0}, {"1", 0}, {"", 0}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.valor);
    Refresca("1", std::string("[DepuracaoConsultaBin]\r\nControleProcuraBin=") + c.valor + "\r\n");
    EXPECT_EQ(DepuracaoConsultaBin.load(), c.esperado);
  }
}

TEST_F(AtualizaConfigTest, RangeDumpOnlyWhenSwitchedOn) {
  relato_test::CriaDir(raiz / "audit");
  const std::string dump = raiz / "audit/ranges-********-20261213.txt";
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nHabilitaDumpRanges=1\r\n"));
  Refresca("1");
  EXPECT_FALSE(relato_test::Existe(dump));  // 1 at start, 1 now: no change
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nHabilitaDumpRanges=0\r\n"));
  Refresca("1");
  EXPECT_EQ(HabilitaDumpRanges(), 0);
  ASSERT_TRUE(Grava(raiz / "config/tilbex.ini", "[Geral]\r\nHabilitaDumpRanges=1\r\n"));
  Refresca("1");
  EXPECT_EQ(HabilitaDumpRanges(), 1);
  ASSERT_TRUE(relato_test::Existe(dump));
  // The switch stays at 1 for the next refresh; with the file removed, a repeated dump would show
  // up as a new file.
  remove(dump.c_str());
  Refresca("1");
  EXPECT_FALSE(relato_test::Existe(dump));
}

}  // namespace
