// The signature block check on files signed by the build's signing tool with the throwaway
// key: a valid file and its signer fields, and each way a file or the key record can be wrong.
#include "assinatura.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "chave_assinatura.h"
#include "morvo_test_files.h"
#include "reserva_assinatura.h"

namespace {

// The room lies past the first 1024 bytes, which the check treats on their own, and the damaged
// offsets in the tests are counted from here.
constexpr size_t kPosReserva = 2000;

class Assinatura : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs, with `dir_`
    // empty; that is why it checks before removing the tree.
    if (std::string(MORVO_CHAVE_TESTE_ASSINATURA).empty())
      GTEST_SKIP() << "built with an installation key: no signing key for the tests";
    char modelo[] = "/tmp/assinatura_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    dir_ = modelo;
    // 4 KiB of varied bytes with the reserved room at 2000.
    std::string bytes(4096, '\0');
    // The pattern is the same on every run: the first bytes are 7, 138 and 18, the last from 2 *
    // 131 + 7 = 269 less 251.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    bytes.replace(kPosReserva, RESERVA_ASSINATURA_TAM, RESERVA_ASSINATURA_TEXTO);
    ASSERT_TRUE(morvo_test::WriteFile(dir_ + "/entrada", bytes));
    const std::string cmd = std::string(MORVO_ASSINATURA_BIN) + " assina " +
                            MORVO_CHAVE_TESTE_ASSINATURA + " " + dir_ + "/entrada " + dir_ +
                            "/assinado Campo1 Campo2 Campo3 Campo4 Campo5 > /dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    assinado_ = morvo_test::ReadFile(dir_ + "/assinado");
    // Signing fills the reserved room in place. If the size changed, the fixed offsets used by the
    // tests would point at other bytes.
    ASSERT_EQ(assinado_.size(), bytes.size());
  }
  void TearDown() override {
    if (!dir_.empty()) morvo_test::RemoveTree(dir_);
  }
  int Verifica(const std::string &b, InfoAssinatura *info = nullptr) {
    return VerificaAssinaturaConteudo(reinterpret_cast<const uint8_t *>(b.data()), b.size(), info);
  }
  std::string dir_, assinado_;
};

TEST_F(Assinatura, ArquivoAssinadoDaZeroEOsCincoCampos) {
  InfoAssinatura info{};
  info.versao_desejada = ASSINATURA_VERSAO;
  ASSERT_EQ(VerificaAssinaturaArquivo((dir_ + "/assinado").c_str(), &info), 0);
  EXPECT_EQ(info.versao_bloco, 256);
  // The length is bounded by the array, since a field that fills it would have no terminator to
  // stop at.
  auto campo = [](const uint8_t *c, size_t n) {
    return std::string(reinterpret_cast<const char *>(c), strnlen(reinterpret_cast<const char *>(c), n));
  };
  EXPECT_EQ(campo(info.campo1, sizeof info.campo1), "Campo1");
  EXPECT_EQ(campo(info.campo2, sizeof info.campo2), "Campo2");
  EXPECT_EQ(campo(info.campo3, sizeof info.campo3), "Campo3");
  EXPECT_EQ(campo(info.campo4, sizeof info.campo4), "Campo4");
  EXPECT_EQ(campo(info.campo5, sizeof info.campo5), "Campo5");
  // Another version wanted: valid, nothing filled.
  InfoAssinatura outra{};
  outra.versao_desejada = 255;
  EXPECT_EQ(Verifica(assinado_, &outra), 0);
  EXPECT_EQ(outra.versao_bloco, 0);
}

TEST_F(Assinatura, CadaDefeitoTemSeuCodigo) {
  // XOR with a nonzero value is sure to change the byte, whatever it was, and the copy leaves the
  // signed content intact for the next case.
  auto troca = [&](size_t pos, uint8_t x) {
    std::string b = assinado_;
    b[pos] = static_cast<char>(b[pos] ^ x);
    return b;
  };
  // Bytes 32-33 of the block hold the version, low byte first: 01 01 is 257, where a valid block
  // has 256. The expected result is the version error although the signed bytes changed too, so
  // the version is judged before the signature.
  std::string versao257 = assinado_;
  versao257[kPosReserva + 32] = 1;
  versao257[kPosReserva + 33] = 1;
  struct Caso {
    const char *nome;
    std::string bytes;
    int esperado;
  };
  // Where the damage lies decides the code. A changed byte among the first 1024 means that no
  // block is found, while one in the signer data, in the signature or after the block is a
  // mismatch. A file that ends exactly with the block is also taken as having none.
  const Caso casos[] = {
      {"1023 bytes", assinado_.substr(0, 1023), ASSINATURA_ERRO_SEM_BLOCO},
      {"bloco no fim do arquivo", assinado_.substr(0, kPosReserva + ASSINATURA_TAM_BLOCO),
       ASSINATURA_ERRO_SEM_BLOCO},
      {"byte dos primeiros 1024", troca(100, 0x01), ASSINATURA_ERRO_SEM_BLOCO},
      {"byte dos dados do assinante", troca(kPosReserva + 40, 0x01), ASSINATURA_ERRO_CONFERE},
      {"byte apos o bloco", troca(3000, 0x80), ASSINATURA_ERRO_CONFERE},
      {"byte da assinatura", troca(kPosReserva + 250, 0x04), ASSINATURA_ERRO_CONFERE},
      {"versao 257", versao257, ASSINATURA_ERRO_VERSAO},
      {"sem bloco", std::string(4096, 'a'), ASSINATURA_ERRO_SEM_BLOCO},
  };
  for (const Caso &c : casos) EXPECT_EQ(Verifica(c.bytes), c.esperado) << c.nome;
  EXPECT_EQ(VerificaAssinaturaArquivo((dir_ + "/ausente").c_str(), nullptr),
            ASSINATURA_ERRO_ABERTURA);
  // An empty file has its own code, distinct from that of content that is merely too short.
  ASSERT_TRUE(morvo_test::WriteFile(dir_ + "/vazio", ""));
  EXPECT_EQ(VerificaAssinaturaArquivo((dir_ + "/vazio").c_str(), nullptr), ASSINATURA_ERRO_TAMANHO);
}

TEST_F(Assinatura, RegistroDaChaveComOutraTabelaDaMenos157) {
  uint8_t tabela[ASSINATURA_TAM_TABELA];
  // The table is copied so that one bit can be flipped while the built-in record stays as it is.
  memcpy(tabela, kTabelaChaveAssinatura, sizeof tabela);
  tabela[17] ^= 0x01;
  const auto *b = reinterpret_cast<const uint8_t *>(assinado_.data());
  EXPECT_EQ(VerificaAssinaturaComChave(b, assinado_.size(), nullptr,
                                       kChavePublicaAssinaturaMascarada, tabela),
            ASSINATURA_ERRO_CHAVE);
  // The same call with the unchanged table succeeds, so the error above comes from the flipped bit
  // alone.
  EXPECT_EQ(VerificaAssinaturaComChave(b, assinado_.size(), nullptr,
                                       kChavePublicaAssinaturaMascarada, kTabelaChaveAssinatura),
            0);
}

}  // namespace
