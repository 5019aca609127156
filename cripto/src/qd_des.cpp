// Single DES over mbed TLS; every key schedule is wiped after use.

#include "qd_des.h"

#include "qd_cripto_trace.h"

extern "C" {

void QD_DesKeyInit(QD_DES_KEY *schedule, int decipher,
                   const unsigned char key[QD_DES_BLOCK_SIZE]) {
  if (schedule == nullptr || key == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_DesKeyInit: null argument");
    return;
  }
  mbedtls_des_init(&schedule->des);
  if (decipher)
    mbedtls_des_setkey_dec(&schedule->des, key);
  else
    mbedtls_des_setkey_enc(&schedule->des, key);
}

void QD_DesKeyCrypt(QD_DES_KEY *schedule, const unsigned char input[QD_DES_BLOCK_SIZE],
                    unsigned char output[QD_DES_BLOCK_SIZE]) {
  if (schedule == nullptr || input == nullptr || output == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_DesKeyCrypt: null argument");
    return;
  }
  // mbed TLS reads the whole input block before it writes the output, so in place is safe.
  mbedtls_des_crypt_ecb(&schedule->des, input, output);
}

void QD_DesKeyFree(QD_DES_KEY *schedule) {
  if (schedule != nullptr) mbedtls_des_free(&schedule->des);  // zeroes the schedule
}

void QD_DesCryptBlock(int decipher, const unsigned char input[QD_DES_BLOCK_SIZE],
                      const unsigned char key[QD_DES_BLOCK_SIZE],
                      unsigned char output[QD_DES_BLOCK_SIZE]) {
  if (input == nullptr || key == nullptr || output == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_DesCryptBlock: null argument");
    return;
  }
  QD_DES_KEY schedule;
  QD_DesKeyInit(&schedule, decipher, key);
  QD_DesKeyCrypt(&schedule, input, output);
  QD_DesKeyFree(&schedule);
}

}  // extern "C"
