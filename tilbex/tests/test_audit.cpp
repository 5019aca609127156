// Tilbex's audit trail: the file, its records as a reader sees them, cutting and masking of PDV
// messages, tags, the switches, reopening and its failures, the date change, and the monitor's
// reports.
#include "audit.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "audit_campos.h"
#include "console.h"
#include "morvo_test_time.h"
#include "plat_fault.h"
#include "relato_test_util.h"
#include "sistema.h"

namespace {

using morvo_test::LocalEpoch;
using relato_test::Raiz;
using relato_test::RegistroLido;

// Closing the trail first makes each test's first record open a file under its own root. The fake
// clock starts at 14:05:09 on 31 December, which gives that file the name 12311405.000: month,
// day, hour and minute.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizaAudit();
    // Drops identification text left pending by an earlier test, which would otherwise appear as
    // an extra first record.
    DefineTextoIdentificacaoAudit(nullptr);
    AuditHabilitado = 1;
    AuditDesbloqueado = 0;
    relato_test::CriaDir(raiz / "config");
    relogio_.emplace(LocalEpoch(2026, 12, 31, 14, 5, 9));
  }
  void TearDown() override {
    // The trail is closed while the fake clock is still in place.
    FinalizaAudit();
    relogio_.reset();
    AuditHabilitado = 1;
    AuditDesbloqueado = 0;
  }
  // Reads the file without closing the trail, so a record must be there as soon as its writer
  // returns. The `inteiro` check also fails the test if the file does not end on a whole record.
  std::vector<RegistroLido> Registros(const std::string &nome = "audit/12311405.000") {
    bool inteiro = false;
    std::vector<RegistroLido> r = relato_test::LeAudit(raiz / nome, &inteiro);
    EXPECT_TRUE(inteiro) << nome;
    return r;
  }
  Raiz raiz;
  std::optional<morvo_test::FakeClock> relogio_;
};

// A request of `tamanho` bytes: code 0x20, version 0x0200, field 1 at bytes 30-48, field 2 (a
// 16-digit card) at bytes 50-65, then filler fields.
std::string Requisicao300(size_t tamanho = 300) {
  // The header takes 30 bytes, so `tamanho` must be at least 30.
  std::string m(30, '\0');
  m[0] = 0x00;
  m[1] = 0x02;
  m[2] = 1;
  m[3] = 0x20;
  memcpy(&m[4], "00000001", 8);
  memcpy(&m[20], "12345678", 8);
  m += std::string("0000000000000001000") + '\0';  // bytes 30-49
  m += std::string("4111111111111111") + '\0';     // bytes 50-66
  m += std::string("123") + '\0';
  while (m.size() < tamanho) m += 'F';
  // The fields end at byte 70, so a shorter size cuts through them: 40 bytes stop inside field 1.
  m.resize(tamanho);
  // The length after the header goes low byte first: for 300 bytes it is 270, stored as 0x0E,
  // 0x01.
  m[28] = static_cast<char>((tamanho - 30) & 0xFF);
  m[29] = static_cast<char>((tamanho - 30) >> 8);
  return m;
}

TEST_F(AuditTest, FileNameAndRecordLayout) {
  GravaAudit(49, 3, "abc", 0, 0, 0, 0, 0, 0, 0);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].hora, "14:05:09");
  EXPECT_EQ(r[0].tipo, 49);
  EXPECT_EQ(r[0].payload, "abc");
  char caminho[512];
  ASSERT_EQ(ObtemArquivoAuditAtual(caminho, sizeof caminho), 0);
  EXPECT_NE(std::string(caminho).find("12311405.000"), std::string::npos);
  // The payload is scrambled on disk.
  std::string bytes = relato_test::Le(raiz / "audit/12311405.000");
  // The two-byte length, low byte first, does not count itself: 12 = 9 bytes of record header + 3
  // of payload, 14 in all. The payload therefore starts at byte 11.
  ASSERT_EQ(bytes.size(), 14u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x0c\x00", 2));
  EXPECT_NE(bytes.substr(11), "abc");
}

TEST_F(AuditTest, DirectoryFromAuditIni) {
  // The leading \morvo stands for the test's root and the backslashes become separators. The test
  // does not create trilha/tilbex, so the writer has to.
  ASSERT_TRUE(relato_test::Grava(raiz / "config/audit.ini",
                                 "[Geral]\r\nDiretorioAudit=\\morvo\\trilha\\tilbex\r\n"));
  GravaRegistroAuditTexto(69, "evento");
  std::vector<RegistroLido> r = Registros("trilha/tilbex/12311405.000");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, "evento");
}

TEST_F(AuditTest, RequestCutMaskedAndTagged) {
  const std::string m = Requisicao300();
  // A locked audit keeps 64 bytes of the request and appends the tags after the cut. The card
  // starts at byte 50, so 14 of its 16 digits fall before the cut: 6 shown and 8 masked.
  GravaAuditTempo('2', 300, m.data(), 5, 7, 265, 12, 0x82);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tipo, '2');
  const std::string tags = "[S= 5/7; R=265][T= 12][L= 82]";
  ASSERT_EQ(r[0].payload.size(), 64u + tags.size());
  EXPECT_EQ(r[0].payload.substr(64), tags);
  // The card crossing byte 64: first 6 digits, then '*' up to the cut.
  EXPECT_EQ(r[0].payload.substr(50, 14), "411111********");
  EXPECT_EQ(r[0].payload.substr(0, 50), m.substr(0, 50));
}

TEST_F(AuditTest, RequestWholeWhenUnlocked) {
  // Unlocking lifts the cut but not the masking: the card now shows its first 6 and last 2 digits,
  // with 8 asterisks between them.
  AuditDesbloqueado = 1;
  const std::string m = Requisicao300();
  GravaAuditPdv('2', 300, m.data(), 0, 0, 0);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].payload.size(), 300u);  // S1 0: no tag
  EXPECT_EQ(r[0].payload.substr(50, 16), "411111********11");
  EXPECT_EQ(r[0].payload.substr(67, 3), "***");  // field 3 of the purchase is masked whole
  EXPECT_EQ(r[0].payload.substr(70), m.substr(70));
}

TEST_F(AuditTest, ReplyCutAndTrackScanned) {
  std::string resposta(30, '\0');
  resposta[2] = 0;
  // "\x30" is kept apart from "D" because a hex escape takes every hex digit that follows it.
  // These two bytes sit at 30 and 31, so the track starts at byte 32.
  resposta += std::string("\x30") + "D" + "4111111111111111=25121010000012345678" + "...........";
  resposta += std::string(200, 'R');
  GravaAuditPdv('1', static_cast<int32_t>(resposta.size()), resposta.data(), 0, 0, 0);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  // A locked reply is cut at 112 bytes, not at the request's 64. The track ends at byte 68, so it
  // is masked whole: the card keeps 6 and 4 digits, and the 20 digits after '=' keep 7 at each
  // end.
  ASSERT_EQ(r[0].payload.size(), 112u);
  EXPECT_EQ(r[0].payload.substr(32, 37), "411111******1111=2512101******2345678");
}

TEST_F(AuditTest, TagTable) {
  struct Caso {
    int32_t s1, s2, r, t;
    uint32_t l;
    int32_t tp, n;
    // A zero s1 drops the whole S tag, even with s2 and r set. s2 is printed as 16 bits, so 70000
    // becomes 70000 - 65536 = 4464. A t of -1 gives no tag, and l is printed in hexadecimal.
    const char *esperado;
  } casos[] = {
      {5, 7, 265, 12, 0x82, 0, 0, "[S= 5/7; R=265][T= 12][L= 82]"},
      {0, 7, 265, 0, 0, 0, 0, ""},
      {1, 70000, 4, 0, 0, 3, 9, "[S= 1/4464; R=4][Tp= 3][N= 9]"},
      {0, 0, 0, -1, 0xABCu, 0, 0, "[L= abc]"},
  };
  for (const Caso &c : casos) {
    char saida[256];
    size_t n = MontaTagsAudit(saida, sizeof saida, c.s1, c.s2, c.r, c.t, c.l, c.tp, c.n);
    EXPECT_STREQ(saida, c.esperado);
    EXPECT_EQ(n, strlen(c.esperado));
  }
}

TEST_F(AuditTest, DisabledAuditWritesNothingThroughGravaAudit) {
  // Both the plain and the PDV entry points must honour the switch, so each is called once here.
  AuditHabilitado = 0;
  GravaAudit(49, 3, "abc", 0, 0, 0, 0, 0, 0, 0);
  GravaAuditPdv('2', 40, Requisicao300(40).data(), 1, 1, 1);
  // The writer itself has no switch: mirror-log reports still arrive.
  GravaRegistroAuditTilbex('A', 4, "erro");
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tipo, 'A');
  EXPECT_EQ(r[0].payload, "erro");
}

TEST_F(AuditTest, ControlKeyOfAuditIni) {
  ASSERT_TRUE(relato_test::Grava(raiz / "config/audit.ini", "[ControleAudit]\r\n0=0\r\n"));
  LeControleAudit();
  EXPECT_EQ(AuditHabilitado, 0);
  // A file without the key turns the audit back on; the 0 read before is not kept.
  ASSERT_TRUE(relato_test::Grava(raiz / "config/audit.ini", "[Geral]\r\n"));
  LeControleAudit();
  EXPECT_EQ(AuditHabilitado, 1);
}

TEST_F(AuditTest, ReopensOnlyAfterThreeHundredSeconds) {
  ASSERT_TRUE(relato_test::Grava(raiz / "config/audit.ini",
                                 "[Geral]\r\nDiretorioAudit=\\morvo\\bloq\r\n"));
  // A regular file takes the directory's name, so the writer can neither create the directory nor
  // open a file in it.
  ASSERT_TRUE(relato_test::Grava(raiz / "bloq", "a file where the directory should be"));
  GravaRegistroAuditTexto(70, "perdido 1");
  char caminho[512];
  // The result is 2 while no audit file is open after a failed attempt, against 0 in the layout
  // test.
  EXPECT_EQ(ObtemArquivoAuditAtual(caminho, sizeof caminho), 2);
  // With the obstacle gone, only the 300-second wait can still keep the next record out.
  unlink((raiz / "bloq").c_str());
  relogio_->Set(LocalEpoch(2026, 12, 31, 14, 10, 8));  // 299 s later: still dropped
  GravaRegistroAuditTexto(70, "perdido 2");
  EXPECT_FALSE(relato_test::Existe(raiz / "bloq"));
  relogio_->Set(LocalEpoch(2026, 12, 31, 14, 10, 9));  // 300 s: a new attempt
  GravaRegistroAuditTexto(70, "gravado");
  // The file is named after the minute of the successful opening, 14:10. The two dropped records
  // are not written later.
  std::vector<RegistroLido> r = Registros("bloq/12311410.000");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload, "gravado");
}

// While the audit directory is a regular file, every opening fails with ENOTDIR: each attempt,
// not each record, prints the console line with the file and the cause and tells the operator.
TEST_F(AuditTest, FailedOpeningNamesTheFileAndTheCauseOncePerAttempt) {
  ASSERT_TRUE(relato_test::Grava(raiz / "config/audit.ini",
                                 "[Geral]\r\nDiretorioAudit=\\morvo\\bloq\r\n"));
  ASSERT_TRUE(relato_test::Grava(raiz / "bloq", "a file where the directory should be"));
  // The operator messages are written to tmp as numbered .msg files.
  relato_test::CriaDir(raiz / "tmp");
  // The expected text comes from strerror itself, so the comparison does not depend on the
  // system's wording.
  const std::string causa = strerror(ENOTDIR);
  const std::string primeiro = raiz / "bloq/12311405.000";
  const std::string segundo = raiz / "bloq/12311410.000";

  testing::internal::CaptureStdout();
  GravaRegistroAuditTexto(70, "perdido 1");
  GravaRegistroAuditTexto(70, "perdido 2");
  // The second pair of records falls in the second attempt, whose file name carries the new
  // minute, 14:10. Four records thus give two reports.
  relogio_->Set(LocalEpoch(2026, 12, 31, 14, 10, 9));  // 300 s: the next attempt
  GravaRegistroAuditTexto(70, "perdido 3");
  GravaRegistroAuditTexto(70, "perdido 4");
  const std::string saida = testing::internal::GetCapturedStdout();

  EXPECT_EQ(saida, "Erro na Criacao do Arquivo AUDIT.\n" + primeiro + ": " + causa + "\n" +
                       "Erro na Criacao do Arquivo AUDIT.\n" + segundo + ": " + causa + "\n");
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0000.msg"),
            "Erro na Criacao do Arquivo AUDIT. " + primeiro + ": " + causa);
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0001.msg"),
            "Erro na Criacao do Arquivo AUDIT. " + segundo + ": " + causa);
  EXPECT_EQ(relato_test::Lista(raiz / "tmp").size(), 2u);
  char caminho[512];
  EXPECT_EQ(ObtemArquivoAuditAtual(caminho, sizeof caminho), 2);
  // A failed opening does not fall back to the default audit directory.
  EXPECT_FALSE(relato_test::Existe(raiz / "audit"));
}

TEST_F(AuditTest, DateChangeStartsANewFile) {
  relogio_->Set(LocalEpoch(2026, 12, 31, 23, 59, 50));
  GravaRegistroAuditTexto(70, "velho");
  // Only 15 seconds pass, far less than the 300-second retry wait: a new date opens a new file at
  // once. Its name has no year, so 1 January at 00:00 gives 01010000.000.
  relogio_->Set(LocalEpoch(2027, 1, 1, 0, 0, 5));
  GravaRegistroAuditTexto(70, "novo");
  std::vector<RegistroLido> a = Registros("audit/12312359.000");
  std::vector<RegistroLido> b = Registros("audit/01010000.000");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].payload, "velho");
  EXPECT_EQ(b[0].payload, "novo");
  EXPECT_EQ(b[0].hora, "00:00:05");
}

TEST_F(AuditTest, TwoOpeningsInOneMinuteShareTheFile) {
  GravaRegistroAuditTexto(70, "um");
  FinalizaAudit();
  // The second opening, 31 seconds later, is still in minute 14:05 and gets the same name, so it
  // must append rather than truncate.
  relogio_->Set(LocalEpoch(2026, 12, 31, 14, 5, 40));
  GravaRegistroAuditTexto(70, "dois");
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].payload, "um");
  EXPECT_EQ(r[1].payload, "dois");
}

TEST_F(AuditTest, IdentificationTextOnceBeforeTheNextRecord) {
  // The text is held until a record is written, then goes out ahead of it as a record of type 0.
  // The second record shows that it is not repeated.
  DefineTextoIdentificacaoAudit("Versao 5.0.0.37/TcpIp");
  GravaRegistroAuditTexto(70, "um");
  GravaRegistroAuditTexto(70, "dois");
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].tipo, 0);
  EXPECT_EQ(r[0].payload, "Versao 5.0.0.37/TcpIp");  // no source text is appended
  EXPECT_EQ(r[1].payload, "um");
  EXPECT_EQ(r[2].payload, "dois");
}

// A write that fails, wholly (an injected fault) or after storing part of its record (the
// file-size limit cuts it), leaves no partial record, and the next record follows the last
// whole one.
TEST_F(AuditTest, FailedWriteLeavesNoPartialRecord) {
  const std::string arquivo = raiz / "audit/12311405.000";
  struct Caso {
    const char *nome;
    // A plain function pointer takes only lambdas without captures, so the file's path is passed
    // as an argument.
    void (*falha)(const std::string &arquivo);
  } casos[] = {
      {"injected fault",
       [](const std::string &) {
         PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 0, 1);
         GravaRegistroAuditTexto(70, "perdido");
         // Cleared at once, so that the "depois" record can be written.
         PLAT_FaultClear(PLAT_FAULT_WRITE);
       }},
      {"file-size limit",
       [](const std::string &arquivo) {
         struct stat st;
         ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
         struct rlimit antes;
         ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
         struct rlimit limite = antes;
         // The limit is ten bytes past the current end, so the system stores at most ten bytes of
         // the record before refusing the rest. Only the soft limit is lowered, which lets the
         // process raise it again without privileges.
         limite.rlim_cur = static_cast<rlim_t>(st.st_size) + 10;
         // The default action of SIGXFSZ ends the process; when it is ignored, the write returns
         // an error instead.
         void (*sinal)(int) = signal(SIGXFSZ, SIG_IGN);
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
         GravaRegistroAuditTexto(70, "perdido: passa do limite do arquivo");
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &antes), 0);
         signal(SIGXFSZ, sinal);
       }},
  };
  std::vector<std::string> esperados;
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    GravaRegistroAuditTexto(70, (std::string("antes, ") + c.nome).c_str());
    esperados.push_back(std::string("antes, ") + c.nome);
    c.falha(arquivo);
    // Registros also checks that the file ends on a whole record, so leftover bytes of the failed
    // write would fail here, before the next record is appended.
    EXPECT_EQ(Registros().size(), esperados.size());
    GravaRegistroAuditTexto(70, (std::string("depois, ") + c.nome).c_str());
    esperados.push_back(std::string("depois, ") + c.nome);
  }
  std::vector<std::string> lidos;
  for (const RegistroLido &r : Registros()) lidos.push_back(r.payload);
  EXPECT_EQ(lidos, esperados);
}

// A forked child writes its records without the parent's sync thread, which it does not have.
TEST_F(AuditTest, ForkedChildWritesAndSyncsItsOwnRecords) {
  GravaRegistroAuditTexto(70, "pai");
  // Only the thread that calls fork exists in the child. A write that waited for a sync thread of
  // the parent would never return.
  const pid_t pid = fork();
  if (pid == 0) {
    GravaRegistroAuditTexto(70, "filho");
    // _exit skips the exit handlers and the rest of the test program, which belong to the parent.
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  // Polling with a 20-second bound turns a stuck child into a failed test instead of a hung one.
  const bool terminou =
      morvo_test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
  if (!terminou) {
    // A child that is stuck is killed and then reaped, so it does not outlive the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(terminou) << "the child's write never returned";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].payload, "filho");
}

TEST_F(AuditTest, EventRecordsThroughTheSystemHook) {
  InstalaRelatoTilbex();
  // The fields are pairs of text and length, closed by a null pointer. Each field is followed by
  // '|', even an empty one: "A|", "BC|" and "|" give "A|BC||".
  GravaAuditCampos(48, "A", 1, "BC", 2, "", 0, (const void *)nullptr);
  // Removes the hook again, since it would otherwise stay installed for the tests that follow.
  DefineRelatoSistema(nullptr, nullptr);
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tipo, 48);
  EXPECT_EQ(r[0].payload, "A|BC||");
}

TEST_F(AuditTest, TypeThreePayloadGetsTheWritersCardMasking) {
  // Eleven characters come before the card, so its digits start at offset 11. The first six must
  // survive while the full number must not be found anywhere in the payload.
  std::string dados = "0123456789;4111111111111111=25121010000012345678";
  GravaRegistroAuditTilbex('3', static_cast<int32_t>(dados.size()), dados.data());
  std::vector<RegistroLido> r = Registros();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.find("4111111111111111"), std::string::npos);
  EXPECT_EQ(r[0].payload.substr(11, 6), "411111");
}

TEST(AuditAuxiliares, DumpLine) {
  // The values sit at the edges of the printable range: 0x7d is shown as '}', but 0x7e already
  // becomes a dot, as do 0x00 and 0xff.
  const uint8_t bytes[16] = {0x00, 'A', 0x7e, 0x7d, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
  char linha[80];
  MontaLinhaDumpPdv(bytes, 16, linha);
  std::string l = linha;
  ASSERT_EQ(l.size(), 79u);
  EXPECT_EQ(l.substr(0, 12), "00 41 7e 7d ");
  // Each byte takes three columns, so the eighth ends at column 23, where a '-' replaces the space
  // between the halves. The sixteenth starts at 15 * 3 = 45, and the text column runs from 60 to
  // 75.
  EXPECT_EQ(l[23], '-');
  EXPECT_EQ(l.substr(45, 2), "ff");
  EXPECT_EQ(l.substr(60, 4), ".A.}");
  EXPECT_EQ(l.substr(75, 1), ".");
}

TEST(AuditAuxiliares, CodeList) {
  EXPECT_EQ(ProcuraCodigoLista("222222", "111111222222333333"), 1);
  EXPECT_EQ(ProcuraCodigoLista("333333", "111111222222333333"), 1);
  // Entries are six characters long with no separator, and only whole entries match. "122222" does
  // occur in the list, at offset 5, but straddles two entries.
  EXPECT_EQ(ProcuraCodigoLista("122222", "111111222222"), 0);
  EXPECT_EQ(ProcuraCodigoLista("33333", "111111333333"), 0);
  EXPECT_EQ(ProcuraCodigoLista("333333", "11111133333"), 0);  // a cut last entry
}

// The monitor's report of a holder asking again, through Tilbex's reporters.
TEST(AuditMonitor, P2ReportReachesOperatorAndAudit) {
  // This case has no fixture, so it sets up a root of its own for the program's output.
  Raiz raiz;
  relato_test::CriaDir(raiz / "tmp");
  // The report is made in a separate process, and its exit code is part of what is checked.
  EXPECT_EQ(relato_test::Executa({relato_test::Prog("prog_tilbex_relato"), "p2"}), TLX_SAIDA_P2_P3);
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0000.msg"),
            "Ocorreu queda, avisar Quillonar Dextro");
  EXPECT_EQ(relato_test::TextoMsg(raiz / "tmp/arq_0001.msg"), "P2");
  // The file's name depends on when the program ran, so it is found as the single file in the
  // directory.
  std::string arquivo = relato_test::ArquivoUnico(raiz / "audit");
  ASSERT_FALSE(arquivo.empty());
  bool inteiro = false;
  std::vector<RegistroLido> r = relato_test::LeAudit(arquivo, &inteiro);
  EXPECT_TRUE(inteiro);
  std::string tipos;
  for (const RegistroLido &x : r) tipos.push_back(static_cast<char>(x.tipo));
  // The order matters as well as the count: four 'S' records come before three 's' ones. The
  // fourth carries a 256-byte block whose first 248 bytes must be zero.
  EXPECT_EQ(tipos, "SSSSsss");
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].payload, "P2");
  ASSERT_EQ(r[3].payload.size(), 256u);
  EXPECT_EQ(r[3].payload.substr(0, 248), std::string(248, '\0'));  // no stack bytes
}

}  // namespace
