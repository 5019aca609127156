/* operacoes_cripto: the smaller operations beside the key store: a running byte scrambler and
 * its inverse, a signed decimal reader, SHA-256 of a file and HMAC-SHA-256.
 *
 * The other small pieces have their homes elsewhere and are used from there: one-shot SHA-256
 * is mbedtls_sha256_ret; CRC-16 (polynomial 0x1021, initial value 0, most significant bit
 * first) is CalculaCrc16 of protecao_pdv. */
#ifndef TILBEX_OPERACOES_CRIPTO_H
#define TILBEX_OPERACOES_CRIPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OPERACOES_CRIPTO_TAM_SHA256 32
#define OPERACOES_CRIPTO_BLOCO_HMAC 64 /* SHA-256's block: the longest key HMAC uses */

/* The scrambler, in place. A running value a starts at 0; each byte b becomes
 * c = (b XOR 0x0D) + (a XOR 0x13) + 71 (8 bits), and a then takes c + 113. */
void EmbaralhaBytes(uint8_t *dados, size_t tamanho);
/* Its inverse: b = (c - (a XOR 0x13) - 71) XOR 0x0D, with a = the previous c + 113 (0 at the
 * start). */
void DesembaralhaBytes(uint8_t *dados, size_t tamanho);

/* Reads an optional '-' followed by exactly `digitos` decimal digits. 0 with the value;
 * QD_EINVAL (22) for a null argument or no digit asked; QD_EILSEQ (84) when one of those
 * characters is not a digit (a '+', a blank or the text's end included); QD_ERANGE (34) when
 * the value does not fit 64 bits. */
int LeDecimalComSinal(const char *texto, size_t digitos, int64_t *valor);

/* SHA-256 of the whole file, read in pieces of 1024 bytes: 0; 1 when the file cannot be opened
 * (or an argument is null); QD_EIO (5) when a read fails. */
int Sha256Arquivo(const char *caminho, uint8_t digest[OPERACOES_CRIPTO_TAM_SHA256]);

/* HMAC-SHA-256 of the data under the key. A key longer than 64 bytes is used cut to its first
 * 64 bytes (not hashed first, as RFC 2104 would): keys of at most 64 bytes give the standard
 * value. 0, or QD_EINVAL for a null argument with a length. */
int HmacSha256(const uint8_t *chave, size_t tam_chave, const uint8_t *dados, size_t tamanho,
               uint8_t mac[OPERACOES_CRIPTO_TAM_SHA256]);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_OPERACOES_CRIPTO_H */
