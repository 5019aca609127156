// Certificate and key loading. The key never reaches a trace; only the file names and the TLS
// library's codes do.

#include "ws_certificado.h"

#include <mbedtls/error.h>

#include "qd_mem.h"
#include "ws_erros.h"
#include "ws_trace.h"

namespace {

// Zero-filled memory without a constructor call, or null; the mbedtls contexts inside still need
// their own init.
template <typename T>
T *aloca() {
  return static_cast<T *>(QD_MALLOC_EX(sizeof(T), QD_MEM_ZERO));
}

// The file may be null, as when no key file was given, and is then traced as empty text.
void trace_falha(const char *categoria, const char *oque, const char *arquivo, int rc) {
  char texto[128];
  mbedtls_strerror(rc, texto, sizeof texto);
  WS_Trace(WS_NIVEL_ERRO, categoria, "Falha carregando %s <%s> - erro=<%d - %s>", oque,
           arquivo ? arquivo : "", rc, texto);
}

// Certificates of a file into cadeia: 0 or the TLS code. Certificates that do not parse are
// skipped when others do.
int carrega_cadeia(mbedtls_x509_crt *cadeia, const char *arquivo) {
  if (arquivo == nullptr || arquivo[0] == '\0') return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
  // mbedtls returns a positive count when some certificates failed but others parsed: one bad out
  // of three gives 1, which ends as 0 below.
  int rc = mbedtls_x509_crt_parse_file(cadeia, arquivo);
  // The version stays 0 in a fresh context until a certificate fills it, so this catches a parse
  // that loaded none.
  if (rc >= 0 && cadeia->version == 0) rc = MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
  return rc < 0 ? rc : 0;
}

}  // namespace

extern "C" {

int WS_CarregaConfiavel(const char *arquivo, WS_CERTIFICADO **certificado) {
  if (certificado == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA + WS_BASE_TLS;
  *certificado = nullptr;
  auto *c = aloca<WS_CERTIFICADO>();
  if (c == nullptr) return WS_ERRO_MEMORIA;
  // Must come before any failure path, since WS_LiberaConfiavel frees the chain whatever was
  // loaded.
  mbedtls_x509_crt_init(&c->cadeia);
  int rc = carrega_cadeia(&c->cadeia, arquivo);
  if (rc != 0) {
    trace_falha(WS_CAT_HTTP_CLI, "certificado confiavel", arquivo, rc);
    WS_LiberaConfiavel(c);
    return rc + WS_BASE_TLS;
  }
  *certificado = c;
  return WS_OK;
}

void WS_LiberaConfiavel(WS_CERTIFICADO *certificado) {
  if (certificado == nullptr) return;
  mbedtls_x509_crt_free(&certificado->cadeia);
  QD_FREE(certificado);
}

// Each step runs only if the one before succeeded, and rc keeps the first failure. The single exit
// below then frees both contexts, so both are initialised before the first step.
int WS_CarregaPropria(const char *arquivoCertificado, const char *arquivoChave,
                      const char *senha, int servidor, WS_CHAVE_PROPRIA **propria) {
  const char *categoria = servidor ? WS_CAT_HTTP_SRV : WS_CAT_HTTP_CLI;
  if (propria == nullptr) return MBEDTLS_ERR_X509_BAD_INPUT_DATA + WS_BASE_TLS;
  *propria = nullptr;
  auto *p = aloca<WS_CHAVE_PROPRIA>();
  if (p == nullptr) return WS_ERRO_MEMORIA;
  mbedtls_x509_crt_init(&p->certificado);
  mbedtls_pk_init(&p->chave);
  int rc = carrega_cadeia(&p->certificado, arquivoCertificado);
  if (rc != 0) {
    trace_falha(categoria, "certificado", arquivoCertificado, rc);
  } else if (arquivoChave == nullptr ||
             (rc = mbedtls_pk_parse_keyfile(&p->chave, arquivoChave, senha)) != 0) {
    // A null key file skips the parse and leaves rc at 0, so the error is set here; otherwise the
    // function would return success without a key.
    if (rc == 0) rc = MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    trace_falha(categoria, "chave", arquivoChave, rc);
  } else if ((rc = mbedtls_pk_check_pair(&p->certificado.pk, &p->chave)) != 0) {
    trace_falha(categoria, "chave do certificado", arquivoChave, rc);
  }
  if (rc != 0) {
    WS_LiberaPropria(p);
    return rc + WS_BASE_TLS;
  }
  *propria = p;
  return WS_OK;
}

// Accepts null and a partly loaded pair. The contexts live inside the structure, so they are freed
// before it.
void WS_LiberaPropria(WS_CHAVE_PROPRIA *propria) {
  if (propria == nullptr) return;
  mbedtls_x509_crt_free(&propria->certificado);
  mbedtls_pk_free(&propria->chave);
  QD_FREE(propria);
}

}  // extern "C"
