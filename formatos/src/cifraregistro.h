/* cifraregistro: the stored-data cipher and the table signature.
 *
 * Records a module keeps on disk with card or transaction data are enciphered with AES-128 under
 * a key drawn at random by each installation on first use and kept in two key files per
 * key-file number: "<root>/etc/K1.NNN.bin" (the first key under the wrap key) and
 * "<root>/etc/K2.NNN.bin" (the record key under the first key), 16 bytes each, mode 0600. The
 * root is "/Morvo/." (the product root) unless DefineRaizChaves named another.
 *
 * The wrap key is the MD5 of the two literal file-name formats, each followed by the 6-byte
 * constant of config/morvo.ini [Criptografia] ConstanteK1 (12 hex digits, default
 * c2e94b0d6a1f). The record IV is the MD5 of the two identifiers (8 characters each, ASCII
 * lowered), the low byte of the key-file number as a 32-bit little-endian word and the variant
 * byte. The cipher is AES-128 OFB with a tail rule that makes it its own inverse for every
 * length.
 *
 * Two processes using a key-file number for the first time at once draw one key between them:
 * the files are created under an exclusive lock on the etc directory, written whole under a
 * temporary name and linked to their names without replacing. Keys never reach a trace.
 *
 * The loaded key is kept for one key-file number at a time, masked with 16 random bytes; the
 * clear key lives on the stack only for one call. Calls from several threads are serialised
 * inside. */
#ifndef BASICO_CIFRAREGISTRO_H
#define BASICO_CIFRAREGISTRO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Key-file numbers are 0 .. CIFRA_MAX_ARQUIVO_CHAVE - 1. */
#define CIFRA_MAX_ARQUIVO_CHAVE 1000u
/* The built-in root of the key files and the setting of the wrap constant. */
#define CIFRA_RAIZ_PADRAO "/Morvo/."
#define CIFRA_ARQUIVO_CONFIG "/morvo/./config/morvo.ini"
#define CIFRA_SECAO_CONFIG "Criptografia"
#define CIFRA_CHAVE_CONSTANTE "ConstanteK1"
#define CIFRA_CONSTANTE_PADRAO "c2e94b0d6a1f"

/* Size of the table-signature accumulator and of the signature text buffer. */
#define ASSINATURA_ACUMULADOR 32
#define ASSINATURA_TEXTO_MIN 65

/* Enciphers `tamanho` bytes of `entrada` into `saida` (the same buffer is allowed) under the
 * record key of key-file number `arquivoChave`, with the IV of the two identifiers (read as
 * exactly 8 characters each) and the variant byte. 0; 1 when the number is 1000 or more, the
 * key files can neither be read nor created, or an argument is null (with a length); the output
 * is then untouched. */
int CifraRegistro(void *saida, const void *entrada, uint32_t tamanho, const char *ident1,
                  const char *ident2, uint32_t arquivoChave, uint8_t variante);
/* The inverse, which is the same operation. */
int DecifraRegistro(void *saida, const void *entrada, uint32_t tamanho, const char *ident1,
                    const char *ident2, uint32_t arquivoChave, uint8_t variante);

/* The root under which etc/ holds the key files ("<raiz>/etc/K1.NNN.bin"); null or empty goes
 * back to "/Morvo/.". A change forgets the loaded key. 0; 36 for a root longer than 3800. */
int DefineRaizChaves(const char *raiz);

/* ---- Table signature: a keyless checksum over the values of a table file, independent of the
 * order in which they are folded in. */

/* Sets the 32 bytes to 0xFF. */
void IniciaAssinaturaTabela(uint8_t acumulador[ASSINATURA_ACUMULADOR]);
/* Folds SHA-256(section lowered, at most 64 characters; key the same way; the whole value) in
 * by XOR. Section and key may be null; a null value folds nothing in. */
void AcumulaAssinaturaTabela(uint8_t acumulador[ASSINATURA_ACUMULADOR], const char *secao,
                             const char *chave, const char *valor);
/* Base64 of SHA-256 of the accumulator: 44 characters and a NUL (the output holds at least 65
 * bytes). */
void GeraAssinaturaTabela(char *saida, const uint8_t acumulador[ASSINATURA_ACUMULADOR]);
/* 0 when the text decodes to SHA-256 of the accumulator; -1 when it is not valid base64 (or
 * null) or decodes to more than 64 bytes; -2 when the digests differ. */
int VerificaAssinaturaTabela(const char *assinatura,
                             const uint8_t acumulador[ASSINATURA_ACUMULADOR]);

#ifdef __cplusplus
}
#endif

#endif
