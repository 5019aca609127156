// The chavemestra tool: the file it writes is what the framework's master-key set-up reads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "basico_test_util.h"
#include "chavemestra.h"
#include "cifraregistro.h"
#include "qd_des.h"

using namespace basico_test;

namespace {

// Runs the tool with the text on its standard input; returns its exit code (-1 otherwise).
int RunTool(const std::string& args, const std::string& input) {
  FILE* p = popen((std::string(MORVO_CHAVEMESTRA) + " " + args + " >/dev/null 2>&1").c_str(), "w");
  if (p == nullptr) return -1;
  fwrite(input.data(), 1, input.size(), p);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CheckHex(const unsigned char key[8]) {
  static const unsigned char zeros[8] = {0};
  unsigned char out[8];
  QD_DesCryptBlock(0, zeros, key, out);
  char text[7];
  snprintf(text, sizeof text, "%02X%02X%02X", out[0], out[1], out[2]);
  return text;
}

TEST(ChaveMestraFerramenta, WritesTheFileTheModulesRead) {
  ScratchRoot root;
  MakeDir(root / "etc");
  ASSERT_EQ(0, DefineRaizChaves(nullptr));  // the product root, as in a module
  const unsigned char master[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const std::string input = "133457799BBCDFF1 " + CheckHex(master) + "\n000000\n0E329232EA6D0D73\n";
  ASSERT_EQ(0, RunTool("", input));
  const std::string file = root / "etc/chavemestra.bin";
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(22, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(List(root / "etc"),
            (std::vector<std::string>{"K1.000.bin", "K2.000.bin", "chavemestra.bin"}));
  // Never in clear.
  EXPECT_EQ(std::string::npos, ReadBytes(file).find(std::string(reinterpret_cast<const char*>(master), 8)));

  EXPECT_EQ(1, InicializaChaveMestra(55));
  char text[17];
  ASSERT_EQ(1, ObtemChaveSessao(text, nullptr));
  unsigned char enc[8], session[8];
  for (int i = 0; i < 8; ++i) enc[i] = static_cast<unsigned char>(std::stoi(std::string(text + 2 * i, 2), nullptr, 16));
  QD_DesCryptBlock(1, enc, master, session);
  const unsigned char fixed[8] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
  EXPECT_EQ(0, memcmp(session, fixed, 8));

  // An existing file is kept unless replacing is asked for.
  const std::string before = ReadBytes(file);
  const std::string alternative = "133457799BBCDFF1 000000 " + CheckHex(master) + " 0E329232EA6D0D73";
  EXPECT_EQ(3, RunTool("", alternative));
  EXPECT_EQ(before, ReadBytes(file));
  EXPECT_EQ(0, RunTool("--substitui", alternative));
  EXPECT_NE(before, ReadBytes(file));
  EXPECT_EQ(0, InicializaChaveMestra(100));  // now the alternative master key
  EXPECT_EQ(1, ObtemChaveSessao(nullptr, nullptr));
  DefineRaizChaves(nullptr);
}

TEST(ChaveMestraFerramenta, RefusesMalformedInput) {
  ScratchRoot root;
  MakeDir(root / "etc");
  EXPECT_EQ(1, RunTool("", "133457799BBCDFF1 ABCDEF 000000\n"));           // a field missing
  EXPECT_EQ(1, RunTool("", "133457799BBCDFF ABCDEF 000000 0E329232EA6D0D73"));  // short key
  EXPECT_EQ(1, RunTool("", "133457799BBCDFFG ABCDEF 000000 0E329232EA6D0D73"));
  EXPECT_EQ(1, RunTool("--outro", ""));
  EXPECT_FALSE(Exists(root / "etc/chavemestra.bin"));
}

}  // namespace
