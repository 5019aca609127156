// bm_radix: the support library's thread-safe keyed cache. Fixed-size entries named by a text
// key (the NUL-terminated text at the start of an entry's data) live in a radix tree. A thread
// obtains an entry (created when absent), works on it while it holds it and releases it;
// other threads asking for a held entry wait. Holds are per thread and nest. Removal of a held
// or awaited entry is deferred to its last release; every last release stamps the entry with
// the calendar time (qd_relogio), and entries left unused for a number of seconds can be
// expired. An optional entry limit turns it into a bounded cache.
#pragma once

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BM_Radix_st BM_Radix_st;

// Called with an entry's data when the entry leaves the cache (removal, expiry, purge,
// destruction). Runs with the cache's lock held.
typedef void (*BM_RADIX_LIBERA_FN)(void* dados);

// Walk function: (address of a variable holding the cache, the walk's user pointer, the
// cache's user value, the entry's data). A non-zero answer stops the walk and is returned.
typedef int (*BM_RADIX_PERCORRE_FN)(BM_Radix_st** cache, void* user, uint32_t valorUsuario,
                                    void* dados);

// Behaviour of a full cache (BM_RadixConfigura flags).
#define BM_RADIX_ESPERA_VAGA 0x1u  // wait until an entry leaves the cache
#define BM_RADIX_EXPURGA 0x2u      // purge the cache (entries held or awaited leave at their
                                   // last release)

// Creates an empty cache (no limit, no flags, user value 0). entrySize counts the data bytes
// of each entry, key and its NUL included. On failure *cache is null and the failing step's
// status is returned (QD_ENOMEM without memory).
QD_STATUS BM_RadixCria(BM_Radix_st** cache, uint32_t entrySize, BM_RADIX_LIBERA_FN libera);

// Sets the entry limit (0 = none), the user value passed to walk functions and the flags.
QD_STATUS BM_RadixConfigura(BM_Radix_st** cache, uint32_t limite, uint32_t valorUsuario,
                            uint32_t flags);

// Removes every entry (the release function runs for each) and frees the cache; *cache
// becomes null. QD_EBUSY, with nothing changed, while an entry is held or a thread waits in
// the cache.
QD_STATUS BM_RadixDestroi(BM_Radix_st** cache);

// The data of the key's entry, held for the calling thread; the entry is created (data
// zero-filled, key copied) when absent. Null when the key does not fit the entry size, memory
// runs out, or the cache is full and its flags neither wait nor free room.
void* BM_RadixObtem(BM_Radix_st** cache, const char* chave);

// As BM_RadixObtem but never creates; null when absent.
void* BM_RadixProcura(BM_Radix_st** cache, const char* chave);

// Releases one hold of the entry whose data is given; the last release stamps the entry.
// QD_EINVAL for null or for an entry that is not held.
QD_STATUS BM_RadixLibera(void* dados);

// Removes the key's entry at once, or marks it to leave at its last release when it is held
// or awaited (0 in both cases); QD_ENOENT when absent.
QD_STATUS BM_RadixRemove(BM_Radix_st** cache, const char* chave);

// Calls fn on every entry whose key starts with the prefix (every entry for null), in
// ascending key order when forward is non-zero, else descending. Each entry is held during
// its call (without a new time stamp at its release). The first non-zero answer stops the
// walk and is returned. The function may call this cache's operations; it must not wait for
// an entry another thread holds.
QD_STATUS BM_RadixPercorre(BM_Radix_st** cache, const char* prefixo, BM_RADIX_PERCORRE_FN fn,
                           int forward, void* user);

// Removes every entry that is neither held nor awaited and whose last release time plus
// idade seconds is not later than now.
QD_STATUS BM_RadixExpira(BM_Radix_st** cache, int64_t idade);

// 1 when the cache holds no entry (also when it cannot be locked), else 0.
int BM_RadixVazio(BM_Radix_st** cache);

#ifdef __cplusplus
}
#endif
