/* onguard_biblioteca: what the manager and the card-data decryption library agree on.
 *
 * The library exports ONGUARD_EXPORT, which returns its table of operations: the first fills in
 * what the library itself needs of a request the manager has filled (mode, key serial number
 * and the enciphered fields), the second sends it to a URL through a proxy ("" for none) and
 * answers a code (0 deciphered) with the library's text and, on success, one clear value per
 * field of the request, in the same order. Both use the standard calling convention of the
 * library's platform; here that is the C one.
 *
 * Only plain C types: the stand-in library of the tests (tools/onguard) includes this header. */
#ifndef TILBEX_ONGUARD_BIBLIOTECA_H
#define TILBEX_ONGUARD_BIBLIOTECA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ONGUARD_EXPORT "decifraOnGuard_v3"
#define ONGUARD_MODO "3DES"
#define ONGUARD_TAM_MODO 8
#define ONGUARD_TAM_KSN 40    /* key serial number, with its NUL */
#define ONGUARD_TAM_VALOR 256 /* one field's value, with its NUL */
#define ONGUARD_TAM_TEXTO 256 /* the library's text, with its NUL */
#define ONGUARD_MAX_CAMPOS 5  /* fields one request may point at */

typedef struct OnGuardCampo {
  int32_t tipo; /* 1 to 5 */
  char valor[ONGUARD_TAM_VALOR];
} OnGuardCampo;

typedef struct OnGuardPedido {
  char modo[ONGUARD_TAM_MODO];
  char ksn[ONGUARD_TAM_KSN];
  int32_t quantidade;
  OnGuardCampo campos[ONGUARD_MAX_CAMPOS];
} OnGuardPedido;

typedef struct OnGuardResposta {
  char texto[ONGUARD_TAM_TEXTO];
  char valores[ONGUARD_MAX_CAMPOS][ONGUARD_TAM_VALOR];
} OnGuardResposta;

/* Both answer 0 for success, else the library's error code with its text in the answer. */
typedef int32_t (*ONGUARD_PREPARA_FN)(OnGuardPedido *pedido, OnGuardResposta *resposta);
typedef int32_t (*ONGUARD_ENVIA_FN)(const OnGuardPedido *pedido, const char *url,
                                    const char *proxy, OnGuardResposta *resposta);

typedef struct OnGuardOperacoes {
  ONGUARD_PREPARA_FN prepara;
  ONGUARD_ENVIA_FN envia;
} OnGuardOperacoes;

typedef const OnGuardOperacoes *(*ONGUARD_TABELA_FN)(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ONGUARD_BIBLIOTECA_H */
