/* cripto_tilbex: the cryptographic building blocks of the manager's security services.
 *
 * Most primitives are used where they already live and are not wrapped here: MD5 is QD_Md5*
 * (qd_md5.h), single DES QD_DesCryptBlock (qd_des.h), hexadecimal QD_HexEncode/QD_HexDecode
 * (qd_string.h), SHA-256 and SHA-512 mbedtls_sha256_ret/mbedtls_sha512_ret. What this unit adds:
 *  - triple DES over a buffer of any length of at least 8 bytes (ECB, with an overlapping last
 *    block when the length is not a multiple of 8);
 *  - the private heap of the signature buffers (a use count over the services' heap);
 *  - an RSA public key loaded from its raw bytes and the PKCS#1 v1.5 verification of a raw
 *    SHA-512 digest (or of a digest of a named kind), each caller on an RSA context of its own
 *    (the key store and the further RSA operations are chaves_rsa);
 *  - one table from mbed TLS's RSA error codes to the codes the security services report. */
#ifndef TILBEX_CRIPTO_TILBEX_H
#define TILBEX_CRIPTO_TILBEX_H

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/rsa.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Triple DES over a buffer ---------------------------------------------------------------
 * `chave` is 16 bytes (two-key form: K1, K2, then K1 again as K3) or 24 bytes (K1, K2, K3).
 * Enciphering: each full 8-byte block is enciphered (E K1, D K2, E K3); when the length is not a
 * multiple of 8 the last 8 bytes (overlapping the previous block) are then enciphered once more.
 * Deciphering undoes it: the last 8 bytes first when the length is not a multiple of 8, then
 * each full block (D K3, E K2, D K1). A buffer shorter than 8 bytes is left as it is.
 * 0 done; QD_EINVAL (22) for a null argument or a key length other than 16 or 24. */
#define CRIPTO_TLX_DES3_CIFRA 0
#define CRIPTO_TLX_DES3_DECIFRA 1
int Des3Buffer(int direcao, uint8_t *buffer, size_t tamanho, const uint8_t *chave,
               int tam_chave);

/* ---- Private heap ---------------------------------------------------------------------------
 * Every user opens it before use and closes it after (a use count). Blocks come zero-filled and
 * are wiped when they go back. */
/* 0 (the heap is the services' heap: opening it cannot fail). */
int AbreHeapCripto(void);
/* Releases one use; a close without an open is ignored. */
void FechaHeapCripto(void);
/* A zero-filled block of `tamanho` bytes; null when the heap is not open or has no room. */
void *AlocaHeapCripto(size_t tamanho);
/* Wipes and frees a block of AlocaHeapCripto; null is ignored. */
void LiberaHeapCripto(void *bloco);

/* ---- RSA --------------------------------------------------------------------------------------
 * Results: 0, or the security services' code of an mbed TLS RSA error (CodigoErroRSA). */
#define CRIPTO_TLX_RSA_ENTRADA 768      /* bad input: sizes, key length */
#define CRIPTO_TLX_RSA_PREENCHIMENTO 784
#define CRIPTO_TLX_RSA_GERACAO 800
#define CRIPTO_TLX_RSA_CONFERE_CHAVE 816
#define CRIPTO_TLX_RSA_PUBLICA 832
#define CRIPTO_TLX_RSA_PRIVADA 848
#define CRIPTO_TLX_RSA_VERIFICACAO 864

#define CRIPTO_TLX_RSA_TAM_MIN 16        /* key lengths in bytes a verification accepts */
#define CRIPTO_TLX_RSA_TAM_MAX 512
#define CRIPTO_TLX_SHA512_TAM 64

/* Maps an mbed TLS code: 0 stays 0; the RSA module's errors become 768 (bad input), 784
 * (padding), 800 (key generation), 816 (key check), 832 (public operation), 848 (private
 * operation), 864 (verification); any other code is passed as its absolute value. */
int CodigoErroRSA(int codigo_mbedtls);

/* One public key; every verification holds its own. Initialise with IniciaChaveRSA and release
 * with LiberaChaveRSA. */
typedef struct ChaveRSA {
  mbedtls_rsa_context rsa;
} ChaveRSA;

void IniciaChaveRSA(ChaveRSA *chave);
void LiberaChaveRSA(ChaveRSA *chave);

/* Empties the key, then loads the modulus and the public exponent (big-endian bytes) and checks
 * them as a public key: 0, 768 for a null or empty argument, or the mapped error (816 for a key
 * that fails the check, such as an even exponent). */
int DefineChavePublicaRSA(ChaveRSA *chave, const uint8_t *modulo, size_t tam_modulo,
                          const uint8_t *expoente, size_t tam_expoente);

/* Key length in bytes (0 before a key was loaded). */
size_t TamanhoChaveRSA(const ChaveRSA *chave);

/* PKCS#1 v1.5 verification of `assinatura` over a raw digest (no DigestInfo: the digest itself
 * is the signed content), as a SHA-512 digest of 64 bytes is signed: 0 when it verifies; 768
 * when the signature length differs from the key length or the key length lies outside
 * 16..512 bytes, or an argument is null; 864 when the signature does not match; other mapped
 * errors of the RSA operation. */
int VerificaAssinaturaRSA(ChaveRSA *chave, const uint8_t *digest, size_t tam_digest,
                          const uint8_t *assinatura, size_t tam_assinatura);

/* Whether a digest of `tam_digest` bytes may go to the library as one of the kind `tipo_digest`
 * (an mbedtls_md_type_t): 0 for NONE (any length up to 32 bits) or a known kind whose length it
 * is; else 768. The library takes the length from the kind and would read that many bytes. */
int ConfereDigestRSA(int tipo_digest, size_t tam_digest);

/* The same for a digest of the kind `tipo_digest` (an mbedtls_md_type_t): NONE as above; for
 * another kind the signed content is the digest's DigestInfo and `tam_digest` must be that
 * kind's length (else 768, ConfereDigestRSA). */
int VerificaPkcs1RSA(ChaveRSA *chave, int tipo_digest, const uint8_t *digest, size_t tam_digest,
                     const uint8_t *assinatura, size_t tam_assinatura);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CRIPTO_TILBEX_H */
