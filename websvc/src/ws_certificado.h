/* Certificate and key files of the web-service client and its server side: a trusted
 * certificate (the chain a peer must lead to) and an own certificate with its private key. */
#ifndef WS_CERTIFICADO_H
#define WS_CERTIFICADO_H

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WS_CERTIFICADO {
  mbedtls_x509_crt cadeia;
} WS_CERTIFICADO;

typedef struct WS_CHAVE_PROPRIA {
  mbedtls_x509_crt certificado;
  mbedtls_pk_context chave;
} WS_CHAVE_PROPRIA;

/* What a server presents and requires: its own certificate and key, and, when cadeia is not
 * null, the chain every client must present a certificate of. */
typedef struct WS_CREDENCIAIS {
  const WS_CHAVE_PROPRIA *propria;
  const WS_CERTIFICADO *cadeia;
} WS_CREDENCIAIS;

/* Loads the certificates of a PEM or DER file: 0 and *certificado, or the TLS code - 1000
 * (a file without one usable certificate fails). Free with WS_LiberaConfiavel. */
int WS_CarregaConfiavel(const char *arquivo, WS_CERTIFICADO **certificado);
void WS_LiberaConfiavel(WS_CERTIFICADO *certificado);

/* Loads an own certificate and its private key (senha: the key file's password or null), and
 * checks that they belong together: 0 and *propria, or the TLS code - 1000. Failures are
 * traced under "HTTP-SRV" when servidor is set, else "HTTP-CLI". */
int WS_CarregaPropria(const char *arquivoCertificado, const char *arquivoChave,
                      const char *senha, int servidor, WS_CHAVE_PROPRIA **propria);
void WS_LiberaPropria(WS_CHAVE_PROPRIA *propria);

#ifdef __cplusplus
}
#endif

#endif /* WS_CERTIFICADO_H */
