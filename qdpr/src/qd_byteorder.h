// qd_byteorder: loads and stores of 16-, 32- and 64-bit integers in either byte order, one
// byte at a time (no alignment needed). Each returns the number of bytes: 2, 4 or 8.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int QD_PutUInt16Le(void* buffer, uint16_t value);
int QD_PutUInt32Le(void* buffer, uint32_t value);
int QD_PutUInt64Le(void* buffer, uint64_t value);
int QD_PutUInt16Be(void* buffer, uint16_t value);
int QD_PutUInt32Be(void* buffer, uint32_t value);
int QD_PutUInt64Be(void* buffer, uint64_t value);

// Signed stores write the two's-complement bits.
int QD_PutInt16Le(void* buffer, int16_t value);
int QD_PutInt32Le(void* buffer, int32_t value);
int QD_PutInt64Le(void* buffer, int64_t value);
int QD_PutInt16Be(void* buffer, int16_t value);
int QD_PutInt32Be(void* buffer, int32_t value);
int QD_PutInt64Be(void* buffer, int64_t value);

int QD_GetUInt16Le(uint16_t* out, const void* buffer);
int QD_GetUInt32Le(uint32_t* out, const void* buffer);
int QD_GetUInt64Le(uint64_t* out, const void* buffer);
int QD_GetUInt16Be(uint16_t* out, const void* buffer);
int QD_GetUInt32Be(uint32_t* out, const void* buffer);
int QD_GetUInt64Be(uint64_t* out, const void* buffer);

int QD_GetInt16Le(int16_t* out, const void* buffer);
int QD_GetInt32Le(int32_t* out, const void* buffer);
int QD_GetInt64Le(int64_t* out, const void* buffer);
int QD_GetInt16Be(int16_t* out, const void* buffer);
int QD_GetInt32Be(int32_t* out, const void* buffer);
int QD_GetInt64Be(int64_t* out, const void* buffer);

// Bounded copies: both copy min(room, length) bytes and return that count.
size_t QD_PutBytes(void* destination, size_t room, const void* source, size_t length);
size_t QD_GetBytes(void* destination, size_t length, const void* source, size_t room);

#ifdef __cplusplus
}
#endif
