// qd_string: bounded copies and formatters that report truncation, number formatting and
// parsing in bases 2..36, case-insensitive and wildcard comparison, the all-digits check, hex
// and EBCDIC codecs, trimming and tokenising.
//
// Every function works on caller buffers with explicit sizes. A length argument above
// QD_STR_MAXLEN (0x7FFFFFFE) means "the text is NUL-terminated, take its strlen" where a
// function says it accepts that form. Texts that did not fit are never silently accepted:
// the function returns QD_ERANGE (or QD_STR_OVERFLOW for the offset formatters).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Largest explicit length; anything above means "NUL-terminated".
#define QD_STR_MAXLEN 0x7FFFFFFEu
// Conventional "whole text" length argument.
#define QD_STR_NUL 0x7FFFFFFFu
// Result of the offset formatters when the text did not fit; an offset at or above it is
// treated as already overflowed, so a chain of appends keeps failing without writing.
#define QD_STR_OVERFLOW ((size_t)0x2AAAAAAAu)

#if defined(__GNUC__)
#define QD_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define QD_PRINTF_LIKE(f, a)
#endif

// ---- Copies and duplicates -------------------------------------------------------------

// Copies at most size-1 bytes and always terminates. 22 when size is 0 (nothing written),
// 34 when the text was cut, else 0.
QD_STATUS QD_StrCopy(char* buffer, size_t size, const char* text);
// Copies exactly n bytes (n = QD_STR_NUL: the whole text) and terminates after them. The
// caller guarantees room for n+1 bytes and n readable bytes. Returns buffer.
char* QD_StrCopyN(char* buffer, const char* text, size_t n);
// Heap copy (free with QD_MemFree); null without memory or for a null text.
char* QD_StrDup(const char* text);
// Length of the text, at most maximum.
size_t QD_StrNLen(const char* text, size_t maximum);
// Reverses in place; returns text.
char* QD_StrReverse(char* text);
// New heap text that begins with prefix and ends with suffix exactly once (an affix already
// present is not repeated). Null prefix/suffix = none. Null without memory.
char* QD_StrAffixAlloc(const char* text, const char* prefix, const char* suffix);
// New heap text with prefix removed from the start and suffix from the end, each only when
// present. Null without memory.
char* QD_StrUnaffixAlloc(const char* text, const char* prefix, const char* suffix);

// ---- Formatting ------------------------------------------------------------------------

// Formats with the C library and always terminates (size > 0). Returns the text length when
// text and NUL fit; otherwise the buffer holds the cut text and the result is
// size + size/3 + 1 (always >= size: callers test result >= size). Size 0: nothing written,
// result 1.
size_t QD_VSnprintf(char* buffer, size_t size, const char* format, va_list args);
size_t QD_Snprintf(char* buffer, size_t size, const char* format, ...) QD_PRINTF_LIKE(3, 4);
// Appends at buffer+offset within total bytes. QD_STR_OVERFLOW when offset >= QD_STR_OVERFLOW
// or offset >= total (nothing written), or when the text did not fit (cut text stays,
// terminated); otherwise offset + length.
size_t QD_VSnprintfAt(size_t offset, char* buffer, size_t total, const char* format, va_list args);
size_t QD_SnprintfAt(size_t offset, char* buffer, size_t total, const char* format, ...)
    QD_PRINTF_LIKE(4, 5);
// Writes a fixed field WITHOUT a terminating NUL: same offset checks; a text longer than the
// room (total - offset) is cut to the room and gives QD_STR_OVERFLOW; otherwise offset +
// length (an exact fit is accepted).
size_t QD_VFormatField(size_t offset, char* buffer, size_t total, const char* format, va_list args);
size_t QD_FormatField(size_t offset, char* buffer, size_t total, const char* format, ...)
    QD_PRINTF_LIKE(4, 5);
// Heap-formatted text (free with QD_MemFree); null without memory or on a format failure.
char* QD_VAsprintf(const char* format, va_list args);
char* QD_Asprintf(const char* format, ...) QD_PRINTF_LIKE(1, 2);
// Two-step formatter for macros that cannot pass the buffer along: SetTarget stores the
// target for the calling thread, ToTarget formats into it with QD_VSnprintf and clears it.
// On a thread without a per-thread record a process-wide target is used, locked by
// SetTarget and unlocked by ToTarget: always call the two as a pair.
void QD_SnprintfSetTarget(char* buffer, size_t size);
size_t QD_SnprintfToTarget(const char* format, ...) QD_PRINTF_LIKE(1, 2);

// ---- Numbers to text (base 2..36, lower-case digits) ----------------------------------

// 22 for a base outside 2..36; 34 when the digits and the NUL do not fit.
QD_STATUS QD_UInt32ToStr(char* buffer, size_t size, uint32_t value, int base);
QD_STATUS QD_UInt64ToStr(char* buffer, size_t size, uint64_t value, int base);
// A negative value writes '-' then the magnitude; 22 when negative and size < 2.
QD_STATUS QD_Int32ToStr(char* buffer, size_t size, int32_t value, int base);
QD_STATUS QD_Int64ToStr(char* buffer, size_t size, int64_t value, int base);

// ---- Text to numbers -------------------------------------------------------------------

// Parses length characters (> QD_STR_MAXLEN: strlen) in base 2..36. 0 on success; 22 for a
// bad base, a zero length or no leading digit/sign (out 0); 84 at the first non-digit (out =
// value so far); 34 on overflow (out = value before the overflowing step). The unsigned
// parsers refuse '-'.
QD_STATUS QD_StrToInt32(int32_t* out, const char* text, size_t length, int base);
QD_STATUS QD_StrToUInt32(uint32_t* out, const char* text, size_t length, int base);
QD_STATUS QD_StrToInt64(int64_t* out, const char* text, size_t length, int base);
QD_STATUS QD_StrToUInt64(uint64_t* out, const char* text, size_t length, int base);
// Skip leading blanks and tabs, parse base 10; the value or the partial value.
int32_t QD_StrAtoi(const char* text);
int64_t QD_StrAtoll(const char* text);
int64_t QD_StrAtoi64(const char* text);
// Parses exactly the first n characters as signed 64-bit decimal (no blank skipping).
int64_t QD_StrAtollN(const char* text, size_t n);

// ---- Comparison and matching -----------------------------------------------------------

int QD_StrICmp(const char* a, const char* b);
int QD_StrNICmp(const char* a, const char* b, size_t n);
// Compares exactly n bytes, folded to lower case; difference at the first mismatch.
int QD_MemICmp(const void* a, const void* b, size_t n);
// Compares the common length; when equal there the shorter sorts first (-1), equal lengths 0,
// the longer 1.
int QD_BufCompare(const void* a, size_t lengthA, const void* b, size_t lengthB);
int QD_BufICompare(const void* a, size_t lengthA, const void* b, size_t lengthB);
// Wildcard match ('*' any run, '?' any one character); 1 on a match. Case-insensitive
// (ASCII) unless caseSensitive is non-zero.
int QD_StrMatch(const char* pattern, const char* text, int caseSensitive);
int QD_StrStartsWith(const char* text, const char* prefix);
int QD_StrEndsWith(const char* text, const char* suffix);

// ---- Digits ----------------------------------------------------------------------------

// 1 when each of the length bytes is an ASCII digit '0'..'9', else 0. Every length counts
// as given (no NUL-terminated form): length 0 answers 1, a null pointer with a length 0.
int QD_StrAllDigits(const void* bytes, size_t length);
// The same over a NUL-terminated text: 1 for "" too, 0 for a null text.
int QD_StrAllDigitsText(const char* text);

// ---- Case and code conversion ----------------------------------------------------------

char* QD_StrToUpper(char* text);
char* QD_StrToLower(char* text);

#define QD_CASE_TERMINATE 0x1u
#define QD_CASE_UPPER 0x2u  // bits 1-2 = 1
#define QD_CASE_LOWER 0x4u  // bits 1-2 = 2
// Copies length bytes converted. 22 for another conversion; 34 when outSize < length
// (+1 with QD_CASE_TERMINATE).
QD_STATUS QD_StrCaseCopy(char* out, size_t outSize, const char* text, size_t length,
                         unsigned flags);
void QD_MemAsciiToEbcdic(void* buffer, size_t length);
void QD_MemEbcdicToAscii(void* buffer, size_t length);

// ---- Trimming and tokens ---------------------------------------------------------------

// Removes in place every leading character in leadingSet and every trailing character in
// trailingSet (null trailingSet = leadingSet; null leadingSet removes nothing at the front).
// Returns text.
char* QD_StrTrim(char* text, const char* leadingSet, const char* trailingSet);
// Re-entrant tokenizer.
char* QD_StrTokR(char* text, const char* delimiters, char** cursor);
// The C library's non-re-entrant tokenizer.
char* QD_StrTok(char* text, const char* delimiters);

// ---- Hex -------------------------------------------------------------------------------

#define QD_HEX_TERMINATE 0x1u
#define QD_HEX_UPPER 0x2u
#define QD_HEX_LOWER 0x4u
#define QD_HEX_ALIGN_LEFT 0x40u    // pad/drop at the front
#define QD_HEX_ALIGN_RIGHT 0x80u   // pad/drop at the end
#define QD_HEX_LOOSE 0x100u        // decoders: ':'..'?' stand for A..F

// Two digits per byte, high nibble first. 22 for conflicting flags; 34 when outSize is below
// the digit count (+1 with QD_HEX_TERMINATE).
QD_STATUS QD_HexEncode(char* out, size_t outSize, const void* data, size_t byteCount,
                       unsigned flags);
// As QD_HexEncode for a nibble count; for an odd count 0x80 (default) drops the last low
// nibble, 0x40 the first high nibble.
QD_STATUS QD_HexEncodeNibbles(char* out, size_t outSize, const void* data, size_t nibbleCount,
                              unsigned flags);
// Writes outSize/2 bytes of data as upper-case digits, without termination.
void QD_HexEncodeUpper(char* out, size_t outSize, const void* data);
// Packs digitCount digits into (digitCount+1)/2 bytes; an odd count is completed with pad
// (0..15) after the last digit (0x80, default) or before the first (0x40). 22 for a bad
// digit, pad or flags; 34 when outSize is too small.
QD_STATUS QD_HexDecodePad(void* out, size_t outSize, const char* text, size_t digitCount,
                          unsigned flags, unsigned pad);
// As QD_HexDecodePad with pad 0 placed before the first digit by default.
QD_STATUS QD_HexDecode(void* out, size_t outSize, const char* text, size_t digitCount,
                       unsigned flags);
// QD_HexDecode of n digits into (n+1)/2 bytes.
QD_STATUS QD_HexDecodeN(void* out, const char* text, size_t n);

// ---- Scrambler -------------------------------------------------------------------------

// Writes min(outSize, length) bytes of data XOR 0x2A (its own inverse). Length QD_STR_NUL:
// the NUL-terminated text with its NUL; a larger length gives 22; 105 when outSize < length.
QD_STATUS QD_MemXorScramble(void* out, size_t outSize, const void* data, size_t length);

#ifdef __cplusplus
}
#endif
