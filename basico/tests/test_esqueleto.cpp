// Tests of the skeleton module, both builds: version block, label from the protected
// communication configuration, start-up message, crash file and stop by signal.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "basico_test_util.h"
#include "bm_iniseg.h"

using namespace basico_test;

namespace {

const char kProducao[] = MORVO_ESQUELETO_PRODUCAO;
const char kLegado[] = MORVO_ESQUELETO_LEGADO;

std::string Version(const char *build) {
  return std::string("Description: Modulo esqueleto (0123456789ab; x86-32d") + build +
         "; gcc12; ID:007)\nVersion: 6.1.0.1 - 05/03/2024\nCompany Name: Morvo\n"
         "Legal Copyright: (c) Morvo\nLegal Trademark: Morvo\n";
}

// A product root with the label fixture: [nomecurtoimutavel] 007=ESQUEL.
class SkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_ / "aplic.win");
    MakeDir(root_ / "erro");
    ASSERT_TRUE(WriteBytes(root_ / "plain.ini", "[nomecurtoimutavel]\r\n007=ESQUEL\r\n"));
    ASSERT_EQ(BM_IniSegCifra((root_ / "plain.ini").c_str(),
                             (root_ / "aplic.win/comuniccnf.bin").c_str(), "40596172"),
              1);
    unlink((root_ / "plain.ini").c_str());
  }
  // Starts the skeleton and waits for its start-up message.
  Child StartAndWait(const char *program, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), extra.begin(), extra.end());
    Child child = Start(args);
    EXPECT_TRUE(WaitFor(root_ / "tmp/arq_0000.msg", 5000));
    return child;
  }
  ScratchRoot root_;
};

TEST_F(SkeletonTest, VersionBlockFromAnyPosition) {
  struct Case {
    const char *program;
    const char *build;
  };
  for (const Case &c : {Case{kProducao, "p"}, Case{kLegado, "l"}}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-v"}, {"--version"}, {"x", "-v"}, {"x", "y", "--version"}}) {
      std::vector<std::string> full = {c.program};
      full.insert(full.end(), args.begin(), args.end());
      std::string out;
      int status = RunChild(full, {}, &out);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(out, Version(c.build));
    }
  }
  EXPECT_FALSE(Exists(root_ / "tmp"));  // a version request does not start the module
}

TEST_F(SkeletonTest, OtherSpellingsStartTheModule) {
  for (const char *arg : {"-V", "-version"}) {
    RemoveTree(root_ / "tmp");
    Child child = StartAndWait(kProducao, {arg});
    kill(child.pid, SIGTERM);
    std::string out;
    int status = Finish(child, &out);
    ASSERT_TRUE(WIFEXITED(status)) << arg;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, "");
  }
}

TEST_F(SkeletonTest, StartUpMessageAndStopBySignal) {
  for (const char *program : {kProducao, kLegado}) {
    for (int sig : {SIGTERM, SIGINT}) {
      RemoveTree(root_ / "tmp");
      Child child = StartAndWait(program);
      std::string msg = ReadBytes(root_ / "tmp/arq_0000.msg");
      ASSERT_EQ(msg.size(), 264u);
      EXPECT_EQ(msg.substr(0, 8), std::string("ESQUEL\0\0", 8));
      EXPECT_EQ(std::string(msg.c_str() + 8), "Modulo esqueleto 007 iniciado");
      // The PDV link makes its IPC directory under tmp/ as well; no other file may be left.
      std::vector<std::string> left = List(root_ / "tmp");
      left.erase(std::remove(left.begin(), left.end(), "ipc"), left.end());
      EXPECT_EQ(left, std::vector<std::string>{"arq_0000.msg"});
      usleep(50 * 1000);  // now waiting on the wake-up
      kill(child.pid, sig);
      int status = 0;
      // The wait on the wake-up is endless: the exit itself is the signal's doing. The bound only
      // keeps a stop that never comes from holding the program.
      ASSERT_TRUE(WaitExit(child, 30000, &status)) << sig;
      ASSERT_TRUE(WIFEXITED(status)) << sig;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

TEST_F(SkeletonTest, CrashReportGoesToTheLabelsFile) {
  Child child = StartAndWait(kProducao);
  kill(child.pid, SIGSEGV);
  int status = 0;
  ASSERT_TRUE(WaitExit(child, 30000, &status));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string report = ReadBytes(root_ / "erro/esquel.dmp");
  EXPECT_NE(report.find("x86-32_d(0123456789ab)"), std::string::npos) << report;
}

}  // namespace
