// DLE framing for a serial-style link: bytes that the link treats specially are sent as DLE and
// two hexadecimal digits; a frame is DLE STX, data, DLE ETX, a hexadecimal LRC and CR.

#include "tcp_dle.h"

namespace {

// Turns binary data into frames whose data part never holds a raw CR or DLE, so those bytes can
// mark the frame's structure. TCP_DleFrame lets TCP_DleEscape write straight into the output, then
// runs TCP_LrcHex over what was written. Unescaping and hexadecimal parsing share one digit
// decoder; no state is kept between calls.
constexpr char kHex[] = "0123456789ABCDEF";

bool must_escape(unsigned char c) { return c == 0x0D || c == 0x10 || c == 0x8D; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" {

int TCP_DleEscape(const unsigned char *in, int length, unsigned char *out, int outSize) {
  if (length < 0 || outSize < 0 || (in == nullptr && length > 0) || (out == nullptr && outSize > 0))
    return -1;
  int n = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if (must_escape(c)) {
      // Room for the whole triple is checked first, so an escape is never written in part; 0x8D
      // becomes 0x10, '8', 'D'.
      if (outSize - n < 3) return -1;
      out[n++] = TCP_DLE;
      out[n++] = static_cast<unsigned char>(kHex[c >> 4]);
      out[n++] = static_cast<unsigned char>(kHex[c & 0x0F]);
    } else {
      if (outSize - n < 1) return -1;
      out[n++] = c;
    }
  }
  return n;
}

int TCP_DleUnescape(const unsigned char *in, int length, unsigned char *out, int outSize) {
  if (length < 0 || outSize < 0 || (in == nullptr && length > 0) || (out == nullptr && outSize > 0))
    return -1;
  int n = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if (c == TCP_DLE) {
      // The DLE and both digits must still be in the input; this keeps the two reads below within
      // it.
      if (length - i < 3) return -1;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return -1;
      c = static_cast<unsigned char>(hi << 4 | lo);
      i += 2;
    }
    if (n >= outSize) return -1;
    out[n++] = c;
  }
  return n;
}

void TCP_LrcHex(const unsigned char *data, int length, char out[2]) {
  if (out == nullptr) return;
  unsigned char lrc = 0;
  // Null data or a length of zero or less leaves the LRC at 0, giving "00".
  for (int i = 0; data != nullptr && i < length; ++i) lrc ^= data[i];
  out[0] = kHex[lrc >> 4];
  out[1] = kHex[lrc & 0x0F];
}

int TCP_DleFrame(const unsigned char *data, int length, unsigned char *out, int outSize) {
  if (out == nullptr || outSize < 7) return -1;
  out[0] = TCP_DLE;
  out[1] = TCP_STX;
  // Seven bytes are held back: two to open, two to close, two LRC digits and the CR. One data byte
  // 0x10 takes three, making a frame of 10.
  int n = TCP_DleEscape(data, length, out + 2, outSize - 7);
  if (n < 0) return -1;
  n += 2;
  out[n++] = TCP_DLE;
  out[n++] = TCP_ETX;
  char lrc[2];
  TCP_LrcHex(out + 2, n - 2, lrc);  // from the first data byte through the ETX
  out[n++] = static_cast<unsigned char>(lrc[0]);
  out[n++] = static_cast<unsigned char>(lrc[1]);
  out[n++] = TCP_CR;
  return n;
}

int TCP_HexToInt(const char *text, int digits) {
  // Seven digits fill 28 bits, so the result stays non-negative and -1 can only mean failure.
  if (text == nullptr || digits < 1 || digits > 7) return -1;
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hex_value(static_cast<unsigned char>(text[i]));
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

void TCP_IntToHex(unsigned int value, int digits, char *out) {
  if (out == nullptr) return;
  // Filled from the right, so short values get leading zeros: 0x1A in four digits gives "001A".
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHex[value & 0x0F];
    value >>= 4;
  }
}

}  // extern "C"
