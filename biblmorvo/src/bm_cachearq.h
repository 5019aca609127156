// bm_cachearq: the process-wide cache of open files. Programs that append small records to
// shared files many times a second open through the cache, work on the file object and
// release it; the file stays open. Two worker threads close a file once it has not been
// opened through the cache for an idle time chosen by the caller, and flush it 5 s after its
// last release. Files are keyed by the open mode's access bits and the path, lower-cased.
// Writers of several processes serialise themselves with byte-range locks (BM_CacheArqTrava).
#pragma once

#include <stdint.h>

#include "qd_file.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BM_CACHEARQ_CHAVE_MAX 260          // key bytes with its NUL
#define BM_CACHEARQ_LIMITE_PADRAO 12000u   // entries kept open by default
#define BM_CACHEARQ_FLUSH_MS 5000          // flush this long after a release

// One cached file (a keyed-cache entry). The key is "%02x%s" of the mode's low four bits and
// the path, lower-cased.
typedef struct ENTRADA_CACHE_ARQ {
  char chave[BM_CACHEARQ_CHAVE_MAX];
  int32_t ociosoMs;  // idle time after which the file is closed
  QD_FILE* arquivo;  // null when not open
} ENTRADA_CACHE_ARQ;

// Starts the cache once per process (limite null: 12,000 entries). 0 also when it runs
// already; on failure everything made is torn down and the failing step's status returned.
QD_STATUS BM_CacheArqInicializa(const uint32_t* limite);

// Stops the cache: joins both workers, flushes and closes every file and frees everything, so
// that a new start is possible. Waits for the holders of files to release them. The first
// non-zero status of its steps; 0 when it was not running.
QD_STATUS BM_CacheArqFinaliza(void);

// Opens path through the cache (mode as QD_FileOpen; hint a QD_FILEHINT_* access hint) and
// gives in *handle the entry, held by the caller until BM_CacheArqFecha. A second caller of
// the same key waits until the first releases it. QD_EINVAL for a key over 259 characters,
// QD_ENOMEM when no entry can be had, QD_EINTR when the cache is not running, or the open's
// status (no entry is left behind then).
QD_STATUS BM_CacheArqAbre(ENTRADA_CACHE_ARQ** handle, const char* path, uint32_t mode,
                          uint32_t hint, int32_t ociosoMs);

// Releases the caller's hold and clears *handle; the file stays open.
QD_STATUS BM_CacheArqFecha(ENTRADA_CACHE_ARQ** handle);

// Asks for a flush (5 s from now, unless one is pending) without releasing.
QD_STATUS BM_CacheArqAgendaFlush(ENTRADA_CACHE_ARQ** handle);

// Operations on the held file, forwarded to the file object.
QD_STATUS BM_CacheArqLe(ENTRADA_CACHE_ARQ** handle, uint32_t* count, void* buffer,
                        uint32_t size);
QD_STATUS BM_CacheArqLePosicao(ENTRADA_CACHE_ARQ** handle, uint32_t* count, void* buffer,
                               uint32_t size, int64_t offset);
QD_STATUS BM_CacheArqGrava(ENTRADA_CACHE_ARQ** handle, uint32_t* count, const void* data,
                           uint32_t length);
QD_STATUS BM_CacheArqGravaPosicao(ENTRADA_CACHE_ARQ** handle, uint32_t* count,
                                  const void* data, uint32_t length, int64_t offset);
// origin 0 begin, 1 current, 2 end.
QD_STATUS BM_CacheArqPosiciona(ENTRADA_CACHE_ARQ** handle, int64_t* position, int64_t offset,
                               int origin);
QD_STATUS BM_CacheArqPosicaoAtual(ENTRADA_CACHE_ARQ** handle, int64_t* position);
// *size is 0 on failure; QD_EOVERFLOW for a file of 4 GiB or more.
QD_STATUS BM_CacheArqTamanho(ENTRADA_CACHE_ARQ** handle, uint32_t* size);
// Exclusive byte-range lock without waiting (QD_EACCES when another handle holds the range),
// and its unlock.
QD_STATUS BM_CacheArqTrava(ENTRADA_CACHE_ARQ** handle, int64_t offset, int64_t length);
QD_STATUS BM_CacheArqDestrava(ENTRADA_CACHE_ARQ** handle, int64_t offset, int64_t length);

#ifdef __cplusplus
}
#endif
