// Tests of the operator message files: record layout, first free name, the full directory, the
// origin, failures that leave nothing behind, and two processes racing for the names.
#include <gtest/gtest.h>

#include <string>

#include "basico_test_util.h"
#include "bm_iniseg.h"
#include "escrevemensagem_frontend.h"
#include "identidade_modulo.h"
#include "morvo_test_time.h"
#include "msgoperador.h"
#include "plat_fault.h"
#include "regmsgoperador.h"

using namespace basico_test;

namespace {

// The module number and origin name are process-wide settings that outlive a test, so SetUp and
// TearDown both reset them; a test that fails midway cannot pass its origin on to the next. The
// expected names, such as arq_0000.msg, rely on each test starting with an empty tmp directory.
class MsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(root_ / "tmp");
    DefineNumeroModulo(0);
    DefineNomeOrigemModulo(nullptr);
  }
  void TearDown() override {
    DefineNumeroModulo(0);
    DefineNomeOrigemModulo(nullptr);
  }
  std::string Tmp(const std::string &name) { return root_ / ("tmp/" + name); }
  // The size test must come first: for a name shorter than four characters, size() - 4 would wrap
  // around and substr would throw.
  bool NoTemporary() {
    for (const std::string &name : List(root_ / "tmp"))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") return false;
    return true;
  }
  ScratchRoot root_;
};

TEST_F(MsgTest, RecordLayout) {
  ASSERT_EQ(GravaMsgOperador("abc"), 0);
  std::string bytes = ReadBytes(Tmp("arq_0000.msg"));
  // 264 bytes are 8 of origin followed by 256 of text.
  ASSERT_EQ(bytes.size(), 264u);
  // The explicit length keeps the NULs in the comparison; without it the expected string would end
  // after "000".
  EXPECT_EQ(bytes.substr(0, 8), std::string("000\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 3), "abc");
  EXPECT_EQ(bytes.substr(11), std::string(253, '\0'));

  std::string longo;
  for (int i = 0; i < 300; ++i) longo += static_cast<char>('a' + i % 26);
  ASSERT_EQ(GravaMsgOperador(longo.c_str()), 0);
  bytes = ReadBytes(Tmp("arq_0001.msg"));
  ASSERT_EQ(bytes.size(), 264u);
  EXPECT_EQ(bytes.substr(8), longo.substr(0, 256));  // no NUL in a full text

  RegMsgOperador reg;
  // Twelve characters of origin are cut to eight, which leaves no room for a terminator, so the
  // field has to be read with its length. A null text gives an empty one.
  MontaRegMsgOperador(&reg, "OrigemLonga12", nullptr);
  EXPECT_EQ(std::string(reg.origem, 8), "OrigemLo");
  EXPECT_EQ(reg.texto[0], '\0');
}

TEST_F(MsgTest, NextFreeNumber) {
  for (int i = 0; i < 5; ++i) {
    char name[16];
    snprintf(name, sizeof name, "arq_%04d.msg", i);
    ASSERT_TRUE(WriteBytes(Tmp(name), "old"));
  }
  ASSERT_EQ(GravaMsgOperador("sexta"), 0);
  EXPECT_EQ(ReadBytes(Tmp("arq_0005.msg")).substr(8, 5), "sexta");
  EXPECT_EQ(ReadBytes(Tmp("arq_0004.msg")), "old");  // never replaced
  int32_t numero = -1;
  RegMsgOperador reg;
  MontaRegMsgOperador(&reg, "X", "y");
  // The caller gets the number used: 0 to 4 were taken beforehand and "sexta" took 5, so this one
  // is 6.
  ASSERT_EQ(DepositaArquivoMsgOperador(Tmp("").c_str(), &reg, sizeof reg, &numero), 0);
  EXPECT_EQ(numero, 6);
  EXPECT_TRUE(NoTemporary());
}

// Numbers run from 0000 to 0099. With all 100 taken, the message is dropped with an error and no
// old file is overwritten.
TEST_F(MsgTest, FullDirectoryLosesTheMessage) {
  for (int i = 0; i < 100; ++i) {
    char name[16];
    snprintf(name, sizeof name, "arq_%04d.msg", i);
    ASSERT_TRUE(WriteBytes(Tmp(name), "old"));
  }
  EXPECT_EQ(GravaMsgOperador("perdida"), QD_EEXIST);
  EXPECT_EQ(List(root_ / "tmp").size(), 100u);
  EXPECT_TRUE(NoTemporary());
}

TEST_F(MsgTest, FailedWriteLeavesNothing) {
  // No write is let through first and exactly one fails.
  PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 0, 1);
  EXPECT_EQ(GravaMsgOperador("sem espaco"), QD_ENOSPC);
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_TRUE(List(root_ / "tmp").empty());
  // A directory that went away is made again.
  RemoveTree(root_ / "tmp");
  EXPECT_EQ(GravaMsgOperador("de novo"), 0);
  EXPECT_TRUE(Exists(Tmp("arq_0000.msg")));
}

// Order of choice: the configured short name, then the defined origin name cut to eight
// characters, then the module number as three digits, and "Desconhe" when the number is negative.
TEST_F(MsgTest, OriginChoice) {
  char origem[16];
  DefineNumeroModulo(42);
  ObtemOrigemMsgOperador(origem);
  EXPECT_STREQ(origem, "042");
  DefineNomeOrigemModulo("MorvoStone");
  ObtemOrigemMsgOperador(origem);
  EXPECT_STREQ(origem, "MorvoSto");
  DefineNomeOrigemModulo(nullptr);
  DefineNumeroModulo(-1);
  ObtemOrigemMsgOperador(origem);
  EXPECT_STREQ(origem, "Desconhe");

  // The short name from the protected communication configuration wins.
  MakeDir(root_ / "aplic.win");
  ASSERT_TRUE(WriteBytes(root_ / "plain.ini", "[nomecurtoimutavel]\r\n007=ESQUEL\r\n"));
  // Success is 1 here, unlike the calls that return 0.
  ASSERT_EQ(BM_IniSegCifra((root_ / "plain.ini").c_str(),
                           (root_ / "aplic.win/comuniccnf.bin").c_str(), "40596172"),
            1);
  DefineNomeOrigemModulo("MorvoStone");
  DefineNumeroModulo(7);
  ObtemOrigemMsgOperador(origem);
  EXPECT_STREQ(origem, "ESQUEL");
  DefineNumeroModulo(8);  // no entry for 008
  ObtemOrigemMsgOperador(origem);
  EXPECT_STREQ(origem, "MorvoSto");
  DefineNumeroModulo(7);
  ASSERT_EQ(GravaMsgOperador("com origem"), 0);
  EXPECT_EQ(ReadBytes(Tmp("arq_0000.msg")).substr(0, 8), std::string("ESQUEL\0\0", 8));

  char label[64];
  ObtemNomeCurtoModulo(9, "padrao", label, sizeof label);
  EXPECT_STREQ(label, "padrao");
  // A size of 4 holds three characters and the terminator.
  ObtemNomeCurtoModulo(7, "padrao", label, 4);
  EXPECT_STREQ(label, "ESQ");
}

// An empty entry counts as absent: 006 is blank in [LABEL], so its text comes from [IFS]. The
// caller's default is used when neither section has one.
TEST_F(MsgTest, LabelReadsLabelThenIfs) {
  MakeDir(root_ / "aplic.win");
  ASSERT_TRUE(WriteBytes(root_ / "plain.ini",
                         "[LABEL]\r\n005=Rede cinco\r\n006=\r\n[IFS]\r\n006=IF seis\r\n"));
  ASSERT_EQ(BM_IniSegCifra((root_ / "plain.ini").c_str(),
                           (root_ / "aplic.win/comuniccnf.bin").c_str(), "40596172"),
            1);
  char label[64];
  ObtemLabelModulo(5, "p", label, sizeof label);
  EXPECT_STREQ(label, "Rede cinco");
  ObtemLabelModulo(6, "p", label, sizeof label);
  EXPECT_STREQ(label, "IF seis");
  ObtemLabelModulo(4, "p", label, sizeof label);
  EXPECT_STREQ(label, "p");
  // Module 5 was found before, so getting the default now shows that the earlier label is not kept
  // once the file is gone.
  unlink((root_ / "aplic.win/comuniccnf.bin").c_str());
  ObtemLabelModulo(5, "sem arquivo", label, sizeof label);
  EXPECT_STREQ(label, "sem arquivo");
}

TEST_F(MsgTest, TwoProcessesNeverShareAName) {
  // Both children start before either is waited for, so that they compete. Their 120 attempts meet
  // 100 names: the successes must add up to exactly 100, and a name claimed twice would push the
  // sum higher.
  Child a = Start({Prog("prog_basico"), "msgdrop", "60"});
  Child b = Start({Prog("prog_basico"), "msgdrop", "60"});
  std::string outA, outB;
  int sa = Finish(a, &outA), sb = Finish(b, &outB);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  int okA = 0, okB = 0;
  ASSERT_EQ(sscanf(outA.c_str(), "ok=%d", &okA), 1);
  ASSERT_EQ(sscanf(outB.c_str(), "ok=%d", &okB), 1);
  EXPECT_EQ(okA + okB, 100);
  std::vector<std::string> names = List(root_ / "tmp");
  ASSERT_EQ(names.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    char name[16];
    snprintf(name, sizeof name, "arq_%04d.msg", i);
    // Comparing by index relies on List returning the names sorted.
    EXPECT_EQ(names[static_cast<size_t>(i)], name);
    EXPECT_EQ(ReadBytes(Tmp(name)).size(), 264u) << name;
  }
}

TEST_F(MsgTest, PrintMensagemCutsAt256) {
  // The formatted text has 302 characters, so the cut at 256 drops the "-5" as well.
  PrintMensagem("%s-%d", std::string(300, 'p').c_str(), 5);
  std::string bytes = ReadBytes(Tmp("arq_0000.msg"));
  ASSERT_EQ(bytes.size(), 264u);
  EXPECT_EQ(bytes.substr(8), std::string(256, 'p'));
  PrintMensagem("valor %05d", 42);
  // Skipping the 8 origin bytes and reading up to the first NUL works only for texts shorter than
  // 256 characters.
  EXPECT_EQ(std::string(ReadBytes(Tmp("arq_0001.msg")).c_str() + 8), "valor 00042");
}

// A refused notice does not restart the interval: 1001201 is exactly 600 s after the notice at
// 1000601 and is refused, yet 1001202, one second later, is written.
TEST_F(MsgTest, PendingNoticeAtMostEvery600Seconds) {
  morvo_test::FakeClock clock;
  struct Step {
    int64_t at;
    bool written;
  };
  // The first notice always goes; then only more than 600 s after the last one written.
  const Step steps[] = {{1000000, true},  {1000600, false}, {1000601, true},
                        {1000900, false}, {1001201, false}, {1001202, true}};
  size_t expected = 0;
  for (const Step &s : steps) {
    clock.Set(s.at);
    EscreveMsgTrnPendente("000123");
    if (s.written) ++expected;
    EXPECT_EQ(List(root_ / "tmp").size(), expected) << s.at;
  }
  EXPECT_EQ(std::string(ReadBytes(Tmp("arq_0000.msg")).c_str() + 8),
            "Existe transacao 000123 pendente.");
}

}  // namespace
