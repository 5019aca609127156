/* HMAC-MD5 (RFC 2104) in pieces over the runtime's MD5. The context holds key-derived state,
 * so the final call wipes it. */
#ifndef QD_HMACMD5_H
#define QD_HMACMD5_H

#include <stddef.h>

#include "qd_md5.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HMAC_MD5_TAMANHO 16

/* The outer state first, then the inner one. */
typedef struct HMAC_MD5_CONTEXTO {
  QD_MD5_CONTEXT externo;
  QD_MD5_CONTEXT interno;
} HMAC_MD5_CONTEXTO;

/* Starts a MAC under the key (a key longer than 64 bytes is replaced by its MD5). 0, or
 * QD_EINVAL for a null context or a null key with a length. */
QD_STATUS HmacMd5Inicia(HMAC_MD5_CONTEXTO *contexto, const void *chave, size_t tamChave);
/* Adds data; QD_EINVAL for a null context or null data with a length. */
QD_STATUS HmacMd5Atualiza(HMAC_MD5_CONTEXTO *contexto, const void *dados, size_t tamanho);
/* saida (16 bytes) <- the MAC; the context is wiped in every case. QD_EINVAL for a null
 * argument. */
QD_STATUS HmacMd5Finaliza(unsigned char saida[HMAC_MD5_TAMANHO], HMAC_MD5_CONTEXTO *contexto);
/* The three in one call. */
QD_STATUS HmacMd5(unsigned char saida[HMAC_MD5_TAMANHO], const void *chave, size_t tamChave,
                  const void *dados, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* QD_HMACMD5_H */
