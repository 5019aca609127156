// Card-data key blocks and enciphered card numbers made for tests, straight from mbed TLS (not
// from the manager's units they test): a 76-byte key block for a working key W, as the 152 hex
// digits of a key file, and a card number enciphered under W as the hex text PDVs send.
#ifndef MORVO_CHAVE_CARTAO_TESTE_H
#define MORVO_CHAVE_CARTAO_TESTE_H

#include <mbedtls/des.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace morvo_test {

inline std::string HexMaiusculo(const uint8_t *b, size_t n) {
  std::string s;
  char d[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(d, sizeof d, "%02X", b[i]);
    s += d;
  }
  return s;
}

// Three-key triple DES (E K1, D K2, E K3) over the buffer: every full block, then the last 8
// bytes again when the length is not a multiple of 8.
inline void Cifra3Des(const uint8_t chave[24], uint8_t *b, size_t n) {
  mbedtls_des3_context c;
  mbedtls_des3_init(&c);
  mbedtls_des3_set3key_enc(&c, chave);
  for (size_t i = 0; i + 8 <= n; i += 8) mbedtls_des3_crypt_ecb(&c, b + i, b + i);
  if (n > 8 && n % 8 != 0) mbedtls_des3_crypt_ecb(&c, b + n - 8, b + n - 8);
  mbedtls_des3_free(&c);
}

// The key block carrying working key W, in hex.
inline std::string BlocoChaveHex(const uint8_t w[24]) {
  uint8_t b[76] = {};
  b[16] = 0x00;  // 256, little-endian
  b[17] = 0x01;
  b[18] = 24;
  memcpy(b + 20, w, 24);
  mbedtls_sha256_ret(b + 16, 28, b + 44, 0);
  mbedtls_md5_ret(b + 16, 60, b);
  uint8_t t[32];
  mbedtls_sha256_ret(b, 16, t, 0);
  Cifra3Des(t, b + 16, 56);
  return HexMaiusculo(b, sizeof b);
}

// Card digits enciphered under W: padded with 'F' to an even count, packed, enciphered.
inline std::string CartaoCifradoHex(const uint8_t w[24], std::string digitos) {
  if (digitos.size() % 2 != 0) digitos += 'F';
  std::vector<uint8_t> b(digitos.size() / 2);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(std::stoi(digitos.substr(2 * i, 2), nullptr, 16));
  Cifra3Des(w, b.data(), b.size());
  return HexMaiusculo(b.data(), b.size());
}

// The text of a key file.
inline std::string ArquivoChaveCartao(const std::string &chave, const std::string &bloco) {
  return "[ChaveAcessoDadosCartao]\r\nChave=" + chave + "\r\nChaveCriptografia=" + bloco + "\r\n";
}

}  // namespace morvo_test

#endif
