// Secure erasure of files and the simple directory creation.
#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "basico_test_util.h"
#include "operacoes_arquivo.h"
#include "plat_fault.h"

using namespace basico_test;

namespace {

TEST(OperacoesArquivo, SecureEraseOverwritesAndDeletes) {
  ScratchRoot root;
  const std::string path = root / "card.dat";
  ASSERT_TRUE(WriteBytes(path, std::string(5000, 'x')));
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(ApagaArquivoSeguro(path.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_WRITE), 2u);  // two 4096-byte blocks
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ApagaArquivoSeguro((root / "missing.dat").c_str()), QD_ENOENT);

  // A failing write is reported, and the file still goes.
  ASSERT_TRUE(WriteBytes(path, std::string(100, 'y')));
  PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 0, 1);
  EXPECT_EQ(ApagaArquivoSeguro(path.c_str()), QD_EIO);
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_FALSE(Exists(path));

  EXPECT_EQ(CriaDiretorioSimples((root / "d").c_str()), 1);
  EXPECT_EQ(CriaDiretorioSimples((root / "d").c_str()), 0);
  EXPECT_EQ(CriaDiretorioSimples((root / "x/y").c_str()), 0);  // no parents
}

}  // namespace
