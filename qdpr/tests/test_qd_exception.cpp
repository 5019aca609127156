// Crash reports and the exception hooks. Crashes happen in a child program.
// std::regex trips a false -Wmaybe-uninitialized inside libstdc++ in g++'s sanitizer builds
// (clang has no such warning).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "../../platform/tests/child_run.h"
#include "qd_exception.h"
#include "plat_crash.h"

namespace {

const std::string kProg = MORVO_TEST_BIN_DIR "/prog_crash";
const std::string kDashes(47, '-');

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/morvo_crash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only the name is set here. The file itself is not created, which lets tests prove that
    // nothing was written by its absence.
    file_ = dir_ + "/erro/modulo.dmp";
    ASSERT_EQ(mkdir((dir_ + "/erro").c_str(), 0755), 0);
  }
  void TearDown() override {
    // Inside out, because rmdir removes only empty directories. In tests that write no report the
    // unlink fails, and that is ignored.
    unlink(file_.c_str());
    rmdir((dir_ + "/erro").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, file_;
};

// Checks the lines of a report up to its register block; returns the index after it.
size_t ExpectHead(const std::vector<std::string> &l, const std::string &address_out) {
  EXPECT_GE(l.size(), 4u);
  // ASSERT macros need a void function, so a short report returns its own size instead. The
  // caller's check for 12 further lines then fails and stops the test before it indexes past the
  // end.
  if (l.size() < 4) return l.size();
  EXPECT_EQ(l[0], kDashes);
  EXPECT_TRUE(std::regex_match(
      l[1], std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
                       "Oct|Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
      << l[1];
  EXPECT_EQ(l[2], kDashes);
  std::smatch m;
  EXPECT_TRUE(std::regex_match(
      l[3], m, std::regex("Falha 0xc0000005 \\(EXCEPTION_ACCESS_VIOLATION\\) ocorreu em "
                          "0x([0-9a-f]{8,16})")))
      << l[3];
  // The digits are stored through the const reference, so the argument must be a string that is
  // not itself const.
  if (m.size() > 1) const_cast<std::string &>(address_out) = m[1].str();
  return 4;
}

TEST_F(CrashReport, NullDereferenceWritesTheWholeReportAndStillDies) {
  // Flags 0 asks for both blocks, registers and call stack. Death by SIGSEGV is checked as well,
  // because writing a report must not turn the crash into a normal exit.
  ChildResult r = RunChild({kProg, "--report", file_, "--flags", "0", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV)) << r.status << " " << r.err;
  std::vector<std::string> l = SplitLines(SlurpFile(file_));
  std::string address;
  size_t i = ExpectHead(l, address);
  // Ten lines are read by index below, from the empty line before the registers to the one after
  // the call stack title, and at least two more must follow.
  ASSERT_GE(l.size(), i + 12) << SlurpFile(file_);
  EXPECT_EQ(l[i++], "");
  EXPECT_EQ(l[i++], "Registradores:");
  EXPECT_EQ(l[i++], "");
  // Full 64-bit registers in the classic labels and order; rip is the fault address.
  std::regex reg(
      "Eax: 0x1122334455667788 Ebx: 0x0102030405060708 Ecx: 0x0000000000000000 "
      "Edx: 0x[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(l[i], reg)) << l[i];
  ++i;
  EXPECT_TRUE(std::regex_match(
      l[i++], std::regex("Esi: 0x[0-9a-f]{16} Edi: 0x[0-9a-f]{16} Ebp: 0x[0-9a-f]{16} "
                         "Esp: 0x0000[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(
      l[i++], std::regex("Cs : 0x000000000000[0-9a-f]{4} Ds : 0x[0-9a-f]{16} "
                         "Es : 0x[0-9a-f]{16} Ss : 0x000000000000[0-9a-f]{4}")));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      l[i], m, std::regex("Fs : 0x[0-9a-f]{16} Gs : 0x[0-9a-f]{16} Eip: 0x([0-9a-f]{16}) "
                          "Flg: 0x[0-9a-f]{16}")))
      << l[i];
  // Compared as numbers because the texts differ: the fault line prints from 8 digits up, the
  // register always 16.
  EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), std::stoull(address, nullptr, 16));
  ++i;
  EXPECT_EQ(l[i++], "");
  EXPECT_EQ(l[i++], "Pilha de Chamadas:");
  EXPECT_EQ(l[i++], "");
  // The call stack starts at the faulting instruction and goes on to its callers.
  std::vector<unsigned long long> frames;
  std::regex frame_re("([ 0-9]{3}): 0x([0-9a-f]{8,16})");
  // Stops at the first line that is not a frame. The number in each line, padded to three places,
  // must equal the count of frames so far, so a gap or a repeat fails.
  for (; i < l.size() && std::regex_match(l[i], m, frame_re); ++i) {
    EXPECT_EQ(std::stoul(m[1].str()), frames.size());
    frames.push_back(std::stoull(m[2].str(), nullptr, 16));
  }
  ASSERT_GE(frames.size(), 3u);
  // The walk is cut at 32 frames, however deep the stack is.
  EXPECT_LE(frames.size(), 32u);
  EXPECT_EQ(frames[0], std::stoull(address, nullptr, 16));
  // Then the closing empty lines, and nothing else.
  EXPECT_EQ(l.size(), i + 2);
  // Nothing went to standard error.
  EXPECT_EQ(r.err.find("Falha"), std::string::npos);
}

// 0x100 selects the registers and 0x200 the call stack; each must leave out the title of the other
// block too.
TEST_F(CrashReport, RegistersOnlyWithFlags0x100) {
  ChildResult r = RunChild({kProg, "--report", file_, "--flags", "0x100", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  std::string text = SlurpFile(file_);
  EXPECT_NE(text.find("\nRegistradores:\n\nEax: 0x1122334455667788"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pilha de Chamadas"), std::string::npos);
}

TEST_F(CrashReport, CallStackOnlyWithFlags0x200) {
  ChildResult r = RunChild({kProg, "--report", file_, "--flags", "0x200", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  std::string text = SlurpFile(file_);
  EXPECT_EQ(text.find("Registradores"), std::string::npos);
  EXPECT_NE(text.find("\nPilha de Chamadas:\n\n  0: 0x"), std::string::npos) << text;
}

TEST_F(CrashReport, StderrAndHeader) {
  ChildResult r = RunChild({kProg, "--header", "Modulo X r123", "--report", "stderr", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  std::vector<std::string> l = SplitLines(r.err);
  // Guards the indexes up to 6. The header, an empty line and another dashed line come after the
  // date block, which moves the fault line from index 3 to 6.
  ASSERT_GE(l.size(), 7u) << r.err;
  EXPECT_EQ(l[0], kDashes);
  EXPECT_EQ(l[2], kDashes);
  EXPECT_EQ(l[3], "Modulo X r123");
  EXPECT_EQ(l[4], "");
  EXPECT_EQ(l[5], kDashes);
  EXPECT_EQ(l[6].substr(0, 17), "Falha 0xc0000005 ");
  EXPECT_NE(r.err.find("Pilha de Chamadas:"), std::string::npos);
}

TEST_F(CrashReport, ReportsAreAppended) {
  RunChild({kProg, "--report", file_, "null"});
  RunChild({kProg, "--report", file_, "null"});
  std::string text = SlurpFile(file_);
  size_t first = text.find("Falha 0x");
  ASSERT_NE(first, std::string::npos);
  // A second match after the first proves that the second crash added to the file instead of
  // replacing it.
  EXPECT_NE(text.find("Falha 0x", first + 1), std::string::npos);
}

TEST_F(CrashReport, EmptyNameWritesNothing) {
  ChildResult r = RunChild({kProg, "--report", "", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  EXPECT_EQ(r.err.find("Falha"), std::string::npos);
  // Configured, then configured empty: the hook is gone, later crashes write nothing.
  ChildResult c = RunChild({kProg, "--report", file_, "--clear", "null"});
  EXPECT_TRUE(c.KilledBy(SIGSEGV));
  EXPECT_NE(access(file_.c_str(), F_OK), 0);
}

// Setting up the report must not create the file; it appears only when there is a crash to
// describe.
TEST_F(CrashReport, ConfiguredProcessThatDoesNotCrashWritesNothing) {
  ChildResult r = RunChild({kProg, "--report", file_, "exit"});
  EXPECT_TRUE(r.ExitedWith(0));
  EXPECT_NE(access(file_.c_str(), F_OK), 0);
}

TEST_F(CrashReport, ProductRootAppliesToTheReportFile) {
  // "/morvo/..." names are taken under MORVO_DIR.
  std::vector<std::string> env = CrashChildEnv();
  env.push_back("MORVO_DIR=" + dir_);
  // The name is given with capitals while the directory made in SetUp is lower case, so the report
  // is found only if the name is also matched without regard to case.
  ChildResult r = RunChild({kProg, "--report", "/MORVO/Erro/modulo.dmp", "null"}, env);
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  EXPECT_NE(SlurpFile(file_).find("Falha 0xc0000005"), std::string::npos);
}

// A crash inside the allocator can leave its lock held or its lists half changed. A report writer
// that allocated memory could then hang or crash again, so the full report, call stack included,
// has to come out without the heap.
TEST_F(CrashReport, CrashInsideMallocStillWritesItsReport) {
  ChildResult r = RunChild({kProg, "--report", file_, "malloc"});
  if (r.ExitedWith(77)) GTEST_SKIP() << "the sanitizer owns malloc in this build";
  EXPECT_TRUE(r.KilledBy(SIGSEGV)) << r.status;
  std::string text = SlurpFile(file_);
  EXPECT_NE(text.find("Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos);
  EXPECT_NE(text.find("Pilha de Chamadas:\n\n  0: 0x"), std::string::npos) << text;
}

TEST_F(CrashReport, ExceptionTraceHookRunsAfterTheReport) {
  ChildResult r = RunChild({kProg, "--report", file_, "--trace", "null"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  // The whole standard output is compared, so the trace must run exactly once, and the report must
  // not leak into it.
  EXPECT_EQ(r.out,
            "TRACE level=20 category=qdpr/win32exception text=EXCEPTION_ACCESS_VIOLATION "
            "code=c0000005 name=EXCEPTION_ACCESS_VIOLATION same=1\n");
  EXPECT_NE(SlurpFile(file_).find("Falha 0xc0000005"), std::string::npos);
  // The trace alone, without a report file.
  ChildResult t = RunChild({kProg, "--trace", "null"});
  EXPECT_TRUE(t.KilledBy(SIGSEGV));
  EXPECT_NE(t.out.find("code=c0000005"), std::string::npos);
}

// Direct calls of the writer, outside any crash.
struct Lines {
  std::vector<std::string> v;
};
// Copies by the given length and keeps each call as one element, so the tests below can check how
// the writer divides its output and not only the joined text.
void Collect(const char *text, uint32_t length, void *target) {
  static_cast<Lines *>(target)->v.emplace_back(text, length);
}

TEST(CrashReportWrite, RecordSizesAndCuts) {
  PLAT_CrashPrepare();
  QD_EXCEPTION_RECORD rec = {};
  rec.code = QD_EXCEPTION_INT_DIVIDE_BY_ZERO;
  rec.address = reinterpret_cast<void *>(uintptr_t(0x7f12345678ab));
  QD_CONTEXT ctx = {};
  ctx.rax = 0xFEDCBA9876543210ull;
  ctx.eflags = 0x246;

  Lines a;
  ASSERT_EQ(QD_CrashReportWrite(Collect, &a, &rec, sizeof rec, &ctx, sizeof ctx, 0x100), 0);
  // Three pieces for the date block, one for the fault, one for the register title, four register
  // lines and a closing one. The title carries its own line feeds, so it is one piece here but
  // three lines in a file.
  ASSERT_EQ(a.v.size(), 10u);
  // The address is printed without padding, 12 digits here, unlike the registers, which are filled
  // up to 16.
  EXPECT_EQ(a.v[3], "Falha 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO) ocorreu em 0x7f12345678ab");
  EXPECT_EQ(a.v[4], "\nRegistradores:\n");
  EXPECT_EQ(a.v[5].substr(0, 23), "Eax: 0xfedcba9876543210");  // never cut
  // Each register takes 23 characters, a 7-character label and 16 digits; four of them with three
  // spaces make 95. The fourth column therefore starts at 3 * 24 = 72, where the flags are
  // checked.
  EXPECT_EQ(a.v[5].size(), 95u);
  EXPECT_EQ(a.v[8].substr(72), "Flg: 0x0000000000000246");
  EXPECT_EQ(a.v[9], "\n");

  // Records of another size: no fault line, no register lines.
  Lines b;
  // The sizes 40 and 16 do not match the structures, so their contents are not used: the fault
  // line and four register lines drop out, and 10 pieces become 5.
  QD_CrashReportWrite(Collect, &b, &rec, 40, &ctx, 16, 0x100);
  ASSERT_EQ(b.v.size(), 5u);
  EXPECT_EQ(b.v[3], "\nRegistradores:\n");

  // A long header is cut to 78 characters; a header ending in a line feed is not followed by
  // another one.
  std::string longer(200, 'H');
  QD_CrashReportSetHeader(longer.c_str());
  Lines c;
  QD_CrashReportWrite(Collect, &c, nullptr, 0, nullptr, 0, 0x100);
  ASSERT_GE(c.v.size(), 5u);
  EXPECT_EQ(c.v[3], std::string(78, 'H'));
  // The cut header has no line feed of its own, so the next piece starts with one. The header
  // below ends in a line feed, and its dashed line follows without an extra one.
  EXPECT_EQ(c.v[4], "\n" + kDashes);
  QD_CrashReportSetHeader("Cabecalho\n");
  Lines d;
  QD_CrashReportWrite(Collect, &d, nullptr, 0, nullptr, 0, 0x100);
  EXPECT_EQ(d.v[3], "Cabecalho\n");
  EXPECT_EQ(d.v[4], kDashes);
  // The header is kept between calls for the whole process, so it is cleared here. With no header
  // and no fault record, the register title moves up to index 3.
  QD_CrashReportSetHeader(nullptr);
  Lines e;
  QD_CrashReportWrite(Collect, &e, nullptr, 0, nullptr, 0, 0x100);
  EXPECT_EQ(e.v[3], "\nRegistradores:\n");

  EXPECT_EQ(QD_CrashReportWrite(nullptr, nullptr, &rec, sizeof rec, &ctx, sizeof ctx, 0),
            QD_EINVAL);
  // An empty name, a null name and a path that cannot be opened all return 0, so 0 does not mean
  // that a file was written.
  EXPECT_EQ(QD_CrashReportToFile("", &rec, sizeof rec, &ctx, sizeof ctx, 0), 0);
  EXPECT_EQ(QD_CrashReportToFile(nullptr, &rec, sizeof rec, &ctx, sizeof ctx, 0), 0);
  EXPECT_EQ(QD_CrashReportToFile("/nonexistent-dir/x.dmp", &rec, sizeof rec, &ctx, sizeof ctx, 0),
            0);
}

TEST(CrashReportWrite, ExceptionNames) {
  const struct {
    uint32_t code;
    const char *name;
  } cases[] = {
      {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"}, {0x80000003u, "EXCEPTION_BREAKPOINT"},
      {0x80000004u, "EXCEPTION_SINGLE_STEP"},         {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
      {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},       {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
      {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},  {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"}, {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},     {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
      {0u, "EXCEPTION_UNKNOWN"},                      {0xC0000007u, "EXCEPTION_UNKNOWN"},
  };
  // The last two rows test the fallback. 0xC0000007 comes right after a known code and still has
  // no name, so codes must match exactly and not by range.
  for (const auto &c : cases) EXPECT_STREQ(QD_ExceptionName(c.code), c.name);
}

}  // namespace
