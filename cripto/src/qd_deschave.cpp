// DES and triple DES by key length over mbed TLS.

#include "qd_deschave.h"

#include <mbedtls/platform_util.h>
#include <string.h>

#include "qd_cripto_trace.h"
#include "qd_des.h"

namespace {

// Enciphers or deciphers with single or triple DES, picked by the key length. The two block
// functions check their arguments, build a schedule on the stack, run mbed TLS over the data and
// free the schedule before returning. The schedule builders can also be called alone, and then the
// caller owns the context. No state is kept between calls.
bool tamanho_valido(int tamChave) {
  return tamChave == DES_CHAVE_SIMPLES || tamChave == DES_CHAVE_DUPLA ||
         tamChave == DES_CHAVE_TRIPLA;
}

}  // namespace

extern "C" {

QD_STATUS DesDefineChave(mbedtls_des_context *contexto, int direcao, const unsigned char *chave) {
  if (contexto == nullptr || chave == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "DesDefineChave: null argument");
    return QD_EINVAL;
  }
  // Init zeroes the context without reading it, so it may arrive uninitialised; a schedule already
  // in it is overwritten.
  mbedtls_des_init(contexto);
  if (direcao == 0)
    mbedtls_des_setkey_enc(contexto, chave);
  else
    mbedtls_des_setkey_dec(contexto, chave);
  return 0;
}

QD_STATUS Des3DefineChave(mbedtls_des3_context *contexto, int direcao, const unsigned char *chave,
                          int tamChave) {
  if (contexto == nullptr || chave == nullptr ||
      (tamChave != DES_CHAVE_DUPLA && tamChave != DES_CHAVE_TRIPLA)) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "Des3DefineChave: invalid argument");
    return QD_EINVAL;
  }
  mbedtls_des3_init(contexto);
  if (tamChave == DES_CHAVE_DUPLA) {
    if (direcao == 0)
      mbedtls_des3_set2key_enc(contexto, chave);
    else
      mbedtls_des3_set2key_dec(contexto, chave);
  } else {
    if (direcao == 0)
      mbedtls_des3_set3key_enc(contexto, chave);
    else
      mbedtls_des3_set3key_dec(contexto, chave);
  }
  return 0;
}

// There is no status to return: a rejected call shows only as eight zero bytes in saida, or as a
// trace when saida itself is null.
void DesCifraBlocoChave(int direcao, const unsigned char *entrada, const unsigned char *chave,
                        int tamChave, unsigned char *saida) {
  if (saida == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "DesCifraBlocoChave: null output");
    return;
  }
  if (entrada == nullptr || chave == nullptr || !tamanho_valido(tamChave)) {
    memset(saida, 0, QD_DES_BLOCK_SIZE);
    return;
  }
  if (tamChave == DES_CHAVE_SIMPLES) {
    QD_DesCryptBlock(direcao, entrada, chave, saida);
    return;
  }
  mbedtls_des3_context contexto;
  // The checks above leave only 16 or 24 here, so the length test in Des3DefineChave cannot fail.
  Des3DefineChave(&contexto, direcao, chave, tamChave);
  mbedtls_des3_crypt_ecb(&contexto, entrada, saida);
  mbedtls_des3_free(&contexto);  // zeroes the schedule
}

int DesCbcChave(int direcao, const unsigned char *entrada, int tamanho, const unsigned char *iv,
                int tamIv, const unsigned char *chave, int tamChave, unsigned char *saida) {
  int r = 0;
  // Argument errors win over a bad key length: tamanho 12 with tamChave 10 gives -1, while tamanho
  // 16 with tamChave 10 gives 1.
  if (tamanho < 0 || tamanho % QD_DES_BLOCK_SIZE != 0 || tamIv != QD_DES_BLOCK_SIZE ||
      iv == nullptr || saida == nullptr || chave == nullptr ||
      (entrada == nullptr && tamanho > 0))
    r = -1;
  else if (!tamanho_valido(tamChave))
    r = 1;
  if (r != 0) {
    if (saida != nullptr && tamanho > 0) memset(saida, 0, static_cast<size_t>(tamanho));
    return r;
  }
  // Nothing to cipher, so entrada may be null here and no schedule is made.
  if (tamanho == 0) return 0;
  // modo sets only the chaining order in mbed TLS; the DES direction comes from the schedule, so
  // both must derive from the same direcao.
  const int modo = direcao == 0 ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT;
  unsigned char copiaIv[QD_DES_BLOCK_SIZE];
  // mbed TLS advances the IV buffer to the last ciphertext block as it runs, hence the copy.
  memcpy(copiaIv, iv, sizeof copiaIv);
  int rc;
  if (tamChave == DES_CHAVE_SIMPLES) {
    mbedtls_des_context contexto;
    DesDefineChave(&contexto, direcao, chave);
    rc = mbedtls_des_crypt_cbc(&contexto, modo, static_cast<size_t>(tamanho), copiaIv, entrada,
                               saida);
    mbedtls_des_free(&contexto);
  } else {
    mbedtls_des3_context contexto;
    Des3DefineChave(&contexto, direcao, chave, tamChave);
    rc = mbedtls_des3_crypt_cbc(&contexto, modo, static_cast<size_t>(tamanho), copiaIv, entrada,
                                saida);
    mbedtls_des3_free(&contexto);
  }
  mbedtls_platform_zeroize(copiaIv, sizeof copiaIv);
  if (rc != 0) {
    memset(saida, 0, static_cast<size_t>(tamanho));
    return -1;
  }
  return 0;
}

}  // extern "C"
