/* MD5 (RFC 1321) in pieces. The context wraps mbed TLS's; QD_Md5Final wipes all of it. */
#ifndef QD_MD5_H
#define QD_MD5_H

#include <mbedtls/md5.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_MD5_DIGEST_SIZE 16

typedef struct QD_MD5_CONTEXT {
  mbedtls_md5_context md5;
} QD_MD5_CONTEXT;

/* Sets the context to MD5's initial values with count 0; returns it (NULL for NULL). */
QD_MD5_CONTEXT *QD_Md5Init(QD_MD5_CONTEXT *context);
/* Adds length bytes. A NULL context, or NULL data with a length, is traced and ignored. */
void QD_Md5Update(QD_MD5_CONTEXT *context, const void *data, size_t length);
/* digest (16 bytes) <- MD5 of everything added; then the whole context is zeroed. */
void QD_Md5Final(unsigned char digest[QD_MD5_DIGEST_SIZE], QD_MD5_CONTEXT *context);

#ifdef __cplusplus
}
#endif

#endif /* QD_MD5_H */
