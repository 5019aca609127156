// The growable byte buffer of the GWP unit. Every byte a wiping buffer stops using is zeroed
// before it is left behind, so card and key material never lingers in the heap.

#include "gwp_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gwp_internal.h"
#include "qd_mem.h"
#include "qd_trace.h"

namespace {

// What an empty buffer shows: a valid, empty text.
uint8_t g_empty[1] = {0};

// The text GWP_i_AssertFail prints when check fails; it repeats the condition in check by hand, so
// the two have to change together.
constexpr const char kInvariant[] = "(b)->start <= (b)->end && (b)->end <= (b)->size";

// The operations call this before they compute end - start or size - end, so those unsigned
// subtractions cannot wrap below zero.
inline void check(const GWP_Buffer *b) {
  GWP_ASSERT(b->start <= b->end && b->end <= b->size, kInvariant);
}

inline bool wipes(const GWP_Buffer *b) { return (b->flags & GWP_BUF_NOWIPE) == 0; }

// Allocator words: a wiping buffer's blocks are zero-filled and wiped on release; a non-wiping
// buffer's are neither.
inline QD_MEMFLAGS memflags_for(bool wipe) {
  return wipe ? (QD_MEM_ZERO | QD_MEM_WIPE | QD_MEM_DEFAULTBIT) : QD_MEM_NOWIPE;
}

inline void wipe_range(GWP_Buffer *b, uint32_t from, uint32_t to) {
  if (to > from && wipes(b)) QD_MemWipe(b->data + from, to - from);
}

// grow(current, needed): the larger of current + current/8 and needed, rounded up to 8.
inline uint64_t grow(uint64_t current, uint64_t needed) {
  uint64_t m = current + current / 8;
  if (needed > m) m = needed;
  if (m == 0) return 0;
  // Subtracting 1 first leaves a multiple of 8 as it is: 24 stays 24, while 25 becomes 32.
  return ((m - 1) | 7) + 1;
}

// The largest value an int32_t holds, so sizes up to it survive the casts to the signed arguments
// of GWP_BufferReserve.
constexpr uint64_t kMaxBlock = 0x7FFFFFFFu;

}  // namespace

extern "C" {

void GWP_i_AssertFail(const char *text, const char *file, int32_t line) {
  QD_TraceText(20, "GWP", text, file, line);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, (int)line);
  // The flush comes before std::abort because abort need not write out buffered stream data.
  std::fflush(stderr);
  std::abort();
}

QD_STATUS GWP_BufferInit(GWP_Buffer *b) {
  if (!b) return QD_EINVAL;
  std::memset(b, 0, sizeof *b);
  return 0;
}

QD_STATUS GWP_BufferAttach(GWP_Buffer *b, void *mem, uint32_t size, uint32_t datalen,
                           uint32_t flags) {
  if (!b) return QD_EINVAL;
  if (datalen > size) return QD_EINVAL;
  if (flags & ~(GWP_ATTACH_FIXED | GWP_ATTACH_NOWIPE)) return QD_EINVAL;
  if (!mem && size != 0) return QD_EINVAL;
  b->data = static_cast<uint8_t *>(mem);
  b->size = size;
  b->start = 0;
  b->end = datalen;
  b->flags = 0;
  if (flags & GWP_ATTACH_FIXED) b->flags |= GWP_BUF_FIXED;
  if (flags & GWP_ATTACH_NOWIPE) b->flags |= GWP_BUF_NOWIPE;
  // Set for a real pointer only, so a buffer attached to null with size 0 counts as owned and can
  // later get a block of its own.
  if (mem) b->flags |= GWP_BUF_NOTOWNED;
  return 0;
}

uint8_t *GWP_BufferData(const GWP_Buffer *b) {
  if (!b || !b->data) return g_empty;
  check(b);
  // A buffer that has a block but no data also gives the shared byte, so this pointer is not a
  // place to write new data; GWP_BufferTail is.
  if (b->start == b->end) return g_empty;
  return b->data + b->start;
}

uint32_t GWP_BufferDataLen(const GWP_Buffer *b) {
  if (!b) return 0;
  check(b);
  return b->end - b->start;
}

uint8_t *GWP_BufferTail(const GWP_Buffer *b) {
  if (!b || !b->data) return g_empty;
  check(b);
  // A full buffer has no byte at end to point to. A writer must look at GWP_BufferTailRoom first,
  // as the shared array holds a single byte.
  if (b->end == b->size) return g_empty;
  return b->data + b->end;
}

uint32_t GWP_BufferTailRoom(const GWP_Buffer *b) {
  if (!b) return 0;
  check(b);
  return b->size - b->end;
}

QD_STATUS GWP_BufferCommit(GWP_Buffer *b, uint32_t n) {
  if (!b) return QD_EINVAL;
  check(b);
  // Summed in 64 bits, so a huge n cannot wrap around and pass the test.
  if ((uint64_t)b->end + n > b->size) return QD_ENOBUFS;
  b->end += n;
  return 0;
}

// Tries the cheapest way first: nothing to do, a move inside the block, then a new or resized
// block. The move comes before the fixed-size test, so a fixed buffer can still regain the room of
// bytes consumed at its front. front and tail are the least room wanted, while newstart and extra
// shape a grown block; GWP_BufferEnsure passes them at least as large.
QD_STATUS GWP_BufferReserve(GWP_Buffer *b, int32_t front, int32_t newstart, int32_t tail,
                            int32_t extra) {
  if (!b) return QD_EINVAL;
  check(b);
  const uint32_t len = b->end - b->start;
  // 1. Enough room already.
  if ((int64_t)(b->size - b->end) >= tail && (int64_t)b->start >= front) return 0;
  if (front < 0 || newstart < 0 || tail < 0 || extra < 0) return QD_ENOMEM;
  // 2. The block holds the data plus both rooms: move the data to offset `front`.
  if ((uint64_t)b->size - len >= (uint64_t)front + (uint64_t)tail) {
    const uint32_t from = b->start;
    const uint32_t to = (uint32_t)front;
    if (len) std::memmove(b->data + to, b->data + from, len);
    // Wipe what the data no longer covers of its old place.
    if (to > from) {
      // With from 2, to 5 and len 2 the old place [2, 4) is wiped whole, because the data now lies
      // beyond it; with a longer overlap just the first to - from bytes are.
      wipe_range(b, from, from + (to - from < len ? to - from : len));
    } else if (from > to) {
      // With start 6, front 0 and len 8 the data now covers [0, 8), so lo is 8 and [8, 14) is
      // wiped. With len 4 the places do not overlap, lo is 6 and [6, 10) is wiped.
      const uint32_t lo = (to + len > from) ? to + len : from;
      wipe_range(b, lo, from + len);
    }
    b->start = to;
    b->end = to + len;
    return 0;
  }
  // 3. Growth.
  if (b->flags & GWP_BUF_FIXED) return QD_ENOBUFS;
  const uint64_t newsize = (uint64_t)newstart + len + (uint64_t)extra;
  if (newsize > kMaxBlock) return QD_ENOMEM;
  const QD_MEMFLAGS mf = memflags_for(wipes(b));
  // Resizing keeps bytes at their old offset, so it serves when the data is to stay at start; a
  // caller's block must not reach the allocator at all.
  if ((b->flags & GWP_BUF_NOTOWNED) || (uint32_t)newstart != b->start) {
    // 4. A new block, the data at `newstart`.
    uint8_t *nb = static_cast<uint8_t *>(QD_MemMallocEx((uint32_t)newsize, mf, 0));
    if (!nb) return QD_ENOMEM;
    if (len) std::memcpy(nb + newstart, b->data + b->start, len);
    if (b->flags & GWP_BUF_NOTOWNED) {
      // The caller's memory stays where it is, so a wiping buffer clears its data range here; an
      // owned block is wiped by its release through mf. Dropping the flag lets GWP_BufferFree
      // release the new block.
      wipe_range(b, b->start, b->end);
      b->flags &= ~GWP_BUF_NOTOWNED;
    } else if (b->data) {
      QD_MemFreeEx(b->data, mf, 0);
    }
    b->data = nb;
    b->size = (uint32_t)newsize;
    b->start = (uint32_t)newstart;
    b->end = (uint32_t)newstart + len;
    return 0;
  }
  // 5. Resize the owned block (the wiping allocator moves it and wipes the old one).
  if (newsize == 0) return 0;  // nothing held and nothing asked
  uint8_t *nb = static_cast<uint8_t *>(QD_MemReallocEx(b->data, (uint32_t)newsize, mf, 0));
  if (!nb) return QD_ENOMEM;
  // The record is updated after the null test, so a failed resize leaves its fields as they were.
  b->data = nb;
  b->size = (uint32_t)newsize;
  return 0;
}

QD_STATUS GWP_BufferEnsure(GWP_Buffer *b, uint32_t front, uint32_t n) {
  if (!b) return QD_EINVAL;
  check(b);
  const uint32_t room = b->size - b->end;
  if (room >= n && b->start >= front) return 0;
  // A block of 16 with data in [0, 12) and n 10 has a tail room of 4, so extra is grow(4, 10) = 16
  // and the block is resized to 0 + 12 + 16 = 28. When the front room suffices, newstart is front
  // itself, and a new block drops the surplus before the data.
  const uint64_t newstart = (b->start < front) ? grow(b->start, front) : front;
  const uint64_t extra = (room >= n) ? n : grow(room, n);
  if (newstart > kMaxBlock || extra > kMaxBlock || n > kMaxBlock || front > kMaxBlock)
    return QD_ENOMEM;
  return GWP_BufferReserve(b, (int32_t)front, (int32_t)newstart, (int32_t)n, (int32_t)extra);
}

QD_STATUS GWP_BufferAppend(GWP_Buffer *b, const void *bytes, uint32_t n) {
  if (!b) return QD_EINVAL;
  if (n == 0) return 0;
  if (!bytes) return QD_EINVAL;
  // The bytes must lie outside b's own block, because making room may move the data or release the
  // block before the copy.
  QD_STATUS st = GWP_BufferEnsure(b, 0, n);
  if (st) return st;
  std::memcpy(b->data + b->end, bytes, n);
  b->end += n;
  return 0;
}

QD_STATUS GWP_BufferAppendPieces(GWP_Buffer *b, const GWP_BufferPiece *pieces, uint32_t count) {
  if (!b || (count && !pieces)) return QD_EINVAL;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].len && !pieces[i].ptr) return QD_EINVAL;
    total += pieces[i].len;
  }
  if (total > kMaxBlock) return QD_ENOMEM;
  if (total == 0) return 0;
  QD_STATUS st = GWP_BufferEnsure(b, 0, (uint32_t)total);
  if (st) return st;
  for (uint32_t i = 0; i < count; ++i) {
    // An empty piece may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!pieces[i].len) continue;
    std::memcpy(b->data + b->end, pieces[i].ptr, pieces[i].len);
    b->end += pieces[i].len;
  }
  return 0;
}

QD_STATUS GWP_BufferAppend2(GWP_Buffer *b, const void *p1, uint32_t n1, const void *p2,
                            uint32_t n2) {
  const GWP_BufferPiece pieces[2] = {{p1, n1}, {p2, n2}};
  return GWP_BufferAppendPieces(b, pieces, 2);
}

QD_STATUS GWP_BufferPeek(const GWP_Buffer *b, uint32_t *count, void *dst, uint32_t n) {
  if (!b) return QD_EINVAL;
  check(b);
  const uint32_t len = b->end - b->start;
  const uint32_t k = n < len ? n : len;
  if (k && !dst) return QD_EINVAL;
  if (k) std::memcpy(dst, b->data + b->start, k);
  if (count) *count = k;
  return 0;
}

QD_STATUS GWP_BufferTake(GWP_Buffer *b, uint32_t *count, void *dst, uint32_t n) {
  uint32_t k = 0;
  QD_STATUS st = GWP_BufferPeek(b, &k, dst, n);
  if (st) return st;
  if (count) *count = k;
  // Erasing at position 0 moves no data: start advances by k and the bytes taken are wiped in a
  // wiping buffer.
  return GWP_BufferErase(b, 0, k);
}

QD_STATUS GWP_BufferErase(GWP_Buffer *b, uint32_t pos, uint32_t n) {
  if (!b) return QD_EINVAL;
  check(b);
  const uint32_t len = b->end - b->start;
  if ((uint64_t)pos + n > len) return QD_EINVAL;
  if (n == 0) return 0;
  const uint32_t before = pos;
  const uint32_t after = len - pos - n;
  // Move the smaller part over the removed range; wipe everything left outside the data.
  if (before <= after) {
    // Of 10 bytes with pos 2 and n 3, 2 lie before and 5 after, so the 2 move up and start grows
    // by 3. With pos 6 just 1 lies after, so it moves down and end shrinks by 3.
    if (before) std::memmove(b->data + b->start + n, b->data + b->start, before);
    wipe_range(b, b->start, b->start + n);
    b->start += n;
  } else {
    if (after) std::memmove(b->data + b->start + pos, b->data + b->start + pos + n, after);
    wipe_range(b, b->end - n, b->end);
    b->end -= n;
  }
  // An emptied buffer returns to offset 0, so the whole block is tail room again without a move.
  if (b->start == b->end) b->start = b->end = 0;
  return 0;
}

QD_STATUS GWP_BufferClear(GWP_Buffer *b) {
  if (!b) return QD_EINVAL;
  check(b);
  wipe_range(b, b->start, b->end);
  b->start = b->end = 0;
  return 0;
}

QD_STATUS GWP_BufferSwap(GWP_Buffer *a, GWP_Buffer *b) {
  if (!a || !b) return QD_EINVAL;
  // Blocks, offsets and flags trade places together, so ownership and wipe mode stay with their
  // block. GWP_MetaLoad uses this to hand its old block to a temporary.
  GWP_Buffer t = *a;
  *a = *b;
  *b = t;
  return 0;
}

QD_STATUS GWP_BufferFree(GWP_Buffer *b) {
  if (!b) return QD_EINVAL;
  check(b);
  if (b->flags & GWP_BUF_NOTOWNED) return 0;
  if (b->data) QD_MemFreeEx(b->data, memflags_for(wipes(b)), 0);
  b->data = nullptr;
  b->size = b->start = b->end = 0;
  return 0;
}

QD_STATUS GWP_BufferSetWipe(GWP_Buffer *b, int32_t wipe) {
  if (!b) return QD_EINVAL;
  check(b);
  const bool want = wipe != 0;
  // Without a block to convert, or with the mode already right, no data has to move.
  if (!b->data || b->size == 0 || wipes(b) == want) {
    if (want)
      b->flags &= ~GWP_BUF_NOWIPE;
    else
      b->flags |= GWP_BUF_NOWIPE;
    return 0;
  }
  // The block was made (or attached) for the other mode: move the data into a block of the
  // requested mode, same geometry, and wipe the old place whatever its mode was.
  uint8_t *nb = static_cast<uint8_t *>(QD_MemMallocEx(b->size, memflags_for(want), 0));
  if (!nb) return QD_ENOMEM;
  const uint32_t len = b->end - b->start;
  // The start offset is kept, so start and end stay right, but pointers taken earlier from
  // GWP_BufferData go stale.
  if (len) std::memcpy(nb + b->start, b->data + b->start, len);
  if (b->flags & GWP_BUF_NOTOWNED) {
    // wipe_range would look at the flag, which still holds the old mode, and skip a buffer that
    // was non-wiping; hence the direct call.
    if (len) QD_MemWipe(b->data + b->start, len);
    b->flags &= ~GWP_BUF_NOTOWNED;
  } else {
    QD_MemFreeEx(b->data, memflags_for(true), 0);
  }
  b->data = nb;
  if (want)
    b->flags &= ~GWP_BUF_NOWIPE;
  else
    b->flags |= GWP_BUF_NOWIPE;
  return 0;
}

}  // extern "C"
