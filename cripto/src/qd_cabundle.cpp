// The system CA bundle, shared by every TLS client that has no trusted certificate of its
// own. One chain is loaded per setting and reference-counted: a TLS session keeps the chain
// it verified against even when the setting moves on.

#include "qd_cabundle.h"

#include <string.h>

#include "qd_cripto_trace.h"
#include "qd_mbedmutex.h"
#include "qd_mem.h"

struct QD_CA_BUNDLE {
  int referencias;  // under g_mutex
  mbedtls_x509_crt cadeia;
};

namespace {

constexpr size_t kCaminhoMax = 4096;

QD_MBED_MUTEX g_mutex = QD_MBED_MUTEX_INITIALIZER;
char g_caminho[kCaminhoMax] = QD_CA_BUNDLE_PADRAO;  // under g_mutex
QD_CA_BUNDLE *g_atual = nullptr;                    // under g_mutex; holds one reference
int g_estado = 0;  // the last load's result, under g_mutex
volatile int g_carregado = 0;

// Drops one reference; the caller holds g_mutex.
void solta(QD_CA_BUNDLE *bundle) {
  if (bundle != nullptr && --bundle->referencias == 0) {
    mbedtls_x509_crt_free(&bundle->cadeia);
    QD_FREE(bundle);
  }
}

// Loads g_caminho into g_atual; the caller holds g_mutex.
void carrega() {
  solta(g_atual);
  g_atual = nullptr;
  auto *novo = static_cast<QD_CA_BUNDLE *>(QD_MALLOC_EX(sizeof(QD_CA_BUNDLE), QD_MEM_ZERO));
  if (novo == nullptr) {
    g_estado = MBEDTLS_ERR_X509_ALLOC_FAILED;
    return;
  }
  mbedtls_x509_crt_init(&novo->cadeia);
  int rc = mbedtls_x509_crt_parse_file(&novo->cadeia, g_caminho);
  // A positive result counts the certificates that did not parse: the others still count.
  if (rc >= 0 && novo->cadeia.version == 0) rc = MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
  if (rc < 0) {
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY,
                   "CA bundle \"%s\": no certificate loaded (-0x%04X)", g_caminho,
                   static_cast<unsigned>(-rc));
    mbedtls_x509_crt_free(&novo->cadeia);
    QD_FREE(novo);
    g_estado = rc;
    return;
  }
  novo->referencias = 1;
  g_atual = novo;
  g_estado = 0;
}

void carrega_padrao() {
  if (QD_MbedMutexLock(&g_mutex) != 0) return;
  if (g_atual == nullptr) carrega();
  QD_MbedMutexUnlock(&g_mutex);
}

}  // namespace

extern "C" {

int QD_CriptoCaBundleDefine(const char *caminho) {
  if (caminho == nullptr) caminho = QD_CA_BUNDLE_PADRAO;
  if (strlen(caminho) >= kCaminhoMax) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  if (QD_MbedMutexLock(&g_mutex) != 0) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  strcpy(g_caminho, caminho);
  carrega();
  int rc = g_estado;
  QD_MbedMutexUnlock(&g_mutex);
  // The setting counts as the load: the default is not to be read afterwards.
  g_carregado = 1;
  return rc;
}

int QD_CriptoCaBundleObtem(QD_CA_BUNDLE **bundle) {
  if (bundle == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  *bundle = nullptr;
  if (QD_CriptoRunOnce(carrega_padrao, &g_carregado) != 0) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  if (QD_MbedMutexLock(&g_mutex) != 0) return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  int rc = g_estado;
  if (g_atual != nullptr) {
    ++g_atual->referencias;
    *bundle = g_atual;
    rc = 0;
  } else if (rc == 0) {
    rc = MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
  }
  QD_MbedMutexUnlock(&g_mutex);
  return rc;
}

mbedtls_x509_crt *QD_CriptoCaBundleCadeia(QD_CA_BUNDLE *bundle) {
  return bundle ? &bundle->cadeia : nullptr;
}

void QD_CriptoCaBundleLibera(QD_CA_BUNDLE *bundle) {
  if (bundle == nullptr || QD_MbedMutexLock(&g_mutex) != 0) return;
  solta(bundle);
  QD_MbedMutexUnlock(&g_mutex);
}

}  // extern "C"
