// HMAC-MD5: MD5(key ^ opad || MD5(key ^ ipad || data)), block 64 bytes.

#include "qd_hmacmd5.h"

#include <mbedtls/platform_util.h>
#include <string.h>

#include "qd_cripto_trace.h"

namespace {

// Computes HMAC-MD5 with two MD5 states that both start from the padded key. Inicia feeds one
// 64-byte block into each, Atualiza adds message data to the inner state alone, and Finaliza feeds
// the inner digest into the outer state. The calls must come in that order, and a finished context
// needs Inicia again.
constexpr size_t kBloco = 64;

}  // namespace

extern "C" {

QD_STATUS HmacMd5Inicia(HMAC_MD5_CONTEXTO *contexto, const void *chave, size_t tamChave) {
  if (contexto == nullptr || (chave == nullptr && tamChave > 0)) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "HmacMd5Inicia: null argument");
    return QD_EINVAL;
  }
  unsigned char bloco[kBloco];
  // Zero padding up to the block size: a 3-byte key leaves 61 zero bytes.
  memset(bloco, 0, sizeof bloco);
  // A 64-byte key is copied as it is; a 65-byte key becomes its 16-byte digest followed by 48
  // zeros.
  if (tamChave > kBloco) {
    QD_MD5_CONTEXT md5;
    QD_Md5Init(&md5);
    QD_Md5Update(&md5, chave, tamChave);
    QD_Md5Final(bloco, &md5);
  } else if (tamChave > 0) {
    memcpy(bloco, chave, tamChave);
  }
  for (unsigned char &b : bloco) b ^= 0x36;
  QD_Md5Init(&contexto->interno);
  QD_Md5Update(&contexto->interno, bloco, sizeof bloco);
  // Removes the inner pad and applies the outer one in a single pass: key byte 0x01 is 0x37 now
  // and becomes 0x5D, which is 0x01 ^ 0x5C.
  for (unsigned char &b : bloco) b ^= 0x36 ^ 0x5C;
  QD_Md5Init(&contexto->externo);
  QD_Md5Update(&contexto->externo, bloco, sizeof bloco);
  mbedtls_platform_zeroize(bloco, sizeof bloco);
  return 0;
}

QD_STATUS HmacMd5Atualiza(HMAC_MD5_CONTEXTO *contexto, const void *dados, size_t tamanho) {
  if (contexto == nullptr || (dados == nullptr && tamanho > 0)) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "HmacMd5Atualiza: null argument");
    return QD_EINVAL;
  }
  QD_Md5Update(&contexto->interno, dados, tamanho);
  return 0;
}

QD_STATUS HmacMd5Finaliza(unsigned char saida[HMAC_MD5_TAMANHO], HMAC_MD5_CONTEXTO *contexto) {
  if (contexto == nullptr || saida == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "HmacMd5Finaliza: null argument");
    if (contexto != nullptr) mbedtls_platform_zeroize(contexto, sizeof *contexto);
    return QD_EINVAL;
  }
  unsigned char interno[QD_MD5_DIGEST_SIZE];
  // The inner hash must be closed first, since its digest is the outer hash's message.
  QD_Md5Final(interno, &contexto->interno);
  QD_Md5Update(&contexto->externo, interno, sizeof interno);
  QD_Md5Final(saida, &contexto->externo);
  mbedtls_platform_zeroize(interno, sizeof interno);
  mbedtls_platform_zeroize(contexto, sizeof *contexto);
  return 0;
}

QD_STATUS HmacMd5(unsigned char saida[HMAC_MD5_TAMANHO], const void *chave, size_t tamChave,
                  const void *dados, size_t tamanho) {
  HMAC_MD5_CONTEXTO contexto;
  QD_STATUS st = HmacMd5Inicia(&contexto, chave, tamChave);
  if (st == 0) st = HmacMd5Atualiza(&contexto, dados, tamanho);
  if (st != 0) {
    // HmacMd5Finaliza, which otherwise does the wiping, is not reached on this path.
    mbedtls_platform_zeroize(&contexto, sizeof contexto);
    return st;
  }
  return HmacMd5Finaliza(saida, &contexto);
}

}  // extern "C"
