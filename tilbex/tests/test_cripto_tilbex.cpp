// Triple DES over buffers (published vector, overlapping last block, two-key form), RSA public
// keys and PKCS#1 v1.5 verification of a raw SHA-512 digest, the RSA code table and the private
// heap's use count.
#include "cripto_tilbex.h"

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha512.h>
#include <string.h>

#include <vector>

#include "qd_deschave.h"

namespace {

// Three different 8-byte keys in a row, K1, K2 and K3. Passing a length of 16 uses just the first
// two.
const uint8_t kChave3[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01,
                             0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

// Gives a repeatable pattern (0x30, 0x37, 0x3E and so on) whose bytes differ at the lengths used
// here, so a block written to the wrong place shows up.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x30 + 7 * i);
  return b;
}

TEST(CriptoTilbex, Des3VetorPublicado) {
  // Three-key TDEA example: "The qufck brown fox jump".
  const uint8_t esperado[24] = {0xA8, 0x26, 0xFD, 0x8C, 0xE5, 0x3B, 0x85, 0x5F,
                                0xCC, 0xE2, 0x1C, 0x81, 0x12, 0x25, 0x6F, 0xE6,
                                0x68, 0xD5, 0xC0, 0x5D, 0xD9, 0xB6, 0xB9, 0x00};
  // The array has 25 bytes because the literal brings its NUL; the cipher gets 24, three full
  // blocks, and works in place.
  uint8_t b[25] = "The qufck brown fox jump";
  ASSERT_EQ(Des3Buffer(CRIPTO_TLX_DES3_CIFRA, b, 24, kChave3, 24), 0);
  EXPECT_EQ(memcmp(b, esperado, 24), 0);
  ASSERT_EQ(Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, b, 24, kChave3, 24), 0);
  EXPECT_EQ(memcmp(b, "The qufck brown fox jump", 24), 0);
}

TEST(CriptoTilbex, Des3UltimoBlocoSobreposto) {
  // Neither length is a multiple of 8. With 12, the block at 0 is encrypted and then bytes 4 to
  // 11, so bytes 4 to 7 pass through the cipher twice. With 20, the blocks at 0 and 8 are followed
  // by bytes 12 to 19.
  for (size_t n : {12u, 20u}) {
    const std::vector<uint8_t> claro = Bytes(n);
    // The single-block steps: every full block, then the last 8 bytes once more.
    std::vector<uint8_t> esperado = claro;
    for (size_t i = 0; i + 8 <= n; i += 8)
      DesCifraBlocoChave(0, &esperado[i], kChave3, 24, &esperado[i]);
    DesCifraBlocoChave(0, &esperado[n - 8], kChave3, 24, &esperado[n - 8]);

    std::vector<uint8_t> b = claro;
    ASSERT_EQ(Des3Buffer(CRIPTO_TLX_DES3_CIFRA, b.data(), n, kChave3, 24), 0);
    EXPECT_EQ(b, esperado) << n;
    // Decryption has to undo the overlapping last block first and the full blocks after it; in the
    // other order the doubly encrypted bytes would not come back.
    ASSERT_EQ(Des3Buffer(CRIPTO_TLX_DES3_DECIFRA, b.data(), n, kChave3, 24), 0);
    EXPECT_EQ(b, claro) << n;
  }
  // Less than one block returns 0 and stays in the clear, so success does not mean that the data
  // was encrypted.
  std::vector<uint8_t> curto = Bytes(7), copia = curto;
  EXPECT_EQ(Des3Buffer(CRIPTO_TLX_DES3_CIFRA, curto.data(), 7, kChave3, 24), 0);
  EXPECT_EQ(curto, copia);
  // The key length is checked even when the buffer is too short to encrypt: 8 is refused with 22.
  EXPECT_EQ(Des3Buffer(CRIPTO_TLX_DES3_CIFRA, curto.data(), 7, kChave3, 8), 22);
}

TEST(CriptoTilbex, Des3DuasChavesIgualTresComK3IgualK1) {
  uint8_t tres[24];
  // Builds K1, K2, K1, the three-key form that the 16-byte key must match in both directions.
  memcpy(tres, kChave3, 16);
  memcpy(tres + 16, kChave3, 8);
  for (int direcao : {CRIPTO_TLX_DES3_CIFRA, CRIPTO_TLX_DES3_DECIFRA}) {
    std::vector<uint8_t> a = Bytes(20), b = Bytes(20);
    ASSERT_EQ(Des3Buffer(direcao, a.data(), a.size(), kChave3, 16), 0);
    ASSERT_EQ(Des3Buffer(direcao, b.data(), b.size(), tres, 24), 0);
    EXPECT_EQ(a, b) << direcao;
    // Two calls that did nothing would also agree, so the result must differ from the input too.
    EXPECT_NE(a, Bytes(20));
  }
}

// An RSA key pair made here, and a signature over the SHA-512 digest of a text.
struct ParRSA {
  mbedtls_entropy_context entropia;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_rsa_context rsa;
  std::vector<uint8_t> n, e;
  uint8_t digest[64];
  std::vector<uint8_t> assinatura;

  ParRSA() {
    // The contexts are initialised before any step that can fail, which keeps the destructor's
    // free calls valid. The checks are EXPECT because a fatal assertion cannot return from a
    // constructor.
    mbedtls_entropy_init(&entropia);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    EXPECT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropia, nullptr, 0), 0);
    EXPECT_EQ(mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, 1024, 65537), 0);
    n.resize(mbedtls_rsa_get_len(&rsa));
    // The exponent 65537 is 0x010001, exactly three bytes.
    e.resize(3);
    EXPECT_EQ(mbedtls_rsa_export_raw(&rsa, n.data(), n.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                     e.data(), e.size()),
              0);
    const char texto[] = "biblioteca assinada";
    mbedtls_sha512_ret(reinterpret_cast<const uint8_t *>(texto), sizeof texto - 1, digest, 0);
    assinatura.resize(n.size());
    // MBEDTLS_MD_NONE pads the 64 digest bytes directly, without the structure that names the
    // hash. Verification has to assume the same form or a good signature would fail.
    EXPECT_EQ(mbedtls_rsa_rsassa_pkcs1_v15_sign(&rsa, mbedtls_ctr_drbg_random, &drbg,
                                                MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE, 64, digest,
                                                assinatura.data()),
              0);
  }
  ~ParRSA() {
    mbedtls_rsa_free(&rsa);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropia);
  }
};

TEST(CriptoTilbex, VerificacaoRSA) {
  ParRSA par;
  ChaveRSA chave;
  IniciaChaveRSA(&chave);
  ASSERT_EQ(DefineChavePublicaRSA(&chave, par.n.data(), par.n.size(), par.e.data(), par.e.size()),
            0);
  EXPECT_EQ(TamanhoChaveRSA(&chave), 128u);
  // The changes are made to a copy, so par.assinatura stays valid for the length check that
  // follows.
  std::vector<uint8_t> s = par.assinatura;
  EXPECT_EQ(VerificaAssinaturaRSA(&chave, par.digest, 64, s.data(), s.size()), 0);

  s[40] ^= 0x04;  // one changed bit
  EXPECT_EQ(VerificaAssinaturaRSA(&chave, par.digest, 64, s.data(), s.size()), 864);
  // The 1024-bit key needs a 128-byte signature. At 127 the call fails with 768, the bad input
  // code, and not with 864, which means a mismatch.
  EXPECT_EQ(VerificaAssinaturaRSA(&chave, par.digest, 64, par.assinatura.data(), 127), 768);

  // An even number cannot be an RSA public exponent, so the key check refuses 4 with 816.
  const uint8_t quatro = 4;
  EXPECT_EQ(DefineChavePublicaRSA(&chave, par.n.data(), par.n.size(), &quatro, 1), 816);
  LiberaChaveRSA(&chave);
}

TEST(CriptoTilbex, CodigosRSA) {
  // mbedTLS may add a low-level error to an RSA one, so the public-operation failure minus 4 must
  // still map to 832. Errors outside the table come back with their sign removed, as -0x0010 gives
  // 0x0010.
  struct Caso {
    int mbedtls, esperado;
  } casos[] = {
      {0, 0},
      {MBEDTLS_ERR_RSA_BAD_INPUT_DATA, 768},
      {MBEDTLS_ERR_RSA_INVALID_PADDING, 784},
      {MBEDTLS_ERR_RSA_KEY_GEN_FAILED, 800},
      {MBEDTLS_ERR_RSA_KEY_CHECK_FAILED, 816},
      {MBEDTLS_ERR_RSA_PUBLIC_FAILED - 0x0004, 832},  // with a multi-precision error added
      {MBEDTLS_ERR_RSA_PRIVATE_FAILED, 848},
      {MBEDTLS_ERR_RSA_VERIFY_FAILED, 864},
      {MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE, 0x4400},
      {-0x0010, 0x0010},
  };
  for (const Caso &c : casos) EXPECT_EQ(CodigoErroRSA(c.mbedtls), c.esperado) << c.mbedtls;
}

TEST(CriptoTilbex, HeapPorContagemDeUso) {
  EXPECT_EQ(AlocaHeapCripto(16), nullptr);
  ASSERT_EQ(AbreHeapCripto(), 0);
  ASSERT_EQ(AbreHeapCripto(), 0);
  // Two opens and one close leave a count of 1, so the heap must still serve the allocation below,
  // with its bytes zeroed.
  FechaHeapCripto();
  auto *p = static_cast<uint8_t *>(AlocaHeapCripto(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  LiberaHeapCripto(p);
  FechaHeapCripto();
  EXPECT_EQ(AlocaHeapCripto(16), nullptr);
  // If this extra close took the count below zero, the next open would only bring it back to 0 and
  // the allocation after it would fail.
  FechaHeapCripto();  // one close too many changes nothing
  ASSERT_EQ(AbreHeapCripto(), 0);
  void *q = AlocaHeapCripto(8);
  EXPECT_NE(q, nullptr);
  LiberaHeapCripto(q);
  FechaHeapCripto();
}

}  // namespace
