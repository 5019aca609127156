// Tilbex's mirror-log writer: files and records as the export collector sees them, the switch,
// the extensions, the day change, and failures while another process holds byte 0.
#include "espelho_tilbex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "console.h"
#include "espelho_registro.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "qd_relogio.h"
#include "relato_test_util.h"

namespace {

using morvo_test::LocalEpoch;
using relato_test::Raiz;

// Writes mirror-log records through Tilbex's entry points and compares the day files byte for byte
// with records built by the shared encoder. SetUp turns the log on in the ini file, resets and
// initialises the writer, and then puts the clock at 31 December 2026, 14:05:09, which fixes both
// the file name and the time in the records. The writer's switch and extension outlive a call, so
// tests that need them chosen afresh reset the writer first. The failure tests also read the audit
// file and the console message.
class EspelhoTilbexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizaAudit();
    AuditHabilitado = 1;
    relato_test::CriaDir(raiz / "config");
    Liga(1);
    ReiniciaEspelhoLog();
    ASSERT_EQ(InicializaEspelhoLog(), 0);
    // The retry pauses sleep through the fake clock: instant, and counted.
    relogio_.emplace(LocalEpoch(2026, 12, 31, 14, 5, 9));
  }
  void TearDown() override {
    FinalizaAudit();
    relogio_.reset();
    AuditHabilitado = 1;
    ReiniciaEspelhoLog();
  }
  // Only rewrites the ini file; the test that passes 0 also resets the writer, which SetUp has
  // already initialised with 1. A failed ASSERT in here ends this helper, not its caller.
  void Liga(int valor) {
    ASSERT_TRUE(relato_test::Grava(raiz / "config/morvo.ini",
                                   "[EspelhoLog]\r\nGeraEspelhoLog=" + std::to_string(valor) +
                                       "\r\n"));
  }
  // The long record the encoder builds for the clock's time.
  std::string Longo(uint16_t operacao, uint16_t codigo, uint16_t rede, const char *empresa,
                    const char *terminal, const char *nsu, const std::string &payload) {
    // The time is taken at this call, so the expected record matches only while the clock shows
    // the same time as when the tested record was written.
    struct tm hora;
    QD_RelogioLocal(&hora);
    uint8_t registro[ESPELHO_MAX_REGISTRO];
    uint32_t n = 0;
    EspelhoParte parte{payload.data(), static_cast<uint32_t>(payload.size())};
    EXPECT_EQ(MontaRegLogExportacaoLongo(registro, sizeof registro, &n, operacao, codigo, rede,
                                         &hora, empresa, terminal, nsu, &parte, 1),
              0);
    return std::string(reinterpret_cast<char *>(registro), n);
  }
  std::string Arquivo(const std::string &ext) { return raiz / ("espelho.log/20261231." + ext); }
  Raiz raiz;
  std::optional<morvo_test::FakeClock> relogio_;
};

// Null texts are filled, not left blank: the terminal becomes eight asterisks at offset 54 and the
// nsu six zeros at 62. That ends the 68-byte header, so 144 payload bytes make a 212-byte file.
TEST_F(EspelhoTilbexTest, CaptureRecordIsTheSharedEncodersRecord) {
  const std::string payload(144, 'P');
  ASSERT_EQ(GravaEspelhoLogRede(1, ESPELHO_TLX_CODIGO_CAPTURA_REQUISICAO, 125, "12345678",
                                nullptr, nullptr, payload.data(), 144),
            0);
  std::string esperado = Longo(1, 520, 125, "12345678", nullptr, nullptr, payload);
  std::string lido = relato_test::Le(Arquivo("125"));
  EXPECT_EQ(lido, esperado);
  ASSERT_EQ(lido.size(), 68u + 144u);
  EXPECT_EQ(lido.substr(54, 8), "********");
  EXPECT_EQ(lido.substr(62, 6), "000000");
  EXPECT_EQ(relato_test::Lista(raiz / "espelho.log"), std::vector<std::string>{"20261231.125"});
}

// Network 126 gets no file of its own: its record shares the .log file with the short form, while
// the last argument 901 does name a file. The .log file holds 68 + 1 bytes of long record and 48 +
// 3 of short, 120 in all.
TEST_F(EspelhoTilbexTest, ExtensionsByForm) {
  ASSERT_EQ(GravaEspelhoLogRede(1, 516, 126, nullptr, nullptr, "123456", "r", 1), 0);
  ASSERT_EQ(GravaEspelhoLog(1, 512, nullptr, "adm", 3), 0);
  ASSERT_EQ(GravaEspelhoLogExtRede(1, 512, nullptr, "adm", 3, 901), 0);
  EXPECT_EQ(relato_test::Lista(raiz / "espelho.log"),
            (std::vector<std::string>{"20261231.901", "20261231.log"}));
  std::string log = relato_test::Le(Arquivo("log"));
  ASSERT_EQ(log.size(), (68u + 1u) + (48u + 3u));
  EXPECT_EQ(log.substr(62, 6), "123456");
  // The second record starts at 69 with its code two bytes in, low byte first: 00 02 is 0x0200.
  // The length 2 is needed because the literal begins with a zero byte.
  EXPECT_EQ(log.substr(69 + 2, 2), std::string("\x00\x02", 2));  // short form: code 512
}

// With the switch off the ordinary calls still return 0, so the result does not tell a skipped
// record from a written one. The Carga form writes all the same, to .car even for network 125.
TEST_F(EspelhoTilbexTest, OffWritesOnlyTheForcedForm) {
  Liga(0);
  ReiniciaEspelhoLog();
  EXPECT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "x", 1), 0);
  EXPECT_EQ(GravaEspelhoLog(1, 512, nullptr, "x", 1), 0);
  EXPECT_EQ(VerificaViradaEspelho(125), 0);
  EXPECT_TRUE(relato_test::Lista(raiz / "espelho.log").empty());
  ASSERT_EQ(GravaEspelhoLogCarga(1, 520, 125, "12345678", "T0000001", "000042", "carga", 5), 0);
  EXPECT_EQ(relato_test::Lista(raiz / "espelho.log"), std::vector<std::string>{"20261231.car"});
  EXPECT_EQ(relato_test::Le(Arquivo("car")),
            Longo(1, 520, 125, "12345678", "T0000001", "000042", "carga"));
}

// The file must be opened without truncation and the record added after whatever it holds, even
// bytes that are no record.
TEST_F(EspelhoTilbexTest, ExistingDayFileIsAppendedTo) {
  ASSERT_TRUE(relato_test::Grava(Arquivo("125"), "registros de um modulo"));
  ASSERT_EQ(GravaEspelhoLogRede(0, 0, 125, nullptr, nullptr, nullptr, "abc", 3), 0);
  EXPECT_EQ(relato_test::Le(Arquivo("125")),
            "registros de um modulo" + Longo(0, 0, 125, nullptr, nullptr, nullptr, "abc"));
}

TEST_F(EspelhoTilbexTest, ComplementFollowsThePayload) {
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "x", 1), 0);
  ASSERT_EQ(GravaEspelhoLogComplemento(1, 516, 5, nullptr, nullptr, nullptr, "abc", 3, "DEFG", 4),
            0);
  std::string lido = relato_test::Le(Arquivo("125"));  // the process-wide extension
  std::string segundo = lido.substr(69);
  EXPECT_EQ(segundo, Longo(1, 516, 5, nullptr, nullptr, nullptr, "abcDEFG"));
  std::string grande(2048, 'g');
  // Payload and complement are measured together: 2048 + 1 = 2049 bytes is too long and gives
  // EINVAL.
  EXPECT_EQ(GravaEspelhoLogComplemento(1, 516, 5, nullptr, nullptr, nullptr, grande.data(), 2048,
                                       "X", 1),
            EINVAL);
}

// The first record after a reset fixes the extension for the Global form, whatever network later
// records carry: after 112, network 5 goes to .112. A reset forgets the extension but leaves the
// files, so .112 is still listed beside .log.
TEST_F(EspelhoTilbexTest, ProcessWideExtensionIsTheFirstRecordsOne) {
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 112, nullptr, nullptr, nullptr, "a", 1), 0);
  ASSERT_EQ(GravaEspelhoLogRedeGlobal(1, 520, 5, nullptr, nullptr, nullptr, "b", 1), 0);
  EXPECT_EQ(relato_test::Lista(raiz / "espelho.log"), std::vector<std::string>{"20261231.112"});
  ReiniciaEspelhoLog();
  ASSERT_EQ(GravaEspelhoLog(1, 512, nullptr, "c", 1), 0);  // the short form fixes "log"
  ASSERT_EQ(GravaEspelhoLogRedeGlobal(1, 520, 125, nullptr, nullptr, nullptr, "d", 1), 0);
  EXPECT_EQ(relato_test::Lista(raiz / "espelho.log"),
            (std::vector<std::string>{"20261231.112", "20261231.log"}));
  EXPECT_EQ(relato_test::Le(Arquivo("log")).size(), (48u + 1u) + (68u + 1u));
}

// The check returns 0 whether or not it creates a file, so only the folder shows the difference.
// At 03:59:59 there is no new file; at 04:00:00 an empty one appears without any record being
// written.
TEST_F(EspelhoTilbexTest, DayChangeCreatesTheFileAheadAndWaitsForFourOClock) {
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "a", 1), 0);
  ASSERT_EQ(VerificaViradaEspelho(125), 0);
  relogio_->Set(LocalEpoch(2027, 1, 1, 3, 59, 59));
  ASSERT_EQ(VerificaViradaEspelho(125), 0);
  EXPECT_FALSE(relato_test::Existe(raiz / "espelho.log/20270101.125"));
  relogio_->Set(LocalEpoch(2027, 1, 1, 4, 0, 0));
  ASSERT_EQ(VerificaViradaEspelho(125), 0);
  EXPECT_EQ(relato_test::Le(raiz / "espelho.log/20270101.125"), "");
  EXPECT_EQ(relato_test::Le(Arquivo("125")).size(), 69u);  // untouched
}

TEST_F(EspelhoTilbexTest, LockHeldByAnotherProcessLosesTheRecordAndReportsC) {
  AuditHabilitado = 0;  // failure reports reach the audit file all the same
  ASSERT_TRUE(relato_test::Grava(Arquivo("125"), ""));
  relato_test::Filho filho = relato_test::Inicia(
      {relato_test::Prog("prog_tilbex_relato"), "trava", Arquivo("125"), "20000"});
  ASSERT_GT(filho.pid, 0);
  ASSERT_TRUE(relato_test::EsperaTexto(filho, "TRAVADO"));
  const std::string payload(144, 'Q');
  int s = GravaEspelhoLogRede(1, 520, 125, "12345678", nullptr, nullptr, payload.data(), 144);
  // The child is ended before any result is checked, so a failed ASSERT below cannot leave it
  // holding the lock.
  kill(filho.pid, SIGTERM);
  relato_test::Termina(filho);
  EXPECT_NE(s, 0);
  EXPECT_EQ(morvo_test::FakeClock::Sleeps(), 300u);  // 301 tries
  EXPECT_EQ(relato_test::Le(Arquivo("125")), "");  // the record is lost
  std::string audit = relato_test::ArquivoUnico(raiz / "audit");
  ASSERT_FALSE(audit.empty());
  bool inteiro = false;
  std::vector<relato_test::RegistroLido> r = relato_test::LeAudit(audit, &inteiro);
  EXPECT_TRUE(inteiro);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].tipo, 'A');
  ASSERT_EQ(r[0].payload.size(), 4u + strlen("Erro lock log exportacao"));
  // The payload opens with the error code, low byte first; two bytes are enough for an errno
  // value. The uint8_t casts prevent sign extension of bytes from 0x80 up.
  uint32_t erro = static_cast<uint8_t>(r[0].payload[0]) | (static_cast<uint8_t>(r[0].payload[1]) << 8);
  EXPECT_EQ(static_cast<int>(erro), s);
  EXPECT_EQ(r[0].payload.substr(4), "Erro lock log exportacao");
  EXPECT_EQ(r[1].tipo, 'C');
  // The C entry carries the whole record, header and payload, so what the day file lost is kept
  // here.
  EXPECT_EQ(r[1].payload, Longo(1, 520, 125, "12345678", nullptr, nullptr, payload));
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0000.msg"), "Erro lock log exportacao");
}

TEST_F(EspelhoTilbexTest, WriteFailureReportsEAndLeavesNoPartialRecord) {
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "a", 1), 0);
  // The fault lasts for as many writes as the writer has tries, so each try fails and none of the
  // fault is left for later writes.
  PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 0, ESPELHO_TLX_TENTATIVAS_GRAVACAO);
  int s = GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "perdido", 7);
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(s, ENOSPC);
  EXPECT_EQ(morvo_test::FakeClock::Sleeps(), 100u);
  // This record must follow the first one directly; bytes left behind by the failed tries would
  // stand between them and break the comparison.
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "b", 1), 0);
  EXPECT_EQ(relato_test::Le(Arquivo("125")), Longo(1, 520, 125, nullptr, nullptr, nullptr, "a") +
                                                 Longo(1, 520, 125, nullptr, nullptr, nullptr, "b"));
  std::vector<relato_test::RegistroLido> r =
      relato_test::LeAudit(relato_test::ArquivoUnico(raiz / "audit"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].payload.substr(4), "Erro write log exportacao");
  EXPECT_EQ(r[1].tipo, 'E');
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0000.msg"), "Erro write log exportacao");
}

// A single EIO is absorbed: the call returns 0, the record is there once, and with nothing to
// report no audit folder is created.
TEST_F(EspelhoTilbexTest, OneWriteFailureIsRetried) {
  PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1);
  ASSERT_EQ(GravaEspelhoLogRede(1, 520, 125, nullptr, nullptr, nullptr, "a", 1), 0);
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(relato_test::Le(Arquivo("125")), Longo(1, 520, 125, nullptr, nullptr, nullptr, "a"));
  EXPECT_FALSE(relato_test::Existe(raiz / "audit"));
}

}  // namespace
