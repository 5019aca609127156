// Persistent retry scheduler: file layout, policies and due times under an injected clock,
// loading in a new process, truncated and malformed files, saves that fail or are killed.
#include "agendatentativas.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "basico_test_util.h"
#include "cifraregistro.h"
#include "identidade_modulo.h"
#include "morvo_test_time.h"
#include "plat_fault.h"

using namespace basico_test;

namespace {

uint32_t U32(const std::string& s, size_t off) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[off])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[off + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[off + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[off + 3])) << 24;
}

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string Hex(const std::string& s) {
  std::string h;
  char t[3];
  for (char c : s) {
    snprintf(t, sizeof t, "%02x", static_cast<uint8_t>(c));
    h += t;
  }
  return h;
}

// Every entry of a scheduler file, or an empty list with ok = false when the file is not a
// whole sequence of well-formed entries.
std::vector<std::string> Entries(const std::string& file, bool* ok) {
  std::vector<std::string> out;
  size_t pos = 0;
  *ok = true;
  while (pos < file.size()) {
    if (file.size() - pos < 4) {
      *ok = false;
      break;
    }
    const uint32_t n = U32(file, pos);
    if (n < TENTATIVA_CABECALHO || n > file.size() - pos - 4 ||
        U32(file, pos + 4 + TENTATIVA_POS_TAMANHO) != n - TENTATIVA_CABECALHO) {
      *ok = false;
      break;
    }
    out.push_back(file.substr(pos + 4, n));
    pos += 4 + n;
  }
  return out;
}

class AgendaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DefineNumeroModulo(265);
    ASSERT_EQ(0, CriaAgendaTentativas());
  }
  void SetUp() override {
    MakeDir(root_ / "etc");
    ASSERT_EQ(0, DefineRaizChaves(root_.path().c_str()));
    CarregaPoliticaTentativas();  // no morvorty.ini: 3 tries, 2 cycles, 60 minutes
  }
  void TearDown() override {
    PLAT_FaultClear(-1);
    // Empty the process-wide scheduler for the next test.
    clock_.Set(INT32_MAX);
    char name[64];
    uint8_t data[8];
    while (ObtemTentativaVencida(name, sizeof name, data, sizeof data) == 1) RemoveTentativa(name);
    DefineRaizChaves(nullptr);
  }
  std::string File() const { return ReadBytes(root_ / "tmp/scheduler.265"); }
  std::string ReadChild(const std::string& seconds, const char* mode = "le") {
    std::string out;
    Child child = Start({Prog("prog_agenda"), mode, seconds}, {"MORVO_DIR=" + root_.path()});
    const int status = Finish(child, &out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return out;
  }
  ScratchRoot root_;
  morvo_test::FakeClock clock_;
};

TEST_F(AgendaTest, FileLayoutOfOneEntry) {
  const std::string data = "dados da tentativa com 37 bytes.....!";
  ASSERT_EQ(37u, data.size());
  ASSERT_EQ(0, AgendaTentativa("x", data.data(), 37));
  const std::string file = File();
  ASSERT_EQ(4u + 196u + 37u, file.size());
  EXPECT_EQ(196u + 37u, U32(file, 0));
  const std::string e = file.substr(4);
  EXPECT_EQ(std::string("x") + std::string(63, '\0'), e.substr(0, 64));
  EXPECT_EQ(3u, U32(e, 64));
  EXPECT_EQ(30u, U32(e, 68));
  EXPECT_EQ(2u, U32(e, 72));
  EXPECT_EQ(3600u, U32(e, 76));
  const uint32_t due = U32(e, 80);
  EXPECT_EQ(static_cast<uint32_t>(clock_.Seconds() + 3600), due);
  EXPECT_EQ(9u, U32(e, 84));
  EXPECT_EQ(37u, U32(e, 88));
  const uint32_t variant = U32(e, 92);
  EXPECT_GE(variant, due);
  EXPECT_LT(variant - due, 333333u);
  EXPECT_EQ(std::string(100, '\0'), e.substr(96, 100));
  // The data as CifraRegistro enciphers it with the entry's identifiers.
  char id2[9];
  snprintf(id2, sizeof id2, "%08u", static_cast<uint32_t>(37u * variant) % 10000000u);
  char expected[37];
  ASSERT_EQ(0, CifraRegistro(expected, data.data(), 37, e.data(), id2, 265,
                             static_cast<uint8_t>(variant)));
  EXPECT_EQ(std::string(expected, 37), e.substr(196));
  EXPECT_NE(data, e.substr(196));
}

TEST_F(AgendaTest, NewProcessLoadsTheFile) {
  ASSERT_EQ(0, AgendaTentativa("b-segunda", "BBBB", 4));
  ASSERT_EQ(0, AgendaTentativaUnica("a-primeira", "AAAAAA", 6));
  ASSERT_EQ(0, AgendaTentativaSemLimite("c-terceira", "CC", 2));
  // Only the entry due before the given time comes out, in name order.
  EXPECT_EQ("a-primeira=" + Hex("AAAAAA") + "\n", ReadChild(std::to_string(clock_.Seconds() + 31)));
  // The child removed it from the file; the others are still there.
  EXPECT_EQ("b-segunda=" + Hex("BBBB") + "\nc-terceira=" + Hex("CC") + "\n",
            ReadChild(std::to_string(clock_.Seconds() + 3601)));
}

TEST_F(AgendaTest, ModuleStartUpLoadsTheFile) {
  ASSERT_EQ(0, AgendaTentativaUnica("m1", "modulo", 6));
  ASSERT_EQ(0, AgendaTentativaUnica("m2", "265", 3));
  EXPECT_EQ("m1=" + Hex("modulo") + "\nm2=" + Hex("265") + "\n",
            ReadChild(std::to_string(clock_.Seconds() + 31), "inicia"));
}

TEST_F(AgendaTest, DefaultPolicyDueTimes) {
  ASSERT_EQ(0, AgendaTentativa("p", "dado", 4));
  char name[64];
  uint8_t data[8];
  const int64_t gaps[] = {3600, 30, 30, 3600, 30, 30, 3600, 30, 30};
  int64_t due = clock_.Seconds();
  for (int attempt = 0; attempt < 9; ++attempt) {
    due += gaps[attempt];
    clock_.Set(due);  // due means strictly before now
    ASSERT_EQ(0, ObtemTentativaVencida(name, sizeof name, data, sizeof data)) << attempt;
    clock_.Set(due + 1);
    ASSERT_EQ(1, ObtemTentativaVencida(name, sizeof name, data, sizeof data)) << attempt;
    EXPECT_STREQ("p", name);
    EXPECT_EQ(0, memcmp(data, "dado", 4));
    ASSERT_EQ(0, ReagendaTentativa("p", 1));
    EXPECT_EQ(attempt < 8 ? 1 : 0, ExisteTentativa("p")) << attempt;
  }
  bool ok;
  EXPECT_TRUE(Entries(File(), &ok).empty());
  EXPECT_TRUE(ok);
}

TEST_F(AgendaTest, OtherPolicies) {
  // One try: due after 30 s, gone after its attempt.
  ASSERT_EQ(0, AgendaTentativaUnica("u", "1", 1));
  bool ok;
  std::string e = Entries(File(), &ok).at(0);
  EXPECT_EQ(1u, U32(e, 64));
  EXPECT_EQ(0u, U32(e, 72));
  EXPECT_EQ(static_cast<uint32_t>(clock_.Seconds() + 30), U32(e, 80));
  EXPECT_EQ(0, ReagendaTentativa("u", 1));
  EXPECT_EQ(0, ExisteTentativa("u"));

  // No limit: the count runs negative and never ends; every third attempt waits a cycle.
  ASSERT_EQ(0, AgendaTentativaSemLimite("s", "2", 1));
  e = Entries(File(), &ok).at(0);
  EXPECT_EQ(static_cast<uint32_t>(-2), U32(e, 72));
  EXPECT_EQ(static_cast<uint32_t>(-3), U32(e, 84));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(0, ReagendaTentativa("s", 1));
    e = Entries(File(), &ok).at(0);
    EXPECT_EQ(static_cast<uint32_t>(clock_.Seconds() - 1 + (i % 3 == 0 ? 3600 : 30)), U32(e, 80))
        << i;
  }
  EXPECT_EQ(1, ExisteTentativa("s"));
  // Without the attempt flag only the due time moves.
  clock_.Advance(1000);
  ASSERT_EQ(0, ReagendaTentativa("s", 0));
  e = Entries(File(), &ok).at(0);
  EXPECT_EQ(static_cast<uint32_t>(-13), U32(e, 84));

  // An explicit policy: tries 0 give 1, intervals below 30 give 30.
  ASSERT_EQ(0, AgendaTentativaPolitica("z", "3", 1, 0, 5, 4, 10));
  e = Entries(File(), &ok).at(1);  // after "s" in name order
  EXPECT_EQ("z", std::string(e.c_str()));
  EXPECT_EQ(1u, U32(e, 64));
  EXPECT_EQ(30u, U32(e, 68));
  EXPECT_EQ(4u, U32(e, 72));
  EXPECT_EQ(30u, U32(e, 76));
  EXPECT_EQ(5u, U32(e, 84));
  EXPECT_EQ(2, ReagendaTentativa("desconhecida", 1));
  EXPECT_EQ(2, RemoveTentativa("desconhecida"));
}

TEST_F(AgendaTest, PolicyFromMorvortyIni) {
  MakeDir(root_ / "config");
  ASSERT_TRUE(WriteBytes(root_ / "config/morvorty.ini",
                         "[265]\nNumTentativas=0\nNumCiclos=-4\nNumMin=-1\n[7]\nNumTentativas=9\n"));
  CarregaPoliticaTentativas();
  ASSERT_EQ(0, AgendaTentativa("i", "x", 1));
  bool ok;
  std::string e = Entries(File(), &ok).at(0);
  EXPECT_EQ(1u, U32(e, 64));
  EXPECT_EQ(0u, U32(e, 72));
  EXPECT_EQ(3600u, U32(e, 76));
  ASSERT_TRUE(WriteBytes(root_ / "config/morvorty.ini",
                         "[265]\nNumTentativas=-5\nNumCiclos=1\nNumMin=2\n"));
  CarregaPoliticaTentativas();
  ASSERT_EQ(0, AgendaTentativa("j", "x", 1));
  e = Entries(File(), &ok).at(1);
  EXPECT_EQ(3u, U32(e, 64));
  EXPECT_EQ(1u, U32(e, 72));
  EXPECT_EQ(120u, U32(e, 76));
  EXPECT_EQ(6u, U32(e, 84));
}

TEST_F(AgendaTest, SecondAddKeepsTheFirstData) {
  ASSERT_EQ(0, AgendaTentativa("dup", "primeiro", 8));
  ASSERT_EQ(0, AgendaTentativa("dup", "segundo!", 8));
  // A name longer than 63 characters is cut; the cut name is the key.
  const std::string longName(70, 'n');
  ASSERT_EQ(0, AgendaTentativa(longName.c_str(), "longo", 5));
  EXPECT_EQ(1, ExisteTentativa(longName.substr(0, 63).c_str()));
  clock_.Advance(4000);
  char name[64];
  char data[16] = {};
  ASSERT_EQ(1, ObtemTentativaVencida(name, sizeof name, data, sizeof data));
  EXPECT_STREQ("dup", name);
  EXPECT_STREQ("primeiro", data);
  EXPECT_EQ(QD_EINVAL, AgendaTentativa("", "x", 1));
  EXPECT_EQ(QD_EINVAL, AgendaTentativa(nullptr, "x", 1));
  EXPECT_EQ(QD_EINVAL, AgendaTentativa("n", nullptr, 1));
}

TEST_F(AgendaTest, ShortBuffersGetTheFirstBytes) {
  ASSERT_EQ(0, AgendaTentativaUnica("abcdef", "0123456789", 10));
  clock_.Advance(31);
  char name[3];
  char data[6] = {'#', '#', '#', '#', '#', '#'};
  ASSERT_EQ(1, ObtemTentativaVencida(name, sizeof name, data, 5));
  EXPECT_STREQ("ab", name);
  EXPECT_EQ(std::string("01234#"), std::string(data, 6));
}

TEST_F(AgendaTest, TruncatedAndMalformedEntriesOnLoad) {
  ASSERT_EQ(0, AgendaTentativaUnica("e1", "um", 2));
  ASSERT_EQ(0, AgendaTentativaUnica("e2", "dois", 4));
  ASSERT_EQ(0, AgendaTentativaUnica("e3", "tres", 4));
  const std::string whole = File();
  bool ok;
  std::vector<std::string> entries = Entries(whole, &ok);
  ASSERT_EQ(3u, entries.size());
  // The last entry cut short: the two before it load.
  ASSERT_TRUE(WriteBytes(root_ / "tmp/scheduler.265", whole.substr(0, whole.size() - 3)));
  EXPECT_EQ("e1=" + Hex("um") + "\ne2=" + Hex("dois") + "\n",
            ReadChild(std::to_string(clock_.Seconds() + 31)));
  // An entry whose data length does not match its size is skipped; the next one loads.
  std::string bad = entries[1];
  bad[TENTATIVA_POS_TAMANHO] = 100;
  const std::string file = Le32(static_cast<uint32_t>(entries[0].size())) + entries[0] +
                           Le32(static_cast<uint32_t>(bad.size())) + bad +
                           Le32(static_cast<uint32_t>(entries[2].size())) + entries[2];
  ASSERT_TRUE(WriteBytes(root_ / "tmp/scheduler.265", file));
  EXPECT_EQ("e1=" + Hex("um") + "\ne3=" + Hex("tres") + "\n",
            ReadChild(std::to_string(clock_.Seconds() + 31)));
  // A length word alone, or an empty file, loads nothing.
  ASSERT_TRUE(WriteBytes(root_ / "tmp/scheduler.265", std::string("\x05\x00", 2)));
  EXPECT_EQ("", ReadChild(std::to_string(clock_.Seconds() + 31)));
}

TEST_F(AgendaTest, UndecipherableEntryIsDropped) {
  ASSERT_EQ(0, AgendaTentativaUnica("perdida", "segredo", 7));
  // The key files become unavailable (no etc directory) and the loaded key is forgotten.
  RemoveTree(root_ / "etc");
  ASSERT_EQ(0, DefineRaizChaves((root_.path() + "/.").c_str()));
  clock_.Advance(31);
  char name[64];
  uint8_t data[16];
  EXPECT_EQ(0, ObtemTentativaVencida(name, sizeof name, data, sizeof data));
  EXPECT_EQ(0, ExisteTentativa("perdida"));
  bool ok;
  EXPECT_TRUE(Entries(File(), &ok).empty());
}

TEST_F(AgendaTest, FailedSaveKeepsThePreviousFile) {
  ASSERT_EQ(0, AgendaTentativa("f1", "um", 2));
  const std::string before = File();
  for (int op : {PLAT_FAULT_WRITE, PLAT_FAULT_RENAME, PLAT_FAULT_FSYNC}) {
    ASSERT_EQ(0, PLAT_FaultSet(op, EIO, 0, 1));
    EXPECT_NE(0, ReagendaTentativa("f1", 1)) << op;
    PLAT_FaultClear(-1);
    EXPECT_EQ(before, File()) << op;
    EXPECT_EQ(List(root_ / "tmp"), std::vector<std::string>{"scheduler.265"}) << op;
  }
  // The entry stayed in memory and the next save writes it.
  ASSERT_EQ(0, ReagendaTentativa("f1", 1));
  bool ok;
  EXPECT_EQ(5u, U32(Entries(File(), &ok).at(0), TENTATIVA_POS_RESTANTES));  // four attempts counted
}

TEST_F(AgendaTest, KilledSaverAlwaysLeavesAWholeFile) {
  std::mt19937 gen(42);
  for (int round = 0; round < 20; ++round) {
    Child child = Start({Prog("prog_agenda"), "salva"}, {"MORVO_DIR=" + root_.path()});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitFor(root_ / "tmp/scheduler.265", 5000));
    usleep(5000 + gen() % 40000);
    kill(child.pid, SIGKILL);
    int status = Finish(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    bool ok;
    const std::vector<std::string> entries = Entries(File(), &ok);
    EXPECT_TRUE(ok) << round;
    for (const std::string& e : entries) EXPECT_EQ(0, e.compare(0, 7, "entrada")) << round;
  }
}

}  // namespace
