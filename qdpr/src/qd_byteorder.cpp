// qd_byteorder: integer loads and stores in a fixed byte order, one byte at a time.
#include "qd_byteorder.h"

#include <string.h>

namespace {

template <typename U>
int StoreLe(void* buffer, U value) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
  return static_cast<int>(sizeof(U));
}

template <typename U>
int StoreBe(void* buffer, U value) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < sizeof(U); ++i)
    p[sizeof(U) - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  return static_cast<int>(sizeof(U));
}

template <typename U>
U LoadLe(const void* buffer) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  U v = 0;
  for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | static_cast<U>(p[i]) << (8 * i));
  return v;
}

template <typename U>
U LoadBe(const void* buffer) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  U v = 0;
  for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(static_cast<U>(v << 8) | p[i]);
  return v;
}

}  // namespace

extern "C" {

int QD_PutUInt16Le(void* b, uint16_t v) { return StoreLe<uint16_t>(b, v); }
int QD_PutUInt32Le(void* b, uint32_t v) { return StoreLe<uint32_t>(b, v); }
int QD_PutUInt64Le(void* b, uint64_t v) { return StoreLe<uint64_t>(b, v); }
int QD_PutUInt16Be(void* b, uint16_t v) { return StoreBe<uint16_t>(b, v); }
int QD_PutUInt32Be(void* b, uint32_t v) { return StoreBe<uint32_t>(b, v); }
int QD_PutUInt64Be(void* b, uint64_t v) { return StoreBe<uint64_t>(b, v); }

int QD_PutInt16Le(void* b, int16_t v) { return StoreLe<uint16_t>(b, static_cast<uint16_t>(v)); }
int QD_PutInt32Le(void* b, int32_t v) { return StoreLe<uint32_t>(b, static_cast<uint32_t>(v)); }
int QD_PutInt64Le(void* b, int64_t v) { return StoreLe<uint64_t>(b, static_cast<uint64_t>(v)); }
int QD_PutInt16Be(void* b, int16_t v) { return StoreBe<uint16_t>(b, static_cast<uint16_t>(v)); }
int QD_PutInt32Be(void* b, int32_t v) { return StoreBe<uint32_t>(b, static_cast<uint32_t>(v)); }
int QD_PutInt64Be(void* b, int64_t v) { return StoreBe<uint64_t>(b, static_cast<uint64_t>(v)); }

int QD_GetUInt16Le(uint16_t* out, const void* b) { *out = LoadLe<uint16_t>(b); return 2; }
int QD_GetUInt32Le(uint32_t* out, const void* b) { *out = LoadLe<uint32_t>(b); return 4; }
int QD_GetUInt64Le(uint64_t* out, const void* b) { *out = LoadLe<uint64_t>(b); return 8; }
int QD_GetUInt16Be(uint16_t* out, const void* b) { *out = LoadBe<uint16_t>(b); return 2; }
int QD_GetUInt32Be(uint32_t* out, const void* b) { *out = LoadBe<uint32_t>(b); return 4; }
int QD_GetUInt64Be(uint64_t* out, const void* b) { *out = LoadBe<uint64_t>(b); return 8; }

// Two's-complement bits back into the signed type (a defined conversion since C++20).
int QD_GetInt16Le(int16_t* out, const void* b) { *out = static_cast<int16_t>(LoadLe<uint16_t>(b)); return 2; }
int QD_GetInt32Le(int32_t* out, const void* b) { *out = static_cast<int32_t>(LoadLe<uint32_t>(b)); return 4; }
int QD_GetInt64Le(int64_t* out, const void* b) { *out = static_cast<int64_t>(LoadLe<uint64_t>(b)); return 8; }
int QD_GetInt16Be(int16_t* out, const void* b) { *out = static_cast<int16_t>(LoadBe<uint16_t>(b)); return 2; }
int QD_GetInt32Be(int32_t* out, const void* b) { *out = static_cast<int32_t>(LoadBe<uint32_t>(b)); return 4; }
int QD_GetInt64Be(int64_t* out, const void* b) { *out = static_cast<int64_t>(LoadBe<uint64_t>(b)); return 8; }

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

}  // extern "C"
