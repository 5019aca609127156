// Tests of the module start-up (in child processes), the stop wake-up and the local sequence
// numbers.
#include <dirent.h>
#include <strings.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basico_test_util.h"
#include "despertar.h"
#include "inicializa_modulo.h"
#include "morvo_test_time.h"
#include "parada.h"
#include "prodmorvo.h"
#include "raiz_produto.h"

using namespace basico_test;

namespace {

// The steady clock keeps these measurements free of changes to the wall clock. The cast drops
// fractions, so 89.9 ms counts as 89.
long ElapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// Gives the epoch seconds of 10 May 2024 at the given local time; tm_year counts from 1900 and
// tm_mon from 0.
int64_t LocalEpoch(int hour, int minute) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = 124;
  t.tm_mon = 4;
  t.tm_mday = 10;
  t.tm_hour = hour;
  t.tm_min = minute;
  // With -1 mktime finds out by itself whether daylight saving applies; a fixed 0 could move the
  // hour in zones that have it in May.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

// ---- In this process: the wake-up and sequence numbers (the order of these tests matters: the
// wake-up does not exist until WakeUp creates it) ---------------------------------------------

TEST(StartUpInProcess, PathsStayLongBeforeTheRootIsSet) {
  const char *path = "/morvo/./tmp";
  EXPECT_EQ(PathRelativoRaiz(path), path);
  EXPECT_EQ(CaminhoRelativoRaiz(path), path);
  EXPECT_EQ(RaizDefinida(), 0);
}

TEST(StartUpInProcess, WaitWithoutWakeUpOnlySleeps) {
  // A null label is accepted but creates nothing: the name stays empty and both ways of posting
  // answer QD_EFAULT.
  EXPECT_EQ(CriaPipeDespertar(nullptr), 0);
  EXPECT_STREQ(NomePipeDespertar(), "");
  EXPECT_EQ(EnviaComandoDespertar(3), QD_EFAULT);
  EXPECT_EQ(AcordaDespertar(), QD_EFAULT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaDespertar(300), 0);
  // The wait must use up its whole time here, since nothing can end it early; 10 ms are allowed
  // for rounding.
  EXPECT_GE(ElapsedMs(start), 290);
}

TEST(StartUpInProcess, WakeUp) {
  ASSERT_EQ(CriaPipeDespertar("teste"), 0);
  // regex_match covers the whole name, so exactly twenty digits must follow the label, with
  // nothing after them.
  EXPECT_TRUE(std::regex_match(std::string(NomePipeDespertar()),
                               std::regex(R"(\\\\\.\\pipe\\morvo_teste_\d{20})")))
      << NomePipeDespertar();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaDespertar(100), 0);  // nothing posted: the time runs out
  EXPECT_GE(ElapsedMs(start), 90);

  // A stop signal ends the wait at once with command 3.
  raise(SIGHUP);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaDespertar(5000), DESPERTAR_PARADA);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(ParadaSolicitada(), 0);  // EsperaDespertar alone does not set the stop flag

  // Wakes without a command end one wait each, however many piled up; a command wins.
  EXPECT_EQ(AcordaDespertar(), 0);
  EXPECT_EQ(AcordaDespertar(), 0);
  EXPECT_EQ(EsperaDespertar(5000), DESPERTAR_AVISO);
  // The second wake was merged into the first: were it still queued, this wait would return
  // DESPERTAR_AVISO instead of running out.
  EXPECT_EQ(EsperaDespertar(50), 0);
  EXPECT_EQ(AcordaDespertar(), 0);
  EXPECT_EQ(EnviaComandoDespertar(7), 0);
  EXPECT_EQ(EsperaDespertar(5000), 7);
  // The wait that returned 7 also used up the wake posted before it, so nothing is left over.
  EXPECT_EQ(EsperaDespertar(50), 0);

  // A command posted ends EsperaOuParada, which then sets the stop flag for good.
  EXPECT_EQ(EnviaComandoDespertar(7), 0);
  // A command other than 3 is passed on as it is and leaves the stop flag clear; command 3 comes
  // back as 1 and sets it.
  EXPECT_EQ(EsperaOuParada(5000), 7);
  EXPECT_EQ(ParadaSolicitada(), 0);
  EXPECT_EQ(EnviaComandoDespertar(3), 0);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(EsperaOuParada(5000), 1);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(ParadaSolicitada(), 1);
  // Asking again gives the same answer: reading the flag does not clear it.
  EXPECT_EQ(ParadaSolicitada(), 1);
  // 0 is what a wait returns when its time runs out, so as a command it could not be told apart
  // from that.
  EXPECT_EQ(EnviaComandoDespertar(0), QD_EINVAL);
}

TEST(StartUpInProcess, LocalSequenceNumbers) {
  {
    // The fake clock is needed only while the counter takes its start. 10:30 is minute 10 * 60 +
    // 30 = 630 of the day, which gives 980630 as the first number.
    morvo_test::FakeClock clock(LocalEpoch(10, 30));
    IniciaContadorNsuLocal();
  }
  char nsu[8];
  GeraNsuLocal(nsu);
  EXPECT_STREQ(nsu, "980630");
  GeraNsuLocal(nsu);
  EXPECT_STREQ(nsu, "980631");

  // Concurrent callers get distinct values within one cycle of 20000.
  std::vector<std::thread> threads;
  // Each thread appends only to its own inner vector, and the outer one has its final size before
  // the threads start, so no lock is needed.
  std::vector<std::vector<std::string>> got(4);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    threads.emplace_back([t, &got] {
      char n[8];
      for (int i = 0; i < 4000; ++i) {
        GeraNsuLocal(n);
        got[static_cast<size_t>(t)].push_back(n);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  std::set<std::string> all;
  for (const auto &v : got)
    for (const std::string &n : v) {
      // Comparing as text gives numeric order here because the numbers have the same six digits.
      EXPECT_GE(n, "980000");
      EXPECT_LE(n, "999999");
      all.insert(n);
    }
  // 4 threads * 4000 calls = 16000, below the 20000 values from 980000 to 999999, so a smaller set
  // would mean that two calls got the same number.
  EXPECT_EQ(all.size(), 16000u);
}

// ---- Children ------------------------------------------------------------------------------------

const char kVersionBlock[] =
    "Description: Programa de teste (abcdef012345; x86-32dp; gcc12; ID:007)\n"
    "Version: 1.2.3.4 - 31/01/2024\n"
    "Company Name: Empresa\n"
    "Legal Copyright: (c) Empresa\n"
    "Legal Trademark: Marca\n";

std::string Field(const std::string &out, const std::string &name) {
  size_t p = out.find(name + "=");
  if (p == std::string::npos) return "<none>";
  p += name.size() + 1;
  return out.substr(p, out.find('\n', p) - p);
}

TEST(StartUpChild, VersionRequestAtAnyPosition) {
  ScratchRoot root;
  struct Case {
    std::vector<std::string> args;
    bool version;
  };
  // Only the exact spellings "-v" and "--version" count, in that case and with those dashes; one
  // of them is enough, whatever stands around it.
  const Case cases[] = {
      {{"-v"}, true},          {{"a", "b", "-v"}, true}, {{"--version"}, true},
      {{"x", "--version", "-V"}, true}, {{"-V"}, false},    {{"-version"}, false},
      {{"--v"}, false},        {{}, false},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {Prog("prog_basico"), "inicia", "0", "7"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out;
    int status = RunChild(args, {}, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The first line, rel_antes, is printed before the start-up runs. In the version cases the
    // block must be all that follows it.
    std::string after = out.substr(out.find('\n') + 1);
    if (c.version)
      EXPECT_EQ(after, kVersionBlock);
    else
      EXPECT_EQ(Field(out, "ret"), "0 console=0");
  }
}

// True when "/" holds an entry named "morvo" in any case.
static bool DefaultRootExists() {
  DIR *d = opendir("/");
  // A "/" that cannot be read counts as holding no default root.
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    if (strcasecmp(e->d_name, "morvo") == 0) found = true;
  }
  closedir(d);
  return found;
}

TEST(StartUpChild, WrongRecordSizeOrMissingRootEndsWithOne) {
  ScratchRoot root;
  // The record size must match exactly: four bytes more or less are both refused. The "-v" shows
  // the order of the checks, since the size error ends the program before any version text is
  // printed.
  for (const char *delta : {"4", "-4"}) {
    std::string out;
    int status = RunChild({Prog("prog_basico"), "inicia", delta, "7", "-v"}, {}, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << delta;
    EXPECT_EQ(out, "rel_antes=/morvo/./tmp\n");
  }
  std::string out;
  int status = RunChild({Prog("prog_basico"), "inicia", "0", "7"},
                        {"MORVO_DIR=" + (root / "nao_existe")}, &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The resolver finds the default root in any case ("/morvo" too): only where none exists
  // can the missing default be shown.
  if (!DefaultRootExists()) {
    status = RunChild({Prog("prog_basico"), "inicia", "0", "7"}, {"MORVO_DIR="}, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // the default root does not exist here
  }
  status = RunChild({Prog("prog_basico"), "inicia", "0", "7"},
                    {"MORVO_DIR=/" + std::string(300, 'r')}, &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(StartUpChild, WhatTheStartUpSets) {
  ScratchRoot root;
  MakeDir(root / "erro");
  char real[4096];
  // The child reports its directory with symbolic links resolved, so the expected path must be
  // resolved too, in case the scratch root lies behind one.
  ASSERT_NE(realpath(root.path().c_str(), real), nullptr);
  std::string out;
  // The clock is fixed at 10:30 so that the numbers start at 980630, and the empty MORVOTRACE
  // keeps the console off whatever the test's own environment holds.
  int status = RunChild({Prog("prog_basico"), "inicia", "0", "7"},
                        {"PROG_RELOGIO=" + std::to_string(LocalEpoch(10, 30)), "MORVOTRACE="},
                        &out);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(Field(out, "rel_antes"), "/morvo/./tmp");
  EXPECT_EQ(Field(out, "ret"), "0 console=0");
  EXPECT_EQ(Field(out, "cwd"), real);
  EXPECT_EQ(Field(out, "rel"), "./tmp");
  EXPECT_EQ(Field(out, "nsu"), "980630,980631,980630");
  EXPECT_EQ(Field(out, "modulo"), "7");
  EXPECT_EQ(Field(out, "origem"), "007");

  // Without a protected communication configuration the label is the number: erro/007.dmp.
  status = RunChild({Prog("prog_basico"), "inicia", "0", "7"}, {"PROG_CRASH=1"}, &out);
  // The child must still die of the signal after writing its report, so that its parent sees a
  // crash and not an ordinary exit.
  ASSERT_TRUE(WIFSIGNALED(status)) << out;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string report = ReadBytes(root / "erro/007.dmp");
  EXPECT_NE(report.find("x86-32_d(abcdef012345)"), std::string::npos) << report;
}

TEST(StartUpChild, ConsoleTraceSwitch) {
  ScratchRoot root;
  struct Case {
    const char *value;
    const char *line;
  };
  // Only the exact value "ON" turns the console on; lower case or a trailing space leaves it off.
  // The start-up's result of 1 is not a failure, as the exit status stays 0.
  const Case cases[] = {{"MORVOTRACE=ON", "ret=1 console=1\n"},
                        {"MORVOTRACE=on", "ret=0 console=0\n"},
                        {"MORVOTRACE=ON ", "ret=0 console=0\n"},
                        {"MORVOTRACE=", "ret=0 console=0\n"}};
  for (const Case &c : cases) {
    std::string out;
    int status = RunChild({Prog("prog_basico"), "inicia", "0", "12"}, {c.value}, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.value << ": " << out;
  }
}

TEST(StartUpChild, StopSignalsEndTheWait) {
  ScratchRoot root;
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    Child child = Start({Prog("prog_basico"), "espera", "9"});
    char line[16] = {};
    // Reads just the seven bytes of "pronto\n", which leaves "parou\n" for Finish. Waiting for
    // them keeps the signal from arriving before the child is ready for it.
    ASSERT_GT(read(child.out, line, 7), 0);
    ASSERT_STREQ(line, "pronto\n");
    auto start = std::chrono::steady_clock::now();
    kill(child.pid, sig);
    std::string out;
    int status = Finish(child, &out);
    // The wait is endless (EsperaOuParada(-1)): ending at all is the signal's doing; the bound
    // only says a stop came, on however loaded a machine.
    EXPECT_LT(ElapsedMs(start), 30000);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, "parou\n");
  }
}

TEST(StartUpChild, SecondSignalStopsALoopThatNeverWaits) {
  ScratchRoot root;
  Child child = Start({Prog("prog_basico"), "semespera", "9"});
  char line[16] = {};
  ASSERT_GT(read(child.out, line, 7), 0);
  kill(child.pid, SIGTERM);
  int status = 0;
  // The pause also keeps the two signals apart: a second SIGTERM sent while the first is still
  // pending would be merged with it.
  EXPECT_FALSE(WaitExit(child, 300, &status));  // the first one only asks
  kill(child.pid, SIGTERM);
  ASSERT_TRUE(WaitExit(child, 30000, &status));
  ASSERT_TRUE(WIFSIGNALED(status));
  // Death by SIGTERM itself, not an exit with a status, shows that the second signal took its
  // default action.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
