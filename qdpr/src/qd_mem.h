/* The runtime's allocator: a thin layer over the C heap.
 *
 * A zero-size request returns one shared empty block and never touches the heap; blocks are
 * zero-filled on request and wiped over their whole usable size before they go back to the
 * heap (by default every block); a failure is traced with the caller's file and line and may
 * end the process. Every heap block of the runtime and of the programs comes from here. */
#ifndef QD_MEM_H
#define QD_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t QD_MEMFLAGS;

#define QD_MEM_ZERO 0x1u          /* zero-fill the new block */
#define QD_MEM_WIPE 0x2u          /* wipe before release; a resize never stays in place */
#define QD_MEM_NOWIPE 0x4u        /* do not wipe; wins over QD_MEM_WIPE */
#define QD_MEM_DEFAULTBIT 0x8u    /* part of the default word; nothing reads it */
#define QD_MEM_ABORT 0x20000000u  /* abort the process after a traced failure */
#define QD_MEM_FAILALL 0x40000000u /* always fail (failure injection), traced like a real one */

/* The default word of QD_MemMalloc, QD_MemFree, QD_MemRealloc and QD_MemFlags: 0xB unless the
 * program defines this constant itself (a strong definition overrides the library's weak one),
 * as the communication driver does with 0xA (no zero-fill). */
extern const QD_MEMFLAGS QD_MemDefaultFlags;

/* The caller's location, handed to the cores; only file and line reach the failure trace. */
typedef struct QD_MEMLOC {
  const char *function;
  const char *file;
  int32_t line;
} QD_MEMLOC;

/* Allocation. Sizes are byte counts; results are null on failure. */
void *QD_MemMalloc(uint32_t size);
void *QD_MemMallocZero(uint32_t size); /* always with the word 0xB */
void *QD_MemMallocEx(uint32_t size, QD_MEMFLAGS flags, int32_t skip);
void *QD_MemMallocAt(uint32_t size, const char *function, const char *file, int32_t line);
void *QD_MemMallocZeroAt(uint32_t size, const char *function, const char *file, int32_t line);
void *QD_MemMallocExAt(uint32_t size, QD_MEMFLAGS flags, int32_t skip, const char *function,
                       const char *file, int32_t line);
void *QD_MemMallocLoc(uint32_t size, QD_MEMFLAGS flags, int32_t skip, const QD_MEMLOC *loc);

/* Release. Null and the shared empty block are ignored. */
void QD_MemFree(void *block);
void QD_MemFreeEx(void *block, QD_MEMFLAGS flags, int32_t skip);
void QD_MemFreeAt(void *block, const char *function, const char *file, int32_t line);
void QD_MemFreeExAt(void *block, QD_MEMFLAGS flags, int32_t skip, const char *function,
                    const char *file, int32_t line);
/* 0 when the block went back to the heap, nonzero when nothing was done. */
int32_t QD_MemFreeLoc(void *block, QD_MEMFLAGS flags, int32_t skip, const QD_MEMLOC *loc);

/* Resize. Size 0 frees the block and returns the shared empty block; a failed resize leaves
 * the old block valid and owned by the caller. */
void *QD_MemRealloc(void *block, uint32_t size);
void *QD_MemReallocEx(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip);
void *QD_MemReallocAt(void *block, uint32_t size, const char *function, const char *file,
                      int32_t line);
void *QD_MemReallocExAt(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                        const char *function, const char *file, int32_t line);
void *QD_MemReallocLoc(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                       const QD_MEMLOC *loc);

/* Usable size of a block; 0 for null and the shared empty block. */
size_t QD_MemSize(const void *block);
/* The default word with the set bits added, then the clear bits removed. */
QD_MEMFLAGS QD_MemFlags(QD_MEMFLAGS set, QD_MEMFLAGS clear);
/* Zeroes length bytes in a way the compiler does not remove; returns buffer. */
void *QD_MemWipe(void *buffer, size_t length);

/* Call-site forms: the caller's location reaches the failure trace. */
#define QD_MALLOC(size) QD_MemMallocAt((size), __func__, __FILE__, __LINE__)
#define QD_MALLOC_EX(size, flags) QD_MemMallocExAt((size), (flags), 0, __func__, __FILE__, __LINE__)
#define QD_REALLOC(block, size) QD_MemReallocAt((block), (size), __func__, __FILE__, __LINE__)
#define QD_REALLOC_EX(block, size, flags) \
  QD_MemReallocExAt((block), (size), (flags), 0, __func__, __FILE__, __LINE__)
#define QD_FREE(block) QD_MemFreeAt((block), __func__, __FILE__, __LINE__)
#define QD_FREE_EX(block, flags) QD_MemFreeExAt((block), (flags), 0, __func__, __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
