// The process-wide random source: mbed TLS's entropy pool seeds one CTR_DRBG once; every
// request draws from it under its mutex. A source that cannot deliver ends the process: the
// callers make keys and nonces from these bytes and must never go on with predictable ones.

#include "qd_criptorandom.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <stdlib.h>

#include "qd_cripto_trace.h"
#include "qd_mbedmutex.h"

static_assert(QD_CRIPTO_RANDOM_MAX == MBEDTLS_CTR_DRBG_MAX_REQUEST, "one DRBG request per call");

namespace {

mbedtls_entropy_context g_entropy;
mbedtls_ctr_drbg_context g_drbg;
volatile int g_seeded = 0;
int g_seedStatus = 0;
QD_MBED_MUTEX g_drbgMutex = QD_MBED_MUTEX_INITIALIZER;

// 16 bytes with the terminating NUL.
const unsigned char kPersonalisation[] = "qd_criptorandom";
static_assert(sizeof kPersonalisation == 16);

void seed_source() {
  mbedtls_entropy_init(&g_entropy);
  mbedtls_ctr_drbg_init(&g_drbg);
  g_seedStatus = mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, &g_entropy, kPersonalisation,
                                       sizeof kPersonalisation);
  if (g_seedStatus != 0)
    QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_FATAL, QD_CRIPTO_CATEGORY,
                   "random source: seeding failed (-0x%04X)", static_cast<unsigned>(-g_seedStatus));
}

[[noreturn]] void fail(const char *what, size_t length, int rc) {
  QD_TRACE_TEXTF(QD_CRIPTO_LEVEL_FATAL, QD_CRIPTO_CATEGORY,
                 "QD_CriptoRandomBytes: %s (%zu bytes, -0x%04X); ending the process", what, length,
                 static_cast<unsigned>(-rc));
  abort();
}

}  // namespace

extern "C" {

void QD_CriptoRandomBytes(void *output, size_t length) {
  if (output == nullptr) {
    QD_TRACE_TEXT(QD_CRIPTO_LEVEL_ERROR, QD_CRIPTO_CATEGORY, "QD_CriptoRandomBytes: null output");
    return;
  }
  if (length > QD_CRIPTO_RANDOM_MAX)
    fail("request too large", length, MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG);
  if (QD_CriptoRunOnce(seed_source, &g_seeded) != 0) fail("seeding lock failed", length, 0);
  if (g_seedStatus != 0) fail("source not seeded", length, g_seedStatus);
  if (length == 0) return;
  // The buffer's address goes in as additional input.
  const void *address = output;
  if (QD_MbedMutexLock(&g_drbgMutex) != 0) fail("lock failed", length, 0);
  int rc = mbedtls_ctr_drbg_random_with_add(&g_drbg, static_cast<unsigned char *>(output), length,
                                            reinterpret_cast<const unsigned char *>(&address),
                                            sizeof address);
  QD_MbedMutexUnlock(&g_drbgMutex);
  if (rc != 0) fail("generation failed", length, rc);
}

}  // extern "C"
