/* The process-wide random source: one CTR_DRBG seeded once from mbed TLS's entropy pool. */
#ifndef QD_CRIPTORANDOM_H
#define QD_CRIPTORANDOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_CRIPTO_RANDOM_MAX 1024

/* Fills length bytes of output. Returns only on success: when the source cannot deliver
 * (more than QD_CRIPTO_RANDOM_MAX bytes asked, seeding or generation failed) the process is
 * ended with abort, since a caller would otherwise go on with predictable keys. A NULL output
 * is traced and nothing is done. */
void QD_CriptoRandomBytes(void *output, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* QD_CRIPTORANDOM_H */
