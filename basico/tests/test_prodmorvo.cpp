// Tests of the framework's ini wrappers.
#include <gtest/gtest.h>

#include <string>

#include "basico_test_util.h"
#include "prodmorvo.h"

using namespace basico_test;

namespace {

TEST(IniWrappers, ReadWriteAndRemove) {
  ScratchRoot root;
  const std::string ini = root / "teste.ini";
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 0);
  EXPECT_EQ(GravaStringIni(nullptr, "k", "v", ini.c_str()), 0);
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 0);  // a null section writes nothing
  EXPECT_NE(GravaStringIni("Sec", "nome", "valor", ini.c_str()), 0);
  EXPECT_EQ(ExisteArquivo(ini.c_str()), 1);
  GravaInteiroIni("Sec", "numero", -42, ini.c_str());
  EXPECT_NE(GravaParametroIni("solto", "p", ini.c_str()), 0);

  char buffer[32];
  EXPECT_EQ(LeStringIni("Sec", "nome", "d", buffer, sizeof buffer, ini.c_str()), 5u);
  EXPECT_STREQ(buffer, "valor");
  EXPECT_EQ(LeStringIniAprox("Sec", "", "falta", "d", buffer, sizeof buffer, ini.c_str()), 1u);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(LeInteiroIni("Sec", "numero", 0, ini.c_str()), -42);
  EXPECT_EQ(LeInteiroIniAprox("Sec", "", "nome", 9, ini.c_str()), 9);
  EXPECT_EQ(LeParametroIni("solto", "", buffer, sizeof buffer, ini.c_str()), 1u);
  EXPECT_STREQ(buffer, "p");
  EXPECT_NE(RemoveChaveIni("Sec", "nome", ini.c_str()), 0);
  EXPECT_EQ(LeStringIni("Sec", "nome", "sumiu", buffer, sizeof buffer, ini.c_str()), 5u);
  EXPECT_STREQ(buffer, "sumiu");
  std::string text = ReadBytes(ini);
  EXPECT_NE(text.find("numero=-42"), std::string::npos) << text;
}

}  // namespace
