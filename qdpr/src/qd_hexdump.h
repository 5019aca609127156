// qd_hexdump: a hex dump formatter, line by line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QD_HEXDUMP_ADDRESS 0x1u  // "0x" + 8 hex digits of the absolute address, ": "
#define QD_HEXDUMP_ALIGN 0x2u    // shift the first line to the address's low four bits
#define QD_HEXDUMP_OFFSET 0x4u   // (without ADDRESS) offset within the data
#define QD_HEXDUMP_ASCII 0x8u    // ASCII column
#define QD_HEXDUMP_TEXT 0x10u    // length 0: dump the NUL-terminated text with its NUL

// Size of the line buffer QD_HexDumpLines uses.
#define QD_HEXDUMP_LINE_SIZE 79

// Formats the next line of the dump into line (not terminated), advances *offset by the
// bytes shown and returns the line length. A buffer too small for the chosen columns is
// filled with lineSize-1 asterisks. Once *offset has reached the length the line holds only
// the address or offset column (or nothing).
size_t QD_HexDump(char* line, size_t lineSize, size_t* offset, const void* data, size_t length,
                  unsigned flags);

typedef void (*QD_HEXDUMP_LINE_FN)(const char* line, size_t length, void* user);
// Calls fn for every line (79-byte line buffer), and once more after the last line.
void QD_HexDumpLines(QD_HEXDUMP_LINE_FN fn, void* user, const void* data, size_t length,
                     unsigned flags);
// Prints the title (cut to 79 characters) as a line, then the dump, on the standard output.
void QD_HexDumpToStdout(const char* title, const void* data, size_t length, unsigned flags);

#ifdef __cplusplus
}
#endif
