/* AES front end: ECB, CBC and OFB loops over mbed TLS's single-block AES. */
#ifndef QD_AES_H
#define QD_AES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_AES_BLOCK_SIZE 16

enum {
  QD_AES_MODE_ECB = 0,
  QD_AES_MODE_CBC = 1,
  QD_AES_MODE_OFB = 2 /* the same operation in both directions */
};

/* AES with a key of keyBytes (16, 24 or 32) bytes. decipher != 0 deciphers in ECB and CBC.
 * ECB and CBC process whole 16-byte blocks; a remainder is left untouched and traced as an
 * error. OFB takes any length. The IV (16 bytes; CBC and OFB) is read, never changed.
 * input and output may be the same buffer in every mode. Bad arguments (unknown mode, key size,
 * NULL pointers) are traced and nothing is written. */
void QD_AesCrypt(int decipher, int mode, const unsigned char *input, size_t length,
                 const unsigned char *key, int keyBytes, const unsigned char *iv,
                 unsigned char *output);

#ifdef __cplusplus
}
#endif

#endif /* QD_AES_H */
