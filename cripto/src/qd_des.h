/* Single DES (FIPS 46) on one 8-byte block. */
#ifndef QD_DES_H
#define QD_DES_H

#ifdef __cplusplus
extern "C" {
#endif

#define QD_DES_BLOCK_SIZE 8

/* output <- DES of input under key (8 bytes each); decipher != 0 deciphers. The key schedule
 * is wiped afterwards. input and output may be the same buffer. */
void QD_DesCryptBlock(int decipher, const unsigned char input[QD_DES_BLOCK_SIZE],
                      const unsigned char key[QD_DES_BLOCK_SIZE],
                      unsigned char output[QD_DES_BLOCK_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* QD_DES_H */
