// qd_hexdump: hex dump lines.
//
// Line layout (positions from 0):
//   [column] then 16 byte slots "xx" one blank apart, two blanks between the 8th and 9th,
//   48 characters in all; with the ASCII column two blanks and 16 characters (a blank
//   between the 8th and 9th). The column is "0x" + 8 address digits + ": " (12 characters)
//   or "0x" + 2k offset digits + ": " (2k + 4 characters).
#include "qd_hexdump.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr size_t kBytesPerLine = 16;
constexpr size_t kHexWidth = 48;   // 16 slots of two digits, 15 single gaps, one extra gap
constexpr size_t kAsciiWidth = 17;  // 16 characters and the extra gap
constexpr size_t kAsciiGap = 2;

// Position of slot j inside the hex part and the ASCII part.
constexpr size_t HexSlot(size_t j) { return 3 * j + (j >= 8 ? 1 : 0); }
constexpr size_t AsciiSlot(size_t j) { return j + (j >= 8 ? 1 : 0); }

// Bytes needed to hold value (at least 1).
size_t BytesFor(uint64_t value) {
  size_t k = 1;
  while (k < 8 && (value >> (8 * k)) != 0) ++k;
  return k;
}

void PutHex(char* out, uint64_t value, size_t digits) {
  for (size_t i = 0; i < digits; ++i) out[digits - 1 - i] = kHex[(value >> (4 * i)) & 0xF];
}

size_t EffectiveLength(const void* data, size_t length, unsigned flags) {
  if (length == 0 && (flags & QD_HEXDUMP_TEXT) && data != nullptr)
    return strlen(static_cast<const char*>(data)) + 1;  // the text with its NUL
  return length;
}

}  // namespace

extern "C" {

size_t QD_HexDump(char* line, size_t lineSize, size_t* offset, const void* data, size_t length,
                  unsigned flags) {
  if (line == nullptr || offset == nullptr || lineSize == 0) return 0;
  length = EffectiveLength(data, length, flags);
  if (data == nullptr) length = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t start = *offset < length ? *offset : length;
  const uintptr_t address = reinterpret_cast<uintptr_t>(bytes) + start;

  const bool withAddress = (flags & QD_HEXDUMP_ADDRESS) != 0;
  const bool withOffset = !withAddress && (flags & QD_HEXDUMP_OFFSET) != 0;
  const bool withAscii = (flags & QD_HEXDUMP_ASCII) != 0;
  const size_t offsetDigits = withOffset ? 2 * BytesFor(static_cast<uint64_t>(length) + 1) : 0;
  const size_t columnWidth = withAddress ? 12 : (withOffset ? offsetDigits + 4 : 0);

  // Which slots this line fills: a shifted first line starts at the address's low bits.
  const size_t skip = (flags & QD_HEXDUMP_ALIGN) ? (address & (kBytesPerLine - 1)) : 0;
  size_t count = length - start;
  if (count > kBytesPerLine - skip) count = kBytesPerLine - skip;

  const size_t needed = columnWidth + kHexWidth + (withAscii ? kAsciiGap + kAsciiWidth : 0);
  if (lineSize < needed) {
    // Too small for any line: the line says so. The offset still moves on so that a caller
    // looping until the end is reached terminates.
    memset(line, '*', lineSize - 1);
    *offset = start + count;
    return lineSize - 1;
  }

  size_t pos = 0;
  if (columnWidth > 0) {
    line[pos++] = '0';
    line[pos++] = 'x';
    if (withAddress) {
      PutHex(line + pos, static_cast<uint64_t>(address) & 0xFFFFFFFFu, 8);
      pos += 8;
    } else {
      PutHex(line + pos, static_cast<uint64_t>(start), offsetDigits);
      pos += offsetDigits;
    }
    const bool shifted = skip > 0 && count > 0;
    line[pos++] = shifted ? ' ' : ':';
    line[pos++] = ' ';
  }
  if (count == 0) {  // end of the data: only the column
    *offset = start;
    return pos;
  }

  const size_t hexStart = pos;
  const size_t asciiStart = hexStart + kHexWidth + kAsciiGap;
  const size_t lastSlot = skip + count - 1;
  const size_t end =
      withAscii ? asciiStart + AsciiSlot(lastSlot) + 1 : hexStart + HexSlot(lastSlot) + 2;
  memset(line + hexStart, ' ', end - hexStart);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[start + i];
    const size_t slot = skip + i;
    line[hexStart + HexSlot(slot)] = kHex[b >> 4];
    line[hexStart + HexSlot(slot) + 1] = kHex[b & 0xF];
    if (withAscii) line[asciiStart + AsciiSlot(slot)] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
  }
  *offset = start + count;
  return end;
}

void QD_HexDumpLines(QD_HEXDUMP_LINE_FN fn, void* user, const void* data, size_t length,
                     unsigned flags) {
  if (fn == nullptr) return;
  length = EffectiveLength(data, length, flags);
  if (data == nullptr) length = 0;
  char line[QD_HEXDUMP_LINE_SIZE + 1];  // one more for a terminator the callee may rely on
  size_t offset = 0;
  while (offset < length) {
    const size_t n = QD_HexDump(line, QD_HEXDUMP_LINE_SIZE, &offset, data, length, flags);
    line[n] = '\0';
    fn(line, n, user);
  }
  // The closing line: the end address or offset only (or nothing).
  const size_t n = QD_HexDump(line, QD_HEXDUMP_LINE_SIZE, &offset, data, length, flags);
  line[n] = '\0';
  fn(line, n, user);
}

static void WriteLineToStdout(const char* line, size_t length, void* /*user*/) {
  fwrite(line, 1, length, stdout);
  fputc('\n', stdout);
}

void QD_HexDumpToStdout(const char* title, const void* data, size_t length, unsigned flags) {
  if (title != nullptr) {
    WriteLineToStdout(title, strnlen(title, QD_HEXDUMP_LINE_SIZE), nullptr);
  }
  QD_HexDumpLines(WriteLineToStdout, nullptr, data, length, flags);
  fflush(stdout);
}

}  // extern "C"
