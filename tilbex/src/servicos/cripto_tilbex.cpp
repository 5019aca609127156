// The security services' building blocks: see cripto_tilbex.h.
#include "cripto_tilbex.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <mbedtls/des.h>
#include <mbedtls/md.h>

#include "memoria.h"
#include "qd_deschave.h"
#include "qd_status.h"

namespace {

// Provides in-place triple DES, a counted gate in front of the services' heap, and RSA public-key
// signature checks with mbed TLS errors turned into the services' codes. The three parts work
// independently, and the heap's use count is the only state shared between callers. An RSA check
// follows a fixed order: initialise the key, load it, verify, release. Both verification entries
// end in VerificaPkcs1RSA, which checks the sizes before the library touches the buffers.
constexpr size_t kBloco = 8;

// High-level RSA errors of mbed TLS and the codes the security services report for them.
struct ErroRSA {
  int mbedtls;
  int codigo;
};
constexpr ErroRSA kErrosRSA[] = {
    {MBEDTLS_ERR_RSA_BAD_INPUT_DATA, CRIPTO_TLX_RSA_ENTRADA},
    {MBEDTLS_ERR_RSA_INVALID_PADDING, CRIPTO_TLX_RSA_PREENCHIMENTO},
    {MBEDTLS_ERR_RSA_KEY_GEN_FAILED, CRIPTO_TLX_RSA_GERACAO},
    {MBEDTLS_ERR_RSA_KEY_CHECK_FAILED, CRIPTO_TLX_RSA_CONFERE_CHAVE},
    {MBEDTLS_ERR_RSA_PUBLIC_FAILED, CRIPTO_TLX_RSA_PUBLICA},
    {MBEDTLS_ERR_RSA_PRIVATE_FAILED, CRIPTO_TLX_RSA_PRIVADA},
    {MBEDTLS_ERR_RSA_VERIFY_FAILED, CRIPTO_TLX_RSA_VERIFICACAO},
};

std::atomic<int> g_usos_heap{0};

}  // namespace

extern "C" {

// Works in place. Arguments are checked before the length, so a wrong key size is an error even
// for a buffer too short to change, while a short buffer with a valid key returns 0 untouched.
int Des3Buffer(int direcao, uint8_t *buffer, size_t tamanho, const uint8_t *chave,
               int tam_chave) {
  if (buffer == nullptr || chave == nullptr ||
      (tam_chave != DES_CHAVE_DUPLA && tam_chave != DES_CHAVE_TRIPLA))
    return QD_EINVAL;
  if (tamanho < kBloco) return 0;
  mbedtls_des3_context contexto;
  if (Des3DefineChave(&contexto, direcao, chave, tam_chave) != 0) return QD_EINVAL;
  const size_t cheios = tamanho / kBloco * kBloco;
  const bool sobra = cheios != tamanho;
  // With 20 bytes the full blocks cover 0 to 15 and this one covers 12 to 19, so bytes 12 to 15
  // are enciphered twice.
  uint8_t *ultimo = buffer + tamanho - kBloco;
  // Deciphering walks the enciphering steps backwards: the overlapping last block was the
  // last one enciphered, so it is the first one deciphered.
  if (direcao != CRIPTO_TLX_DES3_CIFRA && sobra) mbedtls_des3_crypt_ecb(&contexto, ultimo, ultimo);
  for (size_t i = 0; i < cheios; i += kBloco)
    mbedtls_des3_crypt_ecb(&contexto, buffer + i, buffer + i);
  if (direcao == CRIPTO_TLX_DES3_CIFRA && sobra) mbedtls_des3_crypt_ecb(&contexto, ultimo, ultimo);
  mbedtls_des3_free(&contexto);  // zeroes the schedule
  return 0;
}

// Only counts the use; no memory is reserved here.
int AbreHeapCripto(void) {
  g_usos_heap.fetch_add(1);
  return 0;
}

void FechaHeapCripto(void) {
  int usos = g_usos_heap.load();
  // Never goes below zero: a plain decrement on a surplus close would leave -1, and the next open
  // would then reach only 0 and still be refused memory. A failed exchange reloads `usos`, so the
  // loop retries with the current count.
  while (usos > 0 && !g_usos_heap.compare_exchange_weak(usos, usos - 1)) {
  }
}

void *AlocaHeapCripto(size_t tamanho) {
  // The count matters only for new blocks; closing the last use does not free those still held.
  if (g_usos_heap.load() <= 0) return nullptr;
  return AlocaMemoria(tamanho);  // zero-filled
}

void LiberaHeapCripto(void *bloco) { LiberaMemoria(bloco); }  // wiped before it is freed

// Expects mbed TLS's zero or negative codes. A failed public operation of -0x4280 with -0x0004
// added arrives as -0x4284; the mask leaves 0x4280, which the table maps to 832.
int CodigoErroRSA(int codigo_mbedtls) {
  if (codigo_mbedtls == 0) return 0;
  // A low-level error (multi-precision arithmetic) may be added to the RSA module's code: the
  // RSA part is in bits 7 to 14.
  const int alto = -((-codigo_mbedtls) & 0x7F80);
  for (const ErroRSA &e : kErrosRSA)
    if (e.mbedtls == alto) return e.codigo;
  return abs(codigo_mbedtls);
}

// Does not free an earlier key, so a loaded one must go through LiberaChaveRSA first.
void IniciaChaveRSA(ChaveRSA *chave) {
  if (chave != nullptr) mbedtls_rsa_init(&chave->rsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
}

void LiberaChaveRSA(ChaveRSA *chave) {
  if (chave != nullptr) mbedtls_rsa_free(&chave->rsa);
}

// The key must already be initialised, because its old contents are freed first. After an error
// nothing is cleared here, so go by the result and not by TamanhoChaveRSA.
int DefineChavePublicaRSA(ChaveRSA *chave, const uint8_t *modulo, size_t tam_modulo,
                          const uint8_t *expoente, size_t tam_expoente) {
  if (chave == nullptr || modulo == nullptr || expoente == nullptr || tam_modulo == 0 ||
      tam_expoente == 0)
    return CRIPTO_TLX_RSA_ENTRADA;
  LiberaChaveRSA(chave);
  IniciaChaveRSA(chave);
  // The null pairs are the two primes and the private exponent; only the modulus and public
  // exponent are loaded. Each later step runs only if the one before succeeded, so the first error
  // is the one reported.
  int rc = mbedtls_rsa_import_raw(&chave->rsa, modulo, tam_modulo, nullptr, 0, nullptr, 0,
                                  nullptr, 0, expoente, tam_expoente);
  if (rc == 0) rc = mbedtls_rsa_complete(&chave->rsa);
  if (rc == 0) rc = mbedtls_rsa_check_pubkey(&chave->rsa);
  return CodigoErroRSA(rc);
}

size_t TamanhoChaveRSA(const ChaveRSA *chave) {
  return chave != nullptr ? mbedtls_rsa_get_len(&chave->rsa) : 0;
}

int ConfereDigestRSA(int tipo_digest, size_t tam_digest) {
  // The verification later narrows the length to unsigned int; this bound keeps that cast from
  // changing it.
  if (tam_digest > 0xFFFFFFFFu) return CRIPTO_TLX_RSA_ENTRADA;
  const auto tipo = static_cast<mbedtls_md_type_t>(tipo_digest);
  if (tipo == MBEDTLS_MD_NONE) return 0;
  const mbedtls_md_info_t *info = mbedtls_md_info_from_type(tipo);
  // For SHA-256, 32 bytes pass and 20 are refused; a kind the library does not know is refused as
  // well.
  return info != nullptr && mbedtls_md_get_size(info) == tam_digest ? 0 : CRIPTO_TLX_RSA_ENTRADA;
}

int VerificaAssinaturaRSA(ChaveRSA *chave, const uint8_t *digest, size_t tam_digest,
                          const uint8_t *assinatura, size_t tam_assinatura) {
  return VerificaPkcs1RSA(chave, MBEDTLS_MD_NONE, digest, tam_digest, assinatura,
                          tam_assinatura);
}

int VerificaPkcs1RSA(ChaveRSA *chave, int tipo_digest, const uint8_t *digest, size_t tam_digest,
                     const uint8_t *assinatura, size_t tam_assinatura) {
  if (chave == nullptr || digest == nullptr || assinatura == nullptr)
    return CRIPTO_TLX_RSA_ENTRADA;
  // A key that was never loaded has length 0 and is refused by the minimum below.
  const size_t tam_chave = TamanhoChaveRSA(chave);
  // The library reads as many signature bytes as the key has: a shorter signature would be
  // read past its end.
  if (tam_chave < CRIPTO_TLX_RSA_TAM_MIN || tam_chave > CRIPTO_TLX_RSA_TAM_MAX ||
      tam_assinatura != tam_chave || ConfereDigestRSA(tipo_digest, tam_digest) != 0)
    return CRIPTO_TLX_RSA_ENTRADA;
  // No random source is passed because the public operation uses no blinding.
  int rc = mbedtls_rsa_rsassa_pkcs1_v15_verify(&chave->rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC,
                                               static_cast<mbedtls_md_type_t>(tipo_digest),
                                               static_cast<unsigned int>(tam_digest),
                                               digest, assinatura);
  return CodigoErroRSA(rc);
}

}  // extern "C"
