// The smaller operations beside the key store: the scrambler and its inverse, the signed decimal
// reader, SHA-256 of a file against sha256sum, HMAC-SHA-256 against RFC 4231 and its cut of
// long keys.
#include "operacoes_cripto.h"

#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <ctype.h>
#include <stdio.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "chave_cartao_teste.h"
#include "morvo_test_files.h"
#include "qd_criptorandom.h"
#include "qd_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

using morvo_test::HexMaiusculo;

// Tests four independent helpers, each against a result obtained in another way: worked numbers
// and a round trip for the scrambler, a table of limits for the decimal reader, an external tool
// and known digests for the file hash, and published or separately computed values for the HMAC.
// The tests share no state, and those that need files write them in a scratch directory of their
// own.
TEST(OperacoesCripto, EmbaralhadorEInverso) {
  uint8_t zeros[2] = {0, 0};
  EmbaralhaBytes(zeros, sizeof zeros);
  // 13 + 19 + 71; then a = 103 + 113 = 216 and 13 + (216 ^ 0x13) + 71 = 287.
  EXPECT_EQ(zeros[0], 103);
  // 216 ^ 0x13 is 203, and 13 + 203 + 71 is 287, of which a byte keeps 287 - 256 = 31. The 103 in
  // the sum equals the first scrambled byte, so equal input bytes do not give equal output.
  EXPECT_EQ(zeros[1], 31);

  Bytes original(256);
  QD_CriptoRandomBytes(original.data(), original.size());
  Bytes b = original;
  EmbaralhaBytes(b.data(), b.size());
  // Needed beside the round trip, which would also succeed if both functions left the bytes alone.
  EXPECT_NE(b, original);
  DesembaralhaBytes(b.data(), b.size());
  EXPECT_EQ(b, original);
}

// The digit count leaves out the sign, so "-0042" is read with 4, and "1234" with 2 gives 12
// without a look at the rest. The magnitude 9223372036854775808 fits only with a minus sign;
// without it the result is QD_ERANGE. A count that runs past the text, as in "12" with 3, meets
// the ending zero, which is no digit.
TEST(OperacoesCripto, DecimalComSinal) {
  struct Caso {
    const char *texto;
    size_t digitos;
    int rc;
    int64_t valor;
  };
  const Caso casos[] = {
      {"123", 3, 0, 123},
      {"-0042", 4, 0, -42},
      {"1234", 2, 0, 12},
      {"-9223372036854775808", 19, 0, INT64_MIN},
      {"9223372036854775808", 19, QD_ERANGE, 0},
      {"12a", 3, QD_EILSEQ, 0},
      {"+12", 2, QD_EILSEQ, 0},
      {" 12", 2, QD_EILSEQ, 0},
      {"--1", 1, QD_EILSEQ, 0},
      {"12", 3, QD_EILSEQ, 0},
      {"5", 0, QD_EINVAL, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.texto);
    int64_t valor = 0;
    EXPECT_EQ(LeDecimalComSinal(c.texto, c.digitos, &valor), c.rc);
    // The value is compared only after success; what a refused text leaves in it is not laid down
    // here.
    if (c.rc == 0) {
      EXPECT_EQ(valor, c.valor);
    }
  }
}

TEST(OperacoesCripto, Sha256DeArquivoIgualAoDoSha256sum) {
  morvo_test::ScratchRoot raiz(false);
  std::string conteudo(3000, '\0');  // three pieces, the last one short
  // i * 31 alone would repeat every 256 bytes. Adding i / 7 shifts the pattern, so that byte 0 is
  // 0 and byte 256 is 36, and pieces hashed twice or in the wrong order would change the digest.
  for (size_t i = 0; i < conteudo.size(); ++i) conteudo[i] = static_cast<char>(i * 31 + i / 7);
  const std::string caminho = raiz / "dados.bin";
  ASSERT_TRUE(morvo_test::WriteFile(caminho, conteudo));
  uint8_t digest[32];
  ASSERT_EQ(Sha256Arquivo(caminho.c_str(), digest), 0);

  FILE *saida = popen(("sha256sum '" + caminho + "'").c_str(), "r");
  ASSERT_NE(saida, nullptr);
  char linha[256] = {};
  ASSERT_NE(fgets(linha, sizeof linha, saida), nullptr);
  pclose(saida);
  // sha256sum prints 64 lower-case hex digits before the file name; they are raised to upper case
  // to match HexMaiusculo.
  std::string soma(linha, 64);
  for (char &ch : soma) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(HexMaiusculo(digest, sizeof digest), soma);

  // A known digest, so the comparison above cannot pass on a missing tool.
  const std::string abc = raiz / "abc.txt";
  ASSERT_TRUE(morvo_test::WriteFile(abc, "abc"));
  ASSERT_EQ(Sha256Arquivo(abc.c_str(), digest), 0);
  EXPECT_EQ(HexMaiusculo(digest, sizeof digest),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");

  // An empty file is valid input and gives the digest of no bytes, whereas a missing file or a
  // null path returns 1.
  const std::string vazio = raiz / "vazio";
  ASSERT_TRUE(morvo_test::WriteFile(vazio, ""));
  ASSERT_EQ(Sha256Arquivo(vazio.c_str(), digest), 0);
  EXPECT_EQ(HexMaiusculo(digest, sizeof digest),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");

  EXPECT_EQ(Sha256Arquivo((raiz / "nao_existe").c_str(), digest), 1);
  EXPECT_EQ(Sha256Arquivo(nullptr, digest), 1);
}

// These keys have 20, 4 and 25 bytes, all below the block of 64, so the cut of long keys plays no
// part and the RFC's values hold.
TEST(OperacoesCripto, HmacSha256Rfc4231) {
  struct Caso {
    const char *nome;
    Bytes chave;
    std::string dados;
    const char *mac;
  };
  Bytes chave4;
  for (uint8_t i = 1; i <= 25; ++i) chave4.push_back(i);
  const Caso casos[] = {
      {"caso 1", Bytes(20, 0x0b), "Hi There",
       "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      {"caso 2", Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      {"caso 4", chave4, std::string(50, '\xcd'),
       "82558A389A443C0EA4CC819899F2083A85F0FAA3E578F8077A2E3FF46729665B"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    uint8_t mac[32];
    ASSERT_EQ(HmacSha256(c.chave.data(), c.chave.size(),
                         reinterpret_cast<const uint8_t *>(c.dados.data()), c.dados.size(), mac),
              0);
    EXPECT_EQ(HexMaiusculo(mac, sizeof mac), c.mac);
  }
}

TEST(OperacoesCripto, HmacSha256CortaChaveLonga) {
  // RFC 4231 case 6's key of 131 bytes: cut to its first 64, not hashed, so the RFC's value
  // (60E43159...) is not the result; the MAC under the first 64 bytes is.
  const Bytes longa(131, 0xaa);
  const std::string dados = "Test Using Larger Than Block-Size Key - Hash Key First";
  const auto *d = reinterpret_cast<const uint8_t *>(dados.data());
  uint8_t mac[32], esperado[32];
  ASSERT_EQ(HmacSha256(longa.data(), longa.size(), d, dados.size(), mac), 0);
  // The library gets exactly the first 64 bytes. A key of block length is used as it stands, so
  // this is the MAC that the cut has to produce.
  ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), longa.data(), 64, d,
                            dados.size(), esperado),
            0);
  EXPECT_EQ(HexMaiusculo(mac, sizeof mac), HexMaiusculo(esperado, sizeof esperado));
  EXPECT_NE(HexMaiusculo(mac, sizeof mac),
            "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54");
  EXPECT_EQ(HmacSha256(nullptr, 1, d, dados.size(), mac), QD_EINVAL);
}

}  // namespace
