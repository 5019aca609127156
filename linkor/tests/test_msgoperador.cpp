// The driver's operator messages: their layout and the 20 names they may take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "morvo_test_files.h"
#include "msgoperador.h"
#include "raiz_produto.h"

using namespace morvo_test;

namespace {

class MsgOperador : public ::testing::Test {
 protected:
  // NomeCurtoLinkor is a global that outlives each test, so it is emptied both here and in
  // TearDown; a name left over would turn up in the messages of the next test.
  void SetUp() override {
    getcwd(anterior_, sizeof anterior_);
    ASSERT_EQ(DefineDiretorioRaiz(nullptr), 0);
    NomeCurtoLinkor[0] = '\0';
  }
  void TearDown() override {
    NomeCurtoLinkor[0] = '\0';
    chdir(anterior_);
  }
  ScratchRoot raiz_;
  char anterior_[4096] = "";
};

TEST(MsgOperadorLayout, OriginShortNameAndPrintableText) {
  const struct {
    const char *rotulo;
    const char *nomeCurto;
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"Linkor", "", "abc", std::string("Linkor\0\0abc\0", 12)},
      {"TCPIP-RBP", "CurtoLongo", "x\ty\r\nz", std::string("TCPIP-RB(CurtoLon) xyz\0", 23)},
      {"TCP/IP", "Ab", std::string(200, 'q'),
       std::string("TCP/IP\0\0(Ab) ", 13) + std::string(115, 'q') + '\0'},
  };
  // In the second case the origin and the short name are both cut to 8 characters and the tab, CR
  // and LF vanish: 8 + 11 for "(CurtoLon) " + 3 + NUL = 23. In the third, 115 of the 200 letters
  // remain: with the 5 of "(Ab) " they make 120 between the origin and the NUL.
  for (const auto &c : casos) {
    uint8_t registro[LINKOR_MSG_TAM_MAXIMO];
    const uint32_t n = MontaMsgOperadorDrv(registro, c.rotulo, c.nomeCurto, c.texto.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(registro), n), c.esperado);
  }
}

TEST_F(MsgOperador, AllTwentyNamesTakenLosesTheMessage) {
  MakeDir(raiz_ / "tmp");
  for (int i = 0; i < 20; ++i) {
    char nome[32];
    snprintf(nome, sizeof nome, "tmp/arq_%04d.msg", i);
    ASSERT_TRUE(WriteFile(raiz_ / nome, "old"));
  }
  // With arq_0000 to arq_0019 all taken the call must report failure, and must neither overwrite
  // an old message nor add a twenty-first file.
  EXPECT_NE(EscreveErroInicio("Linkor", "perdida"), 0);
  EXPECT_EQ(List(raiz_ / "tmp").size(), 20u);
  for (const std::string &f : List(raiz_ / "tmp")) EXPECT_EQ(ReadFile(raiz_ / ("tmp/" + f)), "old");
}

TEST_F(MsgOperador, ConcurrentWritersNeverShareAFile) {
  // Four threads write 30 messages each, 120 for 20 names, so every name is fought over and 100
  // messages are lost by design. Which ones survive depends on timing, so only the count and the
  // form of each file are checked.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 30; ++i)
        EscreveErroInicio("TCP/IP", ("mensagem " + std::to_string(t * 100 + i)).c_str());
    });
  for (std::thread &t : threads) t.join();
  const auto arquivos = List(raiz_ / "tmp");
  ASSERT_EQ(arquivos.size(), 20u);
  for (const std::string &f : arquivos) {
    EXPECT_EQ(f.rfind("arq_00", 0), 0u) << f;
    const std::string b = ReadFile(raiz_ / ("tmp/" + f));
    // A whole record: origin, "mensagem NNN" and the NUL, nothing of another message.
    ASSERT_GE(b.size(), 8u + 11u);
    EXPECT_EQ(b.substr(0, 8), std::string("TCP/IP\0\0", 8));
    EXPECT_EQ(b.substr(8, 9), "mensagem ");
    EXPECT_EQ(b.back(), '\0');
    // The first NUL after the origin must be the last byte; an earlier one would mean that two
    // records ended up in one file.
    EXPECT_EQ(b.find('\0', 8), b.size() - 1);
  }
}

}  // namespace
