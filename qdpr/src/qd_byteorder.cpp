// qd_byteorder: the bounded copies and the cursor's text fields (the loads and stores are
// inline in the header).
#include "qd_byteorder.h"

#include <string.h>

extern "C" {

// Copies as many bytes as both sides allow, and moves fixed-width text fields through a cursor.
// The text functions claim the whole field before touching it, so one that does not fit changes
// neither buffer nor offset.
size_t QD_PutBytes(void* destination, size_t room, const void* source, size_t length) {
  const size_t n = room < length ? room : length;
  if (n > 0) memmove(destination, source, n);
  return n;
}

size_t QD_GetBytes(void* destination, size_t length, const void* source, size_t room) {
  const size_t n = room < length ? room : length;
  if (n > 0) memmove(destination, source, n);
  return n;
}

QD_STATUS QD_CursorGetText(QD_BYTE_CURSOR* cursor, char* out, size_t outSize, size_t width) {
  size_t at = 0;
  if (!QD_i_CursorClaim(cursor, width, 0, &at) || outSize == 0) return cursor->status;
  // The claim above took the full width whatever fits in out: width 8 with outSize 5 stores at
  // most 4 characters, yet the cursor moves 8.
  const size_t room = width < outSize - 1 ? width : outSize - 1;
  size_t n = 0;
  if (room > 0) {
    const char* field = reinterpret_cast<const char*>(cursor->data + at);
    n = strnlen(field, room);
    memcpy(out, field, n);
  }
  out[n] = '\0';
  return 0;
}

QD_STATUS QD_CursorPutText(QD_BYTE_CURSOR* cursor, const char* text, size_t width, char pad) {
  size_t at = 0;
  if (!QD_i_CursorClaim(cursor, width, 1, &at) || width == 0) return cursor->status;
  unsigned char* field = cursor->data + at;
  // Text of width characters or more needs no NUL.
  const size_t n = text == nullptr ? 0 : strnlen(text, width);
  memcpy(field, text == nullptr ? "" : text, n);
  memset(field + n, static_cast<unsigned char>(pad), width - n);
  return 0;
}

}  // extern "C"
