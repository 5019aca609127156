// The allocator over the C heap. A block's heap size is what malloc_usable_size reports: that
// is what a wipe covers and what a wiping resize compares with.
#include "qd_mem.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "qd_trace.h"

// The programs' default word; a program that wants another one defines this constant itself.
extern "C" __attribute__((weak)) const QD_MEMFLAGS QD_MemDefaultFlags = 0xB;

namespace {

constexpr QD_MEMFLAGS kModuleWord = 0xB;  // QD_MemMallocZero always zero-fills

// The shared empty block of every zero-size request. Never written (callers may not).
alignas(16) const unsigned char g_empty_block[16] = {};

const QD_MEMLOC g_default_loc = {"", "", 0};

void *empty_block() { return const_cast<unsigned char *>(g_empty_block); }
bool is_empty_block(const void *p) { return p == g_empty_block; }

QD_MEMFLAGS default_word() {
  // Read through a volatile access: the value is the program's, not this file's.
  return *static_cast<const volatile QD_MEMFLAGS *>(&QD_MemDefaultFlags);
}

bool wipes(QD_MEMFLAGS flags) {
  return (flags & QD_MEM_WIPE) != 0 && (flags & QD_MEM_NOWIPE) == 0;
}

// One trace record for a failed allocation or resize, then the abort when asked for.
void allocation_failed(uint64_t size, void *old, QD_MEMFLAGS flags, const QD_MEMLOC *loc) {
  if (loc == nullptr) loc = &g_default_loc;
  const char *file = loc->file != nullptr ? loc->file : "";
  QD_TRACEMSG_SRC src = {{QD_TraceKindSrc(), nullptr}, "", "", file, loc->line};
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  src.hdr.next = top != nullptr ? &top->hdr : nullptr;
  QD_TRACEMSG_ALLOC ext = {{QD_TraceKindAlloc(), &src.hdr},
                           size > UINT32_MAX ? UINT32_MAX : uint32_t(size), old, flags};
  QD_TRACEMSG rec = {{QD_TraceKindBase(), &ext.hdr}, "qdpr/memory", nullptr, file, loc->line,
                     QD_TRACE_LEVEL_EVENT};
  QD_TraceDispatch(&rec);
  if (flags & QD_MEM_ABORT) abort();
}

// The allocation core with a 64-bit size (a wiping resize rounds 0xFFFFFFFF up past 32 bits).
void *allocate(uint64_t size, QD_MEMFLAGS flags, int32_t skip, const QD_MEMLOC *loc) {
  if (skip != 0) return nullptr;
  if (size == 0) return empty_block();
  void *p = nullptr;
  if ((flags & QD_MEM_FAILALL) == 0)
    p = (flags & QD_MEM_ZERO) ? calloc(1, size_t(size)) : malloc(size_t(size));
  if (p == nullptr) allocation_failed(size, nullptr, flags, loc);
  return p;
}

QD_MEMLOC make_loc(const char *function, const char *file, int32_t line) {
  return QD_MEMLOC{function != nullptr ? function : "", file != nullptr ? file : "", line};
}

}  // namespace

extern "C" void *QD_MemMallocLoc(uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                                 const QD_MEMLOC *loc) {
  return allocate(size, flags, skip, loc);
}

extern "C" int32_t QD_MemFreeLoc(void *block, QD_MEMFLAGS flags, int32_t skip, const QD_MEMLOC *) {
  if (skip != 0) return 1;
  if (block == nullptr || is_empty_block(block)) return 1;
  if (wipes(flags)) QD_MemWipe(block, malloc_usable_size(block));
  free(block);
  return 0;
}

extern "C" void *QD_MemReallocLoc(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                                  const QD_MEMLOC *loc) {
  if (size == 0) {
    QD_MemFreeLoc(block, flags, skip, loc);
    return empty_block();
  }
  if (block == nullptr || is_empty_block(block)) return allocate(size, flags, skip, loc);
  if (skip != 0) return nullptr;

  if (wipes(flags)) {
    // Never resize in place: the old contents must not stay behind where the heap moved them.
    uint64_t rounded = (uint64_t(size) + 3) & ~uint64_t(3);
    size_t current = malloc_usable_size(block);
    if (rounded == current) return block;
    void *fresh = allocate(rounded, flags, 0, loc);
    if (fresh == nullptr) {
      allocation_failed(size, block, flags, loc);
      return nullptr;
    }
    memcpy(fresh, block, current < rounded ? current : size_t(rounded));
    QD_MemFreeLoc(block, flags, 0, loc);
    return fresh;
  }

  void *moved = (flags & QD_MEM_FAILALL) ? nullptr : realloc(block, size);
  if (moved == nullptr) {
    allocation_failed(size, block, flags, loc);
    return nullptr;
  }
  return moved;
}

extern "C" void *QD_MemMalloc(uint32_t size) {
  return allocate(size, default_word(), 0, &g_default_loc);
}
extern "C" void *QD_MemMallocZero(uint32_t size) {
  return allocate(size, kModuleWord, 0, &g_default_loc);
}
extern "C" void *QD_MemMallocEx(uint32_t size, QD_MEMFLAGS flags, int32_t skip) {
  return allocate(size, flags, skip, &g_default_loc);
}
extern "C" void *QD_MemMallocAt(uint32_t size, const char *function, const char *file,
                                int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  return allocate(size, default_word(), 0, &loc);
}
extern "C" void *QD_MemMallocZeroAt(uint32_t size, const char *function, const char *file,
                                    int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  return allocate(size, kModuleWord, 0, &loc);
}
extern "C" void *QD_MemMallocExAt(uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                                  const char *function, const char *file, int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  return allocate(size, flags, skip, &loc);
}

extern "C" void QD_MemFree(void *block) { QD_MemFreeLoc(block, default_word(), 0, &g_default_loc); }
extern "C" void QD_MemFreeEx(void *block, QD_MEMFLAGS flags, int32_t skip) {
  QD_MemFreeLoc(block, flags, skip, &g_default_loc);
}
extern "C" void QD_MemFreeAt(void *block, const char *function, const char *file, int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  QD_MemFreeLoc(block, default_word(), 0, &loc);
}
extern "C" void QD_MemFreeExAt(void *block, QD_MEMFLAGS flags, int32_t skip, const char *function,
                               const char *file, int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  QD_MemFreeLoc(block, flags, skip, &loc);
}

extern "C" void *QD_MemRealloc(void *block, uint32_t size) {
  return QD_MemReallocLoc(block, size, default_word(), 0, &g_default_loc);
}
extern "C" void *QD_MemReallocEx(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip) {
  return QD_MemReallocLoc(block, size, flags, skip, &g_default_loc);
}
extern "C" void *QD_MemReallocAt(void *block, uint32_t size, const char *function,
                                 const char *file, int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  return QD_MemReallocLoc(block, size, default_word(), 0, &loc);
}
extern "C" void *QD_MemReallocExAt(void *block, uint32_t size, QD_MEMFLAGS flags, int32_t skip,
                                   const char *function, const char *file, int32_t line) {
  QD_MEMLOC loc = make_loc(function, file, line);
  return QD_MemReallocLoc(block, size, flags, skip, &loc);
}

extern "C" size_t QD_MemSize(const void *block) {
  if (block == nullptr || is_empty_block(block)) return 0;
  return malloc_usable_size(const_cast<void *>(block));
}

extern "C" QD_MEMFLAGS QD_MemFlags(QD_MEMFLAGS set, QD_MEMFLAGS clear) {
  return (default_word() | set) & ~clear;
}

extern "C" void *QD_MemWipe(void *buffer, size_t length) {
  // explicit_bzero is never removed as a dead store, which is the point: keys and card data.
  if (buffer != nullptr && length != 0) explicit_bzero(buffer, length);
  return buffer;
}
