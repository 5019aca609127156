// Single-block DES over mbed TLS; the key schedule is wiped after use.

#include "qd_des.h"

#include <mbedtls/des.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include "qd_cripto_trace.h"

extern "C" {

void QD_DesCryptBlock(int decipher, const unsigned char input[QD_DES_BLOCK_SIZE],
                      const unsigned char key[QD_DES_BLOCK_SIZE],
                      unsigned char output[QD_DES_BLOCK_SIZE]) {
  if (input == nullptr || key == nullptr || output == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_DesCryptBlock: null argument");
    return;
  }
  mbedtls_des_context ctx;
  mbedtls_des_init(&ctx);
  if (decipher)
    mbedtls_des_setkey_dec(&ctx, key);
  else
    mbedtls_des_setkey_enc(&ctx, key);
  unsigned char in[QD_DES_BLOCK_SIZE];
  unsigned char out[QD_DES_BLOCK_SIZE];
  memcpy(in, input, sizeof in);
  mbedtls_des_crypt_ecb(&ctx, in, out);
  memcpy(output, out, sizeof out);
  mbedtls_des_free(&ctx);  // zeroes the schedule
  mbedtls_platform_zeroize(in, sizeof in);
  mbedtls_platform_zeroize(out, sizeof out);
}

}  // extern "C"
