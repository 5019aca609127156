// The daily monitoring file: size and MD5, when it is written, counts across copies and a hand
// edit, another process's lock and the 8-entry limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "monitoracao.h"
#include "morvo_test_child.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "qd_md5.h"
#include "raiz_produto.h"

using namespace morvo_test;

namespace {

// Reads little-endian. Each char passes through uint8_t, or a byte from 0x80 up would be
// sign-extended and spoil the higher ones. The top byte is widened to uint32_t before the shift,
// since it might not fit in an int.
uint32_t U32(const std::string &b, size_t pos) {
  return static_cast<uint8_t>(b[pos]) | static_cast<uint8_t>(b[pos + 1]) << 8 |
         static_cast<uint8_t>(b[pos + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 3])) << 24;
}
uint16_t U16(const std::string &b, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[pos]) | static_cast<uint8_t>(b[pos + 1]) << 8);
}

class Monitoracao : public ::testing::Test {
 protected:
  // The working directory is saved first because setting the root changes it, and TearDown has to
  // leave the scratch root before that is removed. The clock is fixed before the monitoring
  // starts; its date names the folder 20260309 that Arquivo reads.
  void SetUp() override {
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    FakeClock::Set(LocalEpoch(2026, 3, 9, 10, 0, 0));
    IniciaMonitoracao();
  }
  void TearDown() override {
    EncerraMonitoracao();
    chdir(anterior_);
  }
  // Connection i gets port 4000 + i, so a port found in the file tells which entry it belongs to.
  void Vivo(int conexoes) {
    IniciaMonitoracaoTcpIp(&vivo_, "Rede de teste", conexoes);
    for (int i = 0; i < conexoes; ++i) DefineEnderecoMonitoracao(&vivo_, i, "10.0.0.1", 4000 + i);
  }
  std::string Arquivo() { return ReadFile(raiz_ / "monit/20260309/comunicacao.054"); }
  ScratchRoot raiz_;
  FakeClock relogio_;
  REGISTRO_MONITORACAO vivo_{};
  char anterior_[4096] = "";
};

TEST_F(Monitoracao, FileOfTwoConnections) {
  Vivo(2);
  AtualizaMonitoracaoEstado(&vivo_, 1, MONIT_CONECTADO, 1);
  AtualizaMonitoracao(54, &vivo_);
  std::string b = Arquivo();
  // A 32-byte header, 47 bytes for the network and 98 for each connection: 32 + 47 + 2 * 98 = 275.
  // The entries therefore start at 79 and at 177, and the length at offset 32 leaves out the
  // header: 243.
  ASSERT_EQ(b.size(), 275u);
  EXPECT_EQ(U16(b, 0), 32);
  EXPECT_EQ(U16(b, 2), 1);
  EXPECT_EQ(U16(b, 32), 243);
  EXPECT_EQ(U16(b, 34), 1);
  EXPECT_EQ(std::string(b.c_str() + 36), "Rede de teste");
  EXPECT_EQ(U16(b, 73), 2);
  EXPECT_EQ(U16(b, 77), 2);
  EXPECT_EQ(U32(b, 79), 2u);
  EXPECT_EQ(std::string(b.c_str() + 79 + 98 + 4), "10.0.0.1:4001");
  EXPECT_EQ(b[79 + 69], MONIT_DESCONECTADO);
  EXPECT_EQ(b[79 + 98 + 69], MONIT_CONECTADO);
  EXPECT_EQ(U32(b, 79 + 98 + 78), 1u);
  const std::string md5 = b.substr(16, 16);
  // The digest was taken with its own 16 bytes at zero, so they are saved and then cleared before
  // it is computed again.
  std::fill(b.begin() + 16, b.begin() + 32, '\0');
  QD_MD5_CONTEXT c;
  QD_Md5Init(&c);
  QD_Md5Update(&c, b.data(), b.size());
  unsigned char d[16];
  QD_Md5Final(d, &c);
  EXPECT_EQ(md5, std::string(reinterpret_cast<char *>(d), 16));
}

TEST_F(Monitoracao, StateChangesWriteAtOnceOtherUpdatesEvery30Seconds) {
  Vivo(2);
  AtualizaMonitoracao(54, &vivo_);
  // With 1 as its last argument the call counts at offset 86 of the entry, with 0 at offset 94.
  AtualizaMonitoracaoMsg(&vivo_, 0, 1);
  FakeClock::Advance(29);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(U32(Arquivo(), 79 + 86), 0u);  // the send is not on file yet
  FakeClock::Advance(1);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(U32(Arquivo(), 79 + 86), 1u);
  FakeClock::Advance(1);
  // Only one second after the last write, so it is the change of state that brings this one about,
  // not the 30 seconds.
  AtualizaMonitoracaoEstado(&vivo_, 0, MONIT_QUEDA, 1);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(Arquivo()[79 + 69], MONIT_QUEDA);
}

TEST_F(Monitoracao, CountsAddUpAndRestartAfterAHandEdit) {
  Vivo(1);
  AtualizaMonitoracaoMsg(&vivo_, 0, 0);
  AtualizaMonitoracao(54, &vivo_);
  AtualizaMonitoracaoMsg(&vivo_, 0, 0);
  AtualizaMonitoracaoMsg(&vivo_, 0, 0);
  // Without these 30 seconds the two new messages would stay in memory, and the file would still
  // say 1 instead of 3.
  FakeClock::Advance(30);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(U32(Arquivo(), 79 + 94), 3u);
  // A new process of the same day goes on from the file's counts.
  EncerraMonitoracao();
  IniciaMonitoracao();
  AtualizaMonitoracaoMsg(&vivo_, 0, 0);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(U32(Arquivo(), 79 + 94), 4u);
  // Edited by hand: the MD5 no longer matches and the counts start again.
  std::string b = Arquivo();
  // Byte 40 lies in the network's name, which starts at 36: the counts stay intact and only the
  // digest is wrong.
  b[40] = 'X';
  ASSERT_TRUE(WriteFile(raiz_ / "monit/20260309/comunicacao.054", b));
  EncerraMonitoracao();
  IniciaMonitoracao();
  AtualizaMonitoracaoMsg(&vivo_, 0, 0);
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(U32(Arquivo(), 79 + 94), 1u);
}

TEST_F(Monitoracao, WaitsForAnotherProcessLockThenGivesUp) {
  Vivo(1);
  AtualizaMonitoracao(54, &vivo_);
  const std::string antes = Arquivo();
  Child dono = Start({MORVO_TEST_BIN_DIR "/prog_travabyte", raiz_ / "monit/20260309/comunicacao.054"});
  char linha[3] = "";
  // Waits for the child's three bytes before going on, so that the update below doesn't run ahead
  // of the child.
  ASSERT_EQ(read(dono.out, linha, 3), 3);
  FakeClock::ResetSlept();
  AtualizaMonitoracaoEstado(&vivo_, 0, MONIT_CONECTADO, 1);
  AtualizaMonitoracao(54, &vivo_);
  // Ten tries have nine pauses between them, and 9 * 50 ms gives the 450 ms below.
  EXPECT_EQ(FakeClock::Sleeps(), 9u);  // 10 tries, 50 ms apart
  EXPECT_EQ(FakeClock::SleptMs(), 450u);
  EXPECT_EQ(Arquivo(), antes);
  kill(dono.pid, SIGTERM);
  Finish(dono);
  // No new change and no 30 seconds have passed, yet this call writes: the state change that met
  // the lock stays pending until a write succeeds.
  AtualizaMonitoracao(54, &vivo_);
  EXPECT_EQ(Arquivo()[79 + 69], MONIT_CONECTADO);
}

TEST_F(Monitoracao, AtMostEightEntries) {
  // One connection more than the file takes. The size, the length and the count must all agree on
  // 8, or a reader would look for a ninth entry.
  Vivo(9);
  AtualizaMonitoracao(54, &vivo_);
  const std::string b = Arquivo();
  ASSERT_EQ(b.size(), 32u + 47u + 8u * 98u);
  EXPECT_EQ(U16(b, 32), 98 * 8 + 47);
  EXPECT_EQ(U16(b, 73), 8);
}

}  // namespace
