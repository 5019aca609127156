/* chave_cartao: the card-data key block, the working key it carries and the decryption of an
 * enciphered card number.
 *
 * A key block (BlocoChaveDadosCartao) is 76 bytes, sent as 152 hexadecimal digits:
 *   0  16  MD5 of the clear bytes 16-75 (never enciphered)
 *  16   2  16-bit little-endian 256
 *  18   2  16-bit little-endian 24 (the working key's length)
 *  20  24  the working key (three-key triple DES)
 *  44  32  SHA-256 of the clear bytes 16-43
 * Bytes 16-71 travel enciphered with three-key triple DES (ECB) under T = SHA-256 of bytes 0-15;
 * bytes 72-75 travel clear.
 *
 * The working key is kept only in its protected form (a byte swap, a running chain and a
 * process-wide random mask), and unprotected into a local copy for each decryption. */
#ifndef TILBEX_CHAVE_CARTAO_H
#define TILBEX_CHAVE_CARTAO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHAVE_CARTAO_TAM_BLOCO 76
#define CHAVE_CARTAO_TAM_CHAVE 24
#define CHAVE_CARTAO_TAM_DIGEST 16   /* the block's leading MD5, which names it */

/* Results. */
#define CHAVE_CARTAO_OK 0
#define CHAVE_CARTAO_LIMITE 1        /* CarregaChaveDadosCartao: length limit below 76;
                                        DecifraCartaoHex: ciphertext as long as the output */
#define CHAVE_CARTAO_REJEITADA 6     /* the key block fails a check */
#define CHAVE_CARTAO_NAO_DIGITOS 7   /* the clear text is not all decimal digits */
#define CHAVE_CARTAO_NAO_HEX 8       /* a character of the ciphertext is not a hex digit */
#define CHAVE_CARTAO_MESMO_BLOCO 9   /* DecodificaBlocoChave: same block as the last one */

/* Decodes the hexadecimal key block `texto` (NUL-terminated). 0: the working key (24 bytes) in
 * `chave`, and `ultimo_bloco` now names this block; 9: the block's first 16 bytes equal those
 * of `ultimo_bloco` (nothing else is done); 6: no text, not 152 digits (a 153rd character is
 * ignored), a character that is not a hex digit, or a failed check (MD5, header words,
 * SHA-256). `ultimo_bloco` keeps the block as it arrived (bytes 16-71 enciphered). */
int DecodificaBlocoChave(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE],
                         uint8_t ultimo_bloco[CHAVE_CARTAO_TAM_BLOCO], const char *texto);

/* Loads a key block: 1 when `limite` is below 76; 6 rejected (nothing changed); 0 when it was
 * decoded (the working key's protected form goes into `chave_protegida`) or is the block
 * already loaded (nothing changed). */
int CarregaChaveDadosCartao(uint8_t chave_protegida[CHAVE_CARTAO_TAM_CHAVE],
                            uint8_t ultimo_bloco[CHAVE_CARTAO_TAM_BLOCO], int limite,
                            const char *texto);

/* Deciphers the card number of the hexadecimal ciphertext `hex` (NUL-terminated, L digits)
 * under the protected working key into `saida` (`tamanho` bytes, NUL-terminated): the first
 * 2*(L/2) digits are deciphered as L/2 bytes (triple DES, the last 8 bytes first when L/2 is
 * above 8 and not a multiple of 8; fewer than 8 bytes stay as they are), written as upper-case
 * hex, the last digit of an odd L appended unchanged, trailing 'F's dropped. Results: 0; 1 when
 * L is not below `tamanho` or above 256 (or an argument is null); 8 when a character is not a hex digit; 7
 * when the result is empty or not all decimal digits (the output is zeroed). */
int DecifraCartaoHex(char *saida, size_t tamanho, const char *hex,
                     const uint8_t chave_protegida[CHAVE_CARTAO_TAM_CHAVE]);

/* Overwrites `tamanho` bytes that held key or card data with one unpredictable byte value. */
void ApagaDadosSensiveis(void *dados, size_t tamanho);

/* The protected form of a working key, in place, and its inverse. */
void ProtegeChaveTrabalho(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE]);
void DesprotegeChaveTrabalho(uint8_t chave[CHAVE_CARTAO_TAM_CHAVE]);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CHAVE_CARTAO_H */
