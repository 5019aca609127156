/* GWP_Buffer: the growable byte buffer of the GWP unit.
 *
 * The valid data is a window [start, end) inside a larger block, so bytes are consumed from the
 * front and appended at the back cheaply. A buffer can show caller memory without copying
 * (GWP_BufferAttach). Unless it is marked non-wiping, every byte the buffer stops using (freed,
 * vacated by a move, erased) is overwritten with zeros, because these buffers carry card and
 * key material; owned blocks of a wiping buffer come from the runtime's wiping allocator.
 *
 * Invariant, checked by every operation: start <= end <= size. A broken invariant is a
 * programming error and ends the process with an assertion.
 *
 * A zero-filled record is an empty, owned, wiping buffer. */
#ifndef GWP_BUFFER_H
#define GWP_BUFFER_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored flag bits (GWP_Buffer.flags). */
#define GWP_BUF_NOWIPE 0x1u   /* freed or vacated bytes are left as they are */
#define GWP_BUF_NOTOWNED 0x2u /* the block is the caller's: never freed or reallocated here */
#define GWP_BUF_FIXED 0x4u    /* the buffer may not grow */

/* Flags of GWP_BufferAttach (not the stored bits: they are translated). */
#define GWP_ATTACH_FIXED 0x2u  /* the attached buffer may not grow */
#define GWP_ATTACH_NOWIPE 0x4u /* the attached buffer does not wipe */

typedef struct GWP_Buffer {
  uint8_t *data;  /* the block, null when there is none */
  uint32_t size;  /* bytes in the block */
  uint32_t start; /* offset of the first valid byte */
  uint32_t end;   /* offset just after the last valid byte */
  uint32_t flags; /* GWP_BUF_* */
} GWP_Buffer;

/* One piece of a gathered append. */
typedef struct GWP_BufferPiece {
  const void *ptr;
  uint32_t len;
} GWP_BufferPiece;

/* Zero-fills the record (an empty, owned, wiping buffer). Does not release a block it held. */
QD_STATUS GWP_BufferInit(GWP_Buffer *b);

/* The buffer shows the caller's memory: start 0, end = datalen. flags: GWP_ATTACH_FIXED,
 * GWP_ATTACH_NOWIPE. A non-null memory pointer marks the block not owned; a null one needs
 * size 0 and gives an empty owned buffer. 22 when datalen > size or the flags hold other bits.
 * The record's earlier content is not looked at (release an owned block first). */
QD_STATUS GWP_BufferAttach(GWP_Buffer *b, void *mem, uint32_t size, uint32_t datalen,
                           uint32_t flags);

/* Pointer to the first valid byte; a shared empty text (never null) when there is no block. */
uint8_t *GWP_BufferData(const GWP_Buffer *b);
/* end - start. */
uint32_t GWP_BufferDataLen(const GWP_Buffer *b);
/* Pointer at end; a shared empty text when end == size. */
uint8_t *GWP_BufferTail(const GWP_Buffer *b);
/* size - end. */
uint32_t GWP_BufferTailRoom(const GWP_Buffer *b);

/* After the caller wrote n bytes at the tail: end += n; 105 when that would pass size. */
QD_STATUS GWP_BufferCommit(GWP_Buffer *b, uint32_t n);

/* Makes at least `front` bytes of room before the data and `tail` bytes after it. When the
 * block can hold that, the data moves to offset `front`; otherwise a new block (or a resized
 * one) of newstart + data length + extra bytes is made, with the data at `newstart`.
 * 0, 12 (no memory, or a negative argument), 105 (fixed size). On failure nothing changes. */
QD_STATUS GWP_BufferReserve(GWP_Buffer *b, int32_t front, int32_t newstart, int32_t tail,
                            int32_t extra);

/* Tail room for n bytes and at least `front` bytes of front room, growing by at least 1/8. */
QD_STATUS GWP_BufferEnsure(GWP_Buffer *b, uint32_t front, uint32_t n);

/* Appends n bytes after the data (nothing for n = 0). */
QD_STATUS GWP_BufferAppend(GWP_Buffer *b, const void *bytes, uint32_t n);
/* One GWP_BufferEnsure for the sum, then the pieces in order. */
QD_STATUS GWP_BufferAppendPieces(GWP_Buffer *b, const GWP_BufferPiece *pieces, uint32_t count);
QD_STATUS GWP_BufferAppend2(GWP_Buffer *b, const void *p1, uint32_t n1, const void *p2,
                            uint32_t n2);

/* Copies min(n, data length) bytes from the front to dst; *count gets the number copied
 * (count may be null). Peek leaves the data, Take erases what it copied. */
QD_STATUS GWP_BufferPeek(const GWP_Buffer *b, uint32_t *count, void *dst, uint32_t n);
QD_STATUS GWP_BufferTake(GWP_Buffer *b, uint32_t *count, void *dst, uint32_t n);

/* Removes n bytes at pos (relative to start); the rest keeps its order. 22 when pos + n passes
 * the data (nothing changes). */
QD_STATUS GWP_BufferErase(GWP_Buffer *b, uint32_t pos, uint32_t n);
/* Erases all data. */
QD_STATUS GWP_BufferClear(GWP_Buffer *b);

/* Exchanges the two records. */
QD_STATUS GWP_BufferSwap(GWP_Buffer *a, GWP_Buffer *b);

/* Owned block: released (wiped first unless non-wiping); data, size, start, end become 0 and
 * the flags stay. Not owned: nothing happens. */
QD_STATUS GWP_BufferFree(GWP_Buffer *b);

/* wipe 1 or 0. When the buffer holds a block of the other mode, the data moves to a new block
 * of the requested mode (the old block is wiped and released; a caller's block has its data
 * range wiped and the buffer becomes owned); otherwise only the flag changes. 12 without
 * memory (nothing changes). */
QD_STATUS GWP_BufferSetWipe(GWP_Buffer *b, int32_t wipe);

#ifdef __cplusplus
}
#endif

#endif
