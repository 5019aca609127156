/* Single DES (FIPS 46) on 8-byte blocks: one block under a key given with it, or many blocks
 * under a key schedule made once. */
#ifndef QD_DES_H
#define QD_DES_H

#include <mbedtls/des.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_DES_BLOCK_SIZE 8

/* output <- DES of input under key (8 bytes each); decipher != 0 deciphers. The key schedule
 * is wiped afterwards. input and output may be the same buffer. */
void QD_DesCryptBlock(int decipher, const unsigned char input[QD_DES_BLOCK_SIZE],
                      const unsigned char key[QD_DES_BLOCK_SIZE],
                      unsigned char output[QD_DES_BLOCK_SIZE]);

/* A key schedule for one key and one direction, for a caller that ciphers several blocks under
 * the same key: making the schedule costs about as much as ciphering a block. */
typedef struct QD_DES_KEY {
  mbedtls_des_context des;
} QD_DES_KEY;

/* Makes the schedule of key (8 bytes; parity bits ignored) for deciphering when decipher != 0,
 * else for enciphering. A NULL argument is traced and nothing is made. */
void QD_DesKeyInit(QD_DES_KEY *schedule, int decipher,
                   const unsigned char key[QD_DES_BLOCK_SIZE]);
/* output <- DES of input under the schedule's key and direction. input and output may be the
 * same buffer. */
void QD_DesKeyCrypt(QD_DES_KEY *schedule, const unsigned char input[QD_DES_BLOCK_SIZE],
                    unsigned char output[QD_DES_BLOCK_SIZE]);
/* Zeroes the schedule. */
void QD_DesKeyFree(QD_DES_KEY *schedule);

#ifdef __cplusplus
}
#endif

#endif /* QD_DES_H */
