// Zeroing and secure erasure of files and the simple directory creation.
#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "basico_test_util.h"
#include "operacoes_arquivo.h"
#include "morvo_test_time.h"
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

TEST(OperacoesArquivo, ZeraArquivoZeroesInPlaceInBlocksWithPauses) {
  ScratchRoot root;
  morvo_test::FakeClock relogio;
  const std::string path = root / "off-000123.atx";
  struct Caso {
    const char *nome;
    size_t tamanho;
    unsigned falhaDepois;  // writes that pass before one fails; 0: none fails
    unsigned long escritas, pausas;
    std::string esperado;
  } casos[] = {
      {"10,000 bytes: 4096, 4096, 1808", 10000, 0, 3, 2, std::string(10000, '\0')},
      {"empty file", 0, 0, 0, 0, ""},
      {"whole blocks only", 8192, 0, 2, 2, std::string(8192, '\0')},
      // The second block fails: the blocks stop and the 1808 bytes land behind the first.
      {"a failed block ends the blocks", 10000, 1, 3, 2,
       std::string(4096 + 1808, '\0') + std::string(10000 - 4096 - 1808, 'c')},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_TRUE(WriteBytes(path, std::string(c.tamanho, 'c')));
    relogio.ResetSlept();
    PLAT_FaultClear(PLAT_FAULT_WRITE);
    if (c.falhaDepois != 0) PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, c.falhaDepois, 1);
    QD_STATUS rc = ZeraArquivo(path.c_str());
    EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_WRITE), c.escritas);
    PLAT_FaultClear(PLAT_FAULT_WRITE);
    EXPECT_EQ(rc, c.falhaDepois != 0 ? QD_EIO : 0);
    EXPECT_EQ(relogio.Sleeps(), c.pausas);
    EXPECT_EQ(relogio.SleptMs(), 10 * c.pausas);
    EXPECT_EQ(ReadBytes(path), c.esperado);
  }
  EXPECT_EQ(ZeraArquivo((root / "missing.dat").c_str()), QD_ENOENT);
  EXPECT_FALSE(Exists(root / "missing.dat"));
}

}  // namespace
