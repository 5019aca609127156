/* The system's trusted CA bundle: the certificate chain TLS clients verify a peer against when
 * no trusted certificate of their own is configured. Loaded once from the bundle setting (by
 * default QD_CA_BUNDLE_PADRAO); a change of the setting loads the new file for the sessions
 * that start afterwards, while sessions already running keep the chain they hold. */
#ifndef QD_CABUNDLE_H
#define QD_CABUNDLE_H

#include <mbedtls/x509_crt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_CA_BUNDLE_PADRAO "/etc/ssl/certs/ca-certificates.crt"

typedef struct QD_CA_BUNDLE QD_CA_BUNDLE;

/* The bundle setting: the file to load from now on (null = the default), loaded at once.
 * 0, the mbed TLS code of the failed load (as QD_CriptoCaBundleObtem), or
 * MBEDTLS_ERR_X509_BAD_INPUT_DATA for a path of 4096 bytes or more. */
int QD_CriptoCaBundleDefine(const char *caminho);
/* A reference to the current bundle: 0 and *bundle, or the mbed TLS code of the failed load
 * (a file that yields no certificate at all gives MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT).
 * Certificates of the file that do not parse are skipped; the rest load. */
int QD_CriptoCaBundleObtem(QD_CA_BUNDLE **bundle);
/* The chain of a held reference. */
mbedtls_x509_crt *QD_CriptoCaBundleCadeia(QD_CA_BUNDLE *bundle);
/* Gives a reference back (null is ignored); the last one frees the chain. */
void QD_CriptoCaBundleLibera(QD_CA_BUNDLE *bundle);

#ifdef __cplusplus
}
#endif

#endif /* QD_CABUNDLE_H */
