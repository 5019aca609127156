// AES modes over mbed TLS's single-block cipher. Each block is copied before it is written, so
// input and output may be one buffer in every mode; key schedules and chaining blocks are wiped.

#include "qd_aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>
#include <string.h>

#include "qd_cripto_trace.h"

namespace {

// Key schedule on the stack, wiped on every way out.
struct AesKey {
  mbedtls_aes_context ctx;
  AesKey() { mbedtls_aes_init(&ctx); }
  ~AesKey() { mbedtls_aes_free(&ctx); }
  AesKey(const AesKey &) = delete;
  AesKey &operator=(const AesKey &) = delete;
};

// Held in one struct so that a single destructor clears chaining value, input copy and output on
// each return after it is declared. mbedtls_platform_zeroize is used because a plain memset on
// dying storage may be optimised away.
struct WipedBlocks {
  unsigned char chain[QD_AES_BLOCK_SIZE];
  unsigned char in[QD_AES_BLOCK_SIZE];
  unsigned char out[QD_AES_BLOCK_SIZE];
  ~WipedBlocks() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// dst may be the same buffer as a or b, since each byte is read before its position is written;
// the CBC steps rely on this.
void xor_block(unsigned char *dst, const unsigned char *a, const unsigned char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] ^ b[i];
}

}  // namespace

extern "C" {

void QD_AesCrypt(int decipher, int mode, const unsigned char *input, size_t length,
                 const unsigned char *key, int keyBytes, const unsigned char *iv,
                 unsigned char *output) {
  if (mode != QD_AES_MODE_ECB && mode != QD_AES_MODE_CBC && mode != QD_AES_MODE_OFB) {
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_AesCrypt: unknown mode %d", mode);
    return;
  }
  if (keyBytes != 16 && keyBytes != 24 && keyBytes != 32) {
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_AesCrypt: key of %d bytes",
                   keyBytes);
    return;
  }
  // An empty request may pass null input and output, but still needs a key and, outside ECB, an
  // IV.
  if (key == nullptr || (length > 0 && (input == nullptr || output == nullptr)) ||
      (mode != QD_AES_MODE_ECB && iv == nullptr)) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_AesCrypt: null argument");
    return;
  }
  const unsigned int keyBits = static_cast<unsigned int>(keyBytes) * 8;
  const bool dec = decipher != 0 && mode != QD_AES_MODE_OFB;  // OFB only ever enciphers
  AesKey k;
  // The schedule must match the direction given to mbedtls_aes_crypt_ecb below; both follow dec,
  // so OFB gets the enciphering one even when decipher is set.
  int rc = dec ? mbedtls_aes_setkey_dec(&k.ctx, key, keyBits)
               : mbedtls_aes_setkey_enc(&k.ctx, key, keyBits);
  if (rc != 0) {
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_AesCrypt: key set-up failed (%d)",
                   rc);
    return;
  }
  const int op = dec ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT;
  WipedBlocks b;
  // Integer division rounds down: 37 bytes give 2 * 16 = 32, and anything under 16 gives 0, so the
  // block loop does not run.
  const size_t whole = length / QD_AES_BLOCK_SIZE * QD_AES_BLOCK_SIZE;

  if (mode == QD_AES_MODE_OFB) {
    memcpy(b.chain, iv, QD_AES_BLOCK_SIZE);
    for (size_t off = 0; off < length; off += QD_AES_BLOCK_SIZE) {
      mbedtls_aes_crypt_ecb(&k.ctx, MBEDTLS_AES_ENCRYPT, b.chain, b.out);
      // The keystream block itself is fed back, not the XORed data, which is why both directions
      // run identically.
      memcpy(b.chain, b.out, QD_AES_BLOCK_SIZE);
      // With length 20 the second pass has off = 16 and n = 4, so the rest of that keystream block
      // goes unused.
      size_t n = length - off < QD_AES_BLOCK_SIZE ? length - off : QD_AES_BLOCK_SIZE;
      xor_block(output + off, input + off, b.out, n);
    }
    return;
  }

  if (whole != length) {
    // The callers pass whole blocks; a remainder cannot be enciphered in these modes.
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                   "QD_AesCrypt: length %zu is not a multiple of 16; last %zu bytes left out",
                   length, length - whole);
  }
  if (mode == QD_AES_MODE_CBC) memcpy(b.chain, iv, QD_AES_BLOCK_SIZE);
  for (size_t off = 0; off < whole; off += QD_AES_BLOCK_SIZE) {
    // When deciphering CBC in place, the write to output destroys this ciphertext, yet it is the
    // next chaining value; the copy preserves it.
    memcpy(b.in, input + off, QD_AES_BLOCK_SIZE);
    if (mode == QD_AES_MODE_ECB) {
      mbedtls_aes_crypt_ecb(&k.ctx, op, b.in, b.out);
    } else if (!dec) {
      xor_block(b.in, b.in, b.chain, QD_AES_BLOCK_SIZE);
      mbedtls_aes_crypt_ecb(&k.ctx, op, b.in, b.out);
      memcpy(b.chain, b.out, QD_AES_BLOCK_SIZE);
    } else {
      mbedtls_aes_crypt_ecb(&k.ctx, op, b.in, b.out);
      // The chain still holds the previous ciphertext block, or the IV on the first pass, so this
      // XOR must come before the chain is replaced.
      xor_block(b.out, b.out, b.chain, QD_AES_BLOCK_SIZE);
      memcpy(b.chain, b.in, QD_AES_BLOCK_SIZE);
    }
    memcpy(output + off, b.out, QD_AES_BLOCK_SIZE);
  }
}

}  // extern "C"
