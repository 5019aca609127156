/* chaves_rsa: the RSA key store of the manager, key generation, the transport-key decryption and
 * the thin RSA operations over one caller's key (ChaveRSA of cripto_tilbex).
 *
 * The store is "ChaveRSA.ini" in the subdirectory "Chaves" of a directory the caller names:
 *   [Chaves] "00" N, "01" E                         the public group
 *   [Chaves] "02".."07" D, P, Q, DP, DQ, QP         the private group
 *   [Chaves] "08".."10" the key's three cached Montgomery values: derived data, never written
 *            here; a store written by another tool may hold them, and they then count in the
 *            private group's check value but are not loaded (the library recomputes them)
 *   [Md5] Publica, Privada                          Base64 of each group's check value
 * A group's check value is the MD5 of the clear big-endian bytes of its non-empty components in
 * order; each component is stored enciphered with two-key triple DES (Des3Buffer) under its
 * group's check value, then in Base64 (standard alphabet, '=' padding). An empty component is
 * not written.
 *
 * Every caller holds its own ChaveiroRSA (key and store path): nothing here is process-wide.
 *
 * Results of the store operations: 0; CHAVES_RSA_ERRO_CONFERE (-101) when a check value is
 * missing, does not decode to 16 bytes or does not match the components; CHAVES_RSA_ERRO_DIRETORIO
 * (-106) for an empty directory, or a store used before a directory was given; a positive RSA
 * code of cripto_tilbex (768 bad input, 816 key check, ...) passed through; QD_EIO (5) when the
 * store could not be written; the directory creation's status from DefineArquivoChaveRSA. */
#ifndef TILBEX_CHAVES_RSA_H
#define TILBEX_CHAVES_RSA_H

#include <stddef.h>
#include <stdint.h>

#include "cripto_tilbex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHAVES_RSA_ERRO_CONFERE (-101)
#define CHAVES_RSA_ERRO_TRANSPORTE (-104)
#define CHAVES_RSA_ERRO_DIRETORIO (-106)

#define CHAVES_RSA_SUBDIRETORIO "Chaves"
#define CHAVES_RSA_ARQUIVO "ChaveRSA.ini"
#define CHAVES_RSA_TAM_CAMINHO 4096

#define CHAVES_RSA_BITS 1024          /* keys GeraParChavesRSA makes */
#define CHAVES_RSA_EXPOENTE 65537
#define CHAVES_RSA_TAM_BLOCO 128      /* a transport block: one 1024-bit RSA block */
#define CHAVES_RSA_TAM_TRANSPORTE 40  /* its clear content: 24 key bytes and their MD5 */
#define CHAVES_RSA_TAM_IMPRESSAO 16

/* One caller's key and the path of its store. Initialise with IniciaChaveiroRSA, release with
 * LiberaChaveiroRSA (the key is wiped). */
typedef struct ChaveiroRSA {
  ChaveRSA chave;
  char arquivo[CHAVES_RSA_TAM_CAMINHO]; /* empty until DefineArquivoChaveRSA */
} ChaveiroRSA;

void IniciaChaveiroRSA(ChaveiroRSA *chaveiro);
void LiberaChaveiroRSA(ChaveiroRSA *chaveiro);

/* Names the store: `diretorio` + a '/' when it ends in neither '/' nor '\' + "Chaves/ChaveRSA.ini";
 * every level of the directory and "Chaves" are created. 0; -106 for a null or empty directory;
 * QD_ENAMETOOLONG (36) for a path that does not fit; the status of the directory creation
 * (the store is then left unnamed). */
int DefineArquivoChaveRSA(ChaveiroRSA *chaveiro, const char *diretorio);

/* Loads N and E from the store and checks them as a public key: 0, -101, -106, or the
 * key check's code. The key is emptied first. */
int CarregaChavePublicaRSA(ChaveiroRSA *chaveiro);
/* CarregaChavePublicaRSA, then D, P, Q, DP, DQ, QP, and the private key's check: 0, -101,
 * -106, or the key check's code. */
int CarregaChavePrivadaRSA(ChaveiroRSA *chaveiro);

/* Writes the public group of the key to the store. GravaChavePrivadaRSA writes the public and
 * the private group (and removes components 08-10 a previous store may have left). */
int GravaChavePublicaRSA(ChaveiroRSA *chaveiro);
int GravaChavePrivadaRSA(ChaveiroRSA *chaveiro);

/* Makes a 1024-bit key with exponent 65537 and writes it whole to the store. With a seed
 * (`semente` not null and `tam_semente` above 0), the random bytes come from a CTR_DRBG whose
 * entropy input is the MD5 of the seed repeated in a cycle: one seed always gives the same
 * key. Without one, from the process's random source (a CTR_DRBG seeded by the system's
 * entropy). 0, the generation's RSA code, or a store write's result. */
int GeraParChavesRSA(ChaveiroRSA *chaveiro, const uint8_t *semente, size_t tam_semente);

/* N and E, big-endian, right-aligned in buffers of the given sizes (zeros before): 0, or 768
 * when a buffer is too small, an argument is null or no key is loaded. */
int ExportaChavePublicaRSA(ChaveRSA *chave, uint8_t *modulo, size_t tam_modulo,
                           uint8_t *expoente, size_t tam_expoente);

/* Deciphers a 128-byte transport block in place with the private key (PKCS#1 v1.5). The clear
 * content must be 40 bytes, the last 16 the MD5 of the first 24; those 40 bytes then replace
 * the start of the block: 40. -104 when the content is not 40 bytes or its MD5 does not match
 * (the block is left as it was); the RSA code of a failed decryption (768 for a key that is not
 * a 1024-bit private key, 784 for bad padding). */
int DecifraChaveTransporte(ChaveRSA *chave, uint8_t bloco[CHAVES_RSA_TAM_BLOCO]);

/* MD5 of the private exponent's big-endian bytes: 0, or 768 without a private key. */
int ImpressaoChavePrivada(ChaveRSA *chave, uint8_t impressao[CHAVES_RSA_TAM_IMPRESSAO]);

/* ---- Thin RSA operations on one caller's key ---------------------------------------------
 * Results: 0 or the mapped RSA code (CodigoErroRSA); 768 for a null argument. Input and output
 * blocks are the key's length. The private operations blind with the process's random source.
 * The release is LiberaChaveRSA. */
typedef int (*CHAVES_RSA_ALEATORIO_FN)(void *estado, unsigned char *saida, size_t tamanho);
int GeraChaveRSA(ChaveRSA *chave, unsigned bits, int expoente, CHAVES_RSA_ALEATORIO_FN aleatorio,
                 void *estado);
int OperacaoPublicaRSA(ChaveRSA *chave, const uint8_t *entrada, uint8_t *saida);
int OperacaoPrivadaRSA(ChaveRSA *chave, const uint8_t *entrada, uint8_t *saida);
int ConfereChavePublicaRSA(ChaveRSA *chave);
int ConfereChavePrivadaRSA(ChaveRSA *chave);
/* PKCS#1 v1.5 signature of a digest of the kind `tipo_digest` (an mbedtls_md_type_t; NONE signs
 * the bytes as given) into `assinatura` (the key's length). */
int AssinaPkcs1RSA(ChaveRSA *chave, int tipo_digest, const uint8_t *digest, size_t tam_digest,
                   uint8_t *assinatura);

/* The random callback of the process's random source (estado is unused), for GeraChaveRSA. */
int AleatorioProcessoRSA(void *estado, unsigned char *saida, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CHAVES_RSA_H */
