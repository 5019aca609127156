// Crash signals, the async-signal-safe formatter and the crash-time date.
// std::regex trips a false -Wmaybe-uninitialized inside libstdc++ in g++'s sanitizer builds
// (clang has no such warning).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <string>

#include "child_run.h"
#include "plat_crash.h"

namespace {

// Runs a helper program once for each fault and checks both how it died and the report line its
// hook printed; the formatter, the date, the backtrace and the alternate stack are tested in this
// process. The faults need a child because the signal must still end the process that raises it.
// RunChild brings back the wait status and the captured output, and Field picks single values out
// of the report.
const std::string kProg = MORVO_TEST_BIN_DIR "/prog_plat_crash";

std::string Field(const std::string &out, const std::string &key) {
  std::smatch m;
  std::regex re(key + "=([^ \n]*)");
  return std::regex_search(out, m, re) ? m[1].str() : std::string("<none>");
}

struct CrashCase {
  const char *action;
  int signal;
  const char *code;
};

TEST(PlatCrash, SignalsMapToExceptionCodesAndStillKill) {
  // SIGSEGV alone does not settle the code: both stack overflows raise it too and must come out as
  // c00000fd, while one sent by kill() counts as an access violation.
  const CrashCase cases[] = {
      {"segv-write", SIGSEGV, "c0000005"}, {"segv-read", SIGSEGV, "c0000005"},
      {"kill", SIGSEGV, "c0000005"},       {"fpe", SIGFPE, "c0000094"},
      {"ill", SIGILL, "c000001d"},         {"trap", SIGTRAP, "80000003"},
      {"bus", SIGBUS, "c0000006"},         {"overflow-thread", SIGSEGV, "c00000fd"},
      {"overflow-main", SIGSEGV, "c00000fd"},
  };
  for (const CrashCase &c : cases) {
    SCOPED_TRACE(c.action);
    ChildResult r = RunChild({kProg, c.action});
    EXPECT_TRUE(r.KilledBy(c.signal)) << "status " << r.status << " err " << r.err;
    EXPECT_EQ(Field(r.out, "code"), c.code) << r.out;
    EXPECT_EQ(Field(r.out, "signo"), std::to_string(c.signal));
    // Exactly one report: the re-raised signal goes straight to the default action.
    EXPECT_EQ(SplitLines(r.out).size(), 1u) << r.out;
  }
}

TEST(PlatCrash, AccessViolationCarriesRegistersAndAccessKind) {
  ChildResult w = RunChild({kProg, "segv-write"});
  EXPECT_EQ(Field(w.out, "access"), "1");
  EXPECT_EQ(Field(w.out, "fault"), "0x0");
  // The helper loads this constant just before the faulting store, so finding it shows that the
  // registers are those of the fault and not of the handler.
  EXPECT_EQ(Field(w.out, "rax"), "1122334455667788");
  // The helper prints rip without a prefix and address with %p, hence the added "0x". The address
  // is that of the instruction; the data address is in "fault".
  EXPECT_EQ("0x" + Field(w.out, "rip"), Field(w.out, "address"));

  ChildResult r = RunChild({kProg, "segv-read"});
  EXPECT_EQ(Field(r.out, "access"), "0");
  EXPECT_EQ(Field(r.out, "fault"), "0x10");
}

TEST(PlatCrash, RemovedHandlerLeavesTheDefault) {
  ChildResult r = RunChild({kProg, "uninstalled"});
  EXPECT_TRUE(r.KilledBy(SIGSEGV));
  // No output means that the hook did not run.
  EXPECT_EQ(r.out, "");
}

struct FormatCase {
  std::string expected;
  std::string got;
};

TEST(PlatCrash, FormatterMatchesPrintfForItsSubset) {
  char b[128];
  const char *volatile null_text = nullptr;
  // Each call overwrites b, so the result is copied into a string before the next case is
  // formatted.
  auto f = [&](auto... args) {
    PLAT_CrashFormat(b, sizeof b, args...);
    return std::string(b);
  };
  // Widths are minimums: %08lx pads 0x1234 to 00001234 but leaves the twelve digits of
  // 0x7f00deadbeef whole.
  const FormatCase cases[] = {
      {"Falha 0xc0000005 (X) ocorreu em 0x00001234",
       f("Falha 0x%08lx (%s) ocorreu em 0x%08lx", 0xC0000005ul, "X", 0x1234ul)},
      {"  0: 0x7f00deadbeef", f("%3u: 0x%08lx", 0u, 0x7f00deadbeeful)},
      {" 31: 0x00000001", f("%3u: 0x%08lx", 31u, 1ul)},
      {"0xffffffffffffffff", f("0x%016lx", ~0ul)},
      {"0x0000000000000000", f("0x%016lx", 0ul)},
      {"-42|42   |  -7|00042", f("%d|%-5d|%4d|%05d", -42, 42, -7, 42)},
      {"-9223372036854775808", f("%lld", (long long)(-9223372036854775807LL - 1))},
      {"ABCDEF|abcdef|x|ab|%", f("%X|%x|%c|%.2s|%%", 0xABCDEFu, 0xABCDEFu, 'x', "abc")},
      {"0x0", f("%p", (void *)nullptr)},
      {"(null)", f("%s", null_text)},
      {"18446744073709551615", f("%zu", (size_t)~size_t(0))},
  };
  for (const FormatCase &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(PlatCrash, FormatterCutsAndTerminates) {
  char b[8];
  // The filler makes a missing terminator visible.
  memset(b, 'Z', sizeof b);
  // The result counts the characters stored, not those wanted as snprintf does: ten digits into
  // eight bytes give 7.
  EXPECT_EQ(PLAT_CrashFormat(b, sizeof b, "%s", "0123456789"), 7u);
  EXPECT_STREQ(b, "0123456");
  EXPECT_EQ(PLAT_CrashFormat(b, 1, "abc"), 0u);
  EXPECT_STREQ(b, "");
}

TEST(PlatCrash, DateIsLocalTimeInTheClassicLayout) {
  // A zone far from UTC without needing the zone database.
  const char *old = getenv("TZ");
  // Copied because the setenv below may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  // POSIX zone strings count hours west of UTC as positive, so this is UTC-3.
  setenv("TZ", "<-03>3", 1);
  tzset();
  PLAT_CrashPrepare();
  // The bounds come from the clock the formatter reads: time() follows a coarser clock that
  // can still show the previous second for a tick after the precise one has moved on.
  auto now_seconds = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now_seconds();
  char got[64];
  size_t n = PLAT_CrashFormatDate(got, sizeof got);
  time_t after = now_seconds();
  EXPECT_EQ(n, strlen(got));
  bool matched = false;
  // The second may change while the date is formatted, so each second from before to after is
  // accepted.
  for (time_t t = before; t <= after && !matched; ++t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char want[64];
    strftime(want, sizeof want, "%a %b %d %H:%M:%S %Y", &tm);
    matched = std::string(want) == got;
  }
  EXPECT_TRUE(matched) << got;
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  PLAT_CrashPrepare();
}

TEST(PlatCrash, BacktraceAndThreadStackAttachDetach) {
  PLAT_CrashPrepare();
  void *frames[16];
  EXPECT_GT(PLAT_CrashBacktrace(frames, 16), 1);
  EXPECT_EQ(PLAT_CrashBacktrace(frames, 0), 0);

  stack_t before;
  // A null first argument only queries. The old state is saved rather than assumed disabled, since
  // a sanitizer runtime may have set up a stack already.
  ASSERT_EQ(sigaltstack(nullptr, &before), 0);
  ASSERT_EQ(PLAT_CrashThreadAttach(), 0);
  stack_t during;
  ASSERT_EQ(sigaltstack(nullptr, &during), 0);
  EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(during.ss_size, 64u * 1024);
  EXPECT_EQ(PLAT_CrashThreadAttach(), 0);  // idempotent
  // One detach undoes both attaches and must bring back the stack found at the start.
  PLAT_CrashThreadDetach();
  stack_t after;
  ASSERT_EQ(sigaltstack(nullptr, &after), 0);
  EXPECT_EQ(after.ss_sp, before.ss_sp);
  EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
}

}  // namespace
