/* DES or triple DES chosen by the key's length: 8 bytes single DES, 16 bytes two-key triple
 * DES (K1, K2, K1), 24 bytes three-key triple DES. Keys are used as given (parity ignored).
 * Direction: 0 enciphers, 1 deciphers. Key schedules and IV copies made here are wiped after
 * use. */
#ifndef QD_DESCHAVE_H
#define QD_DESCHAVE_H

#include <mbedtls/des.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DES_CHAVE_SIMPLES 8
#define DES_CHAVE_DUPLA 16
#define DES_CHAVE_TRIPLA 24

/* The single-DES schedule of the 8-byte key for the direction. 0; QD_EINVAL for a null
 * argument. The caller wipes it with mbedtls_des_free. */
QD_STATUS DesDefineChave(mbedtls_des_context *contexto, int direcao, const unsigned char *chave);
/* The triple-DES schedule of a 16-byte (two-key) or 24-byte (three-key) key. 0; QD_EINVAL for
 * a null argument or another length. The caller wipes it with mbedtls_des3_free. */
QD_STATUS Des3DefineChave(mbedtls_des3_context *contexto, int direcao, const unsigned char *chave,
                          int tamChave);

/* ECB on one 8-byte block. A key length other than 8, 16 or 24 (or a null input or key)
 * writes 8 zero bytes. input and output may be the same buffer. */
void DesCifraBlocoChave(int direcao, const unsigned char *entrada, const unsigned char *chave,
                        int tamChave, unsigned char *saida);

/* CBC over tamanho bytes with an 8-byte IV that is copied (the caller's IV stays as it is).
 * 0 done; -1 when the length is negative or not a multiple of 8, the IV length is not 8, an
 * argument is null, or the cipher fails; 1 for a key length other than 8, 16 or 24. On any
 * non-zero result the output (tamanho bytes, when not negative) is cleared. */
int DesCbcChave(int direcao, const unsigned char *entrada, int tamanho, const unsigned char *iv,
                int tamIv, const unsigned char *chave, int tamChave, unsigned char *saida);

#ifdef __cplusplus
}
#endif

#endif /* QD_DESCHAVE_H */
