// MD5 in pieces over mbed TLS. The context may hold message bytes (a PIN block, a key), so the
// final call zeroes all of it.

#include "qd_md5.h"

#include <mbedtls/platform_util.h>

#include "qd_cripto_trace.h"

extern "C" {

QD_MD5_CONTEXT *QD_Md5Init(QD_MD5_CONTEXT *context) {
  if (context == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_Md5Init: null context");
    return nullptr;
  }
  mbedtls_md5_init(&context->md5);
  mbedtls_md5_starts_ret(&context->md5);  // only fails for alternative implementations
  return context;
}

void QD_Md5Update(QD_MD5_CONTEXT *context, const void *data, size_t length) {
  if (context == nullptr || (data == nullptr && length > 0)) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_Md5Update: null argument");
    return;
  }
  if (length > 0)
    mbedtls_md5_update_ret(&context->md5, static_cast<const unsigned char *>(data), length);
}

void QD_Md5Final(unsigned char digest[QD_MD5_DIGEST_SIZE], QD_MD5_CONTEXT *context) {
  if (context == nullptr || digest == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_Md5Final: null argument");
    if (context != nullptr) mbedtls_platform_zeroize(context, sizeof *context);
    return;
  }
  mbedtls_md5_finish_ret(&context->md5, digest);
  mbedtls_platform_zeroize(context, sizeof *context);
}

}  // extern "C"
