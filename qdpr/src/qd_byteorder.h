/* qd_byteorder: integers in byte buffers, in a byte order fixed by the record or the wire and
 * whatever the host's, one byte at a time (no alignment needed).
 *
 * Loads and stores are inline: they sit on per-byte paths (queue frames, PDV messages, database
 * pages) where a call would cost more than the work. QD_Load* give the value; QD_Get* and
 * QD_Put* return the number of bytes they covered (2, 4 or 8), for code that advances a
 * pointer by it.
 *
 * QD_BYTE_CURSOR walks a span of bytes. A read or write that would pass the end of the span
 * touches nothing (neither the span nor the caller's output) and sets a sticky status: every
 * later call does nothing too, so one QD_CursorStatus after a sequence tells whether all of it
 * happened. */
#ifndef QD_BYTEORDER_H
#define QD_BYTEORDER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Loads and stores ------------------------------------------------------------------- */

static inline uint16_t QD_LoadUInt16Le(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint16_t)(p[0] | (unsigned)p[1] << 8);
}

static inline uint32_t QD_LoadUInt32Le(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline uint64_t QD_LoadUInt64Le(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint64_t)QD_LoadUInt32Le(p) | (uint64_t)QD_LoadUInt32Le(p + 4) << 32;
}

static inline uint16_t QD_LoadUInt16Be(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint16_t)((unsigned)p[0] << 8 | p[1]);
}

static inline uint32_t QD_LoadUInt32Be(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline uint64_t QD_LoadUInt64Be(const void *buffer) {
  const unsigned char *p = (const unsigned char *)buffer;
  return (uint64_t)QD_LoadUInt32Be(p) << 32 | (uint64_t)QD_LoadUInt32Be(p + 4);
}

static inline int QD_PutUInt16Le(void *buffer, uint16_t value) {
  unsigned char *p = (unsigned char *)buffer;
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
  return 2;
}

static inline int QD_PutUInt32Le(void *buffer, uint32_t value) {
  unsigned char *p = (unsigned char *)buffer;
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
  p[2] = (unsigned char)(value >> 16);
  p[3] = (unsigned char)(value >> 24);
  return 4;
}

static inline int QD_PutUInt64Le(void *buffer, uint64_t value) {
  unsigned char *p = (unsigned char *)buffer;
  QD_PutUInt32Le(p, (uint32_t)value);
  QD_PutUInt32Le(p + 4, (uint32_t)(value >> 32));
  return 8;
}

static inline int QD_PutUInt16Be(void *buffer, uint16_t value) {
  unsigned char *p = (unsigned char *)buffer;
  p[0] = (unsigned char)(value >> 8);
  p[1] = (unsigned char)value;
  return 2;
}

static inline int QD_PutUInt32Be(void *buffer, uint32_t value) {
  unsigned char *p = (unsigned char *)buffer;
  p[0] = (unsigned char)(value >> 24);
  p[1] = (unsigned char)(value >> 16);
  p[2] = (unsigned char)(value >> 8);
  p[3] = (unsigned char)value;
  return 4;
}

static inline int QD_PutUInt64Be(void *buffer, uint64_t value) {
  unsigned char *p = (unsigned char *)buffer;
  QD_PutUInt32Be(p, (uint32_t)(value >> 32));
  QD_PutUInt32Be(p + 4, (uint32_t)value);
  return 8;
}

/* Signed stores write the two's-complement bits. */
static inline int QD_PutInt16Le(void *b, int16_t v) { return QD_PutUInt16Le(b, (uint16_t)v); }
static inline int QD_PutInt32Le(void *b, int32_t v) { return QD_PutUInt32Le(b, (uint32_t)v); }
static inline int QD_PutInt64Le(void *b, int64_t v) { return QD_PutUInt64Le(b, (uint64_t)v); }
static inline int QD_PutInt16Be(void *b, int16_t v) { return QD_PutUInt16Be(b, (uint16_t)v); }
static inline int QD_PutInt32Be(void *b, int32_t v) { return QD_PutUInt32Be(b, (uint32_t)v); }
static inline int QD_PutInt64Be(void *b, int64_t v) { return QD_PutUInt64Be(b, (uint64_t)v); }

/* QD_Get{UInt,Int}{16,32,64}{Le,Be}(&value, buffer): the load into *out. A signed one gives the
 * two's-complement bits back in the signed type. */
#define QD_i_DEFINE_GET(Name, Type, Load)                        \
  static inline int QD_Get##Name(Type *out, const void *buffer) { \
    *out = (Type)Load(buffer);                                    \
    return (int)sizeof(Type);                                     \
  }
QD_i_DEFINE_GET(UInt16Le, uint16_t, QD_LoadUInt16Le)
QD_i_DEFINE_GET(UInt32Le, uint32_t, QD_LoadUInt32Le)
QD_i_DEFINE_GET(UInt64Le, uint64_t, QD_LoadUInt64Le)
QD_i_DEFINE_GET(UInt16Be, uint16_t, QD_LoadUInt16Be)
QD_i_DEFINE_GET(UInt32Be, uint32_t, QD_LoadUInt32Be)
QD_i_DEFINE_GET(UInt64Be, uint64_t, QD_LoadUInt64Be)
QD_i_DEFINE_GET(Int16Le, int16_t, QD_LoadUInt16Le)
QD_i_DEFINE_GET(Int32Le, int32_t, QD_LoadUInt32Le)
QD_i_DEFINE_GET(Int64Le, int64_t, QD_LoadUInt64Le)
QD_i_DEFINE_GET(Int16Be, int16_t, QD_LoadUInt16Be)
QD_i_DEFINE_GET(Int32Be, int32_t, QD_LoadUInt32Be)
QD_i_DEFINE_GET(Int64Be, int64_t, QD_LoadUInt64Be)
#undef QD_i_DEFINE_GET

/* A value with its bytes in the opposite order (a host value read from a field of the other
 * order, a port or an address kept in network order). */
static inline uint16_t QD_SwapUInt16(uint16_t v) { return __builtin_bswap16(v); }
static inline uint32_t QD_SwapUInt32(uint32_t v) { return __builtin_bswap32(v); }

/* Bounded copies: both copy min(room, length) bytes and return that count. */
size_t QD_PutBytes(void *destination, size_t room, const void *source, size_t length);
size_t QD_GetBytes(void *destination, size_t length, const void *source, size_t room);

/* ---- Bounded cursor --------------------------------------------------------------------- */

typedef struct QD_BYTE_CURSOR {
  unsigned char *data; /* the span (never written through when readOnly) */
  size_t size;
  size_t offset;       /* the next byte; never beyond size */
  QD_STATUS status;    /* 0, or the first failure */
  int readOnly;
} QD_BYTE_CURSOR;

/* A cursor at the start of `size` bytes that it may read and write (data may be null when
 * size is 0). */
static inline void QD_CursorInit(QD_BYTE_CURSOR *cursor, void *data, size_t size) {
  cursor->data = (unsigned char *)data;
  cursor->size = size;
  cursor->offset = 0;
  cursor->status = 0;
  cursor->readOnly = 0;
}

/* A cursor that only reads; a write through it fails with QD_EBADF. */
static inline void QD_CursorInitRead(QD_BYTE_CURSOR *cursor, const void *data, size_t size) {
  QD_CursorInit(cursor, (void *)data, size);
  cursor->readOnly = 1;
}

/* 0 while every call succeeded; else the first failure: QD_ERANGE for a read or write past
 * the end, QD_EBADF for a write through a read-only cursor. */
static inline QD_STATUS QD_CursorStatus(const QD_BYTE_CURSOR *cursor) { return cursor->status; }

/* Bytes consumed so far (what a sequence of writes produced). */
static inline size_t QD_CursorOffset(const QD_BYTE_CURSOR *cursor) { return cursor->offset; }

/* Claims the next n bytes: their offset in *at, or 0 with the status set. */
static inline int QD_i_CursorClaim(QD_BYTE_CURSOR *cursor, size_t n, int write, size_t *at) {
  if (cursor->status != 0) return 0;
  if (write && cursor->readOnly) {
    cursor->status = QD_EBADF;
    return 0;
  }
  if (n > cursor->size - cursor->offset) {
    cursor->status = QD_ERANGE;
    return 0;
  }
  *at = cursor->offset;
  cursor->offset += n;
  return 1;
}

/* Integers: QD_CursorGetUInt8 and QD_CursorPutUInt8, then for each of UInt16Le, UInt32Le,
 * UInt64Le, UInt16Be, UInt32Be and UInt64Be a QD_CursorGet<name>(cursor, &value) and a
 * QD_CursorPut<name>(cursor, value). Each returns the cursor's status. */
static inline QD_STATUS QD_CursorGetUInt8(QD_BYTE_CURSOR *c, uint8_t *out) {
  size_t at;
  if (QD_i_CursorClaim(c, 1, 0, &at)) *out = c->data[at];
  return c->status;
}

static inline QD_STATUS QD_CursorPutUInt8(QD_BYTE_CURSOR *c, uint8_t value) {
  size_t at;
  if (QD_i_CursorClaim(c, 1, 1, &at)) c->data[at] = value;
  return c->status;
}

#define QD_i_DEFINE_CURSOR_INTEGER(Name, Type)                                          \
  static inline QD_STATUS QD_CursorGet##Name(QD_BYTE_CURSOR *c, Type *out) {            \
    size_t at;                                                                          \
    if (QD_i_CursorClaim(c, sizeof(Type), 0, &at)) *out = QD_Load##Name(c->data + at);  \
    return c->status;                                                                   \
  }                                                                                     \
  static inline QD_STATUS QD_CursorPut##Name(QD_BYTE_CURSOR *c, Type value) {           \
    size_t at;                                                                          \
    if (QD_i_CursorClaim(c, sizeof(Type), 1, &at)) QD_Put##Name(c->data + at, value);   \
    return c->status;                                                                   \
  }
QD_i_DEFINE_CURSOR_INTEGER(UInt16Le, uint16_t)
QD_i_DEFINE_CURSOR_INTEGER(UInt32Le, uint32_t)
QD_i_DEFINE_CURSOR_INTEGER(UInt64Le, uint64_t)
QD_i_DEFINE_CURSOR_INTEGER(UInt16Be, uint16_t)
QD_i_DEFINE_CURSOR_INTEGER(UInt32Be, uint32_t)
QD_i_DEFINE_CURSOR_INTEGER(UInt64Be, uint64_t)
#undef QD_i_DEFINE_CURSOR_INTEGER

/* A run of `length` bytes. */
static inline QD_STATUS QD_CursorGetBytes(QD_BYTE_CURSOR *c, void *out, size_t length) {
  size_t at;
  if (QD_i_CursorClaim(c, length, 0, &at) && length > 0) memcpy(out, c->data + at, length);
  return c->status;
}
static inline QD_STATUS QD_CursorPutBytes(QD_BYTE_CURSOR *c, const void *bytes, size_t length) {
  size_t at;
  if (QD_i_CursorClaim(c, length, 1, &at) && length > 0) memcpy(c->data + at, bytes, length);
  return c->status;
}

/* A text field of `width` bytes. Get stores the field's characters before its first NUL, at
 * most outSize - 1 of them, NUL-terminated (nothing when outSize is 0); Put writes the text's
 * characters before its NUL, at most `width` of them, and fills the rest with `pad` (a null
 * text writes only padding). */
QD_STATUS QD_CursorGetText(QD_BYTE_CURSOR *cursor, char *out, size_t outSize, size_t width);
QD_STATUS QD_CursorPutText(QD_BYTE_CURSOR *cursor, const char *text, size_t width, char pad);

#ifdef __cplusplus
}
#endif

#endif /* QD_BYTEORDER_H */
