// qd_string: bounded copies, formatters, number codecs, matching, hex and EBCDIC codecs.
#include "qd_string.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <array>
#include <limits>
#include <type_traits>

#include "qd_mem.h"
#include "qd_process.h"

namespace {

// ---- Shared tables -----------------------------------------------------------------------

// Digit value of every byte: '0'..'9' 0..9, letters 10..35, anything else 36 (no digit in
// any base).
constexpr std::array<unsigned char, 256> kDigitValue = [] {
  // The filler 36 is one above the highest digit of the largest base, so the single test "digit <
  // base" rejects every non-digit for each base from 2 to 36. Upper and lower case share values,
  // so 'f' and 'F' are both 15.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = 36;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c - 'A' + 10);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 10);
  return t;
}();

// Number formatting uses the lower-case digits; the hex encoders use the upper-case ones unless
// QD_HEX_LOWER is given.
constexpr char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Case folding is ASCII only; bytes from 128 stay as they are (the C locale does the same).
constexpr unsigned char FoldUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
constexpr unsigned char FoldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// ASCII to EBCDIC: code page 500 for letters, digits, blank and punctuation, except '!' and
// '|' (which become the EBCDIC blank) and '\' (0x6A). Control bytes 0x00..0x1F are kept;
// 0x7F and every byte from 0x80 become the blank 0x40.
constexpr std::array<unsigned char, 256> kAsciiToEbcdic = [] {
  std::array<unsigned char, 256> t{};
  // The fill comes first and the assignments below overwrite it, so a byte without an assignment
  // of its own keeps the control value or the blank.
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 ? static_cast<unsigned char>(c) : 0x40;
  // 0x20 .. 0x3F
  constexpr unsigned char punct1[32] = {
      0x40, 0x40, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D,   // ' ' ! " # $ % & '
      0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,   // ( ) * + , - . /
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,   // 0 .. 7
      0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F};  // 8 9 : ; < = > ?
  for (int i = 0; i < 32; ++i) t[0x20 + i] = punct1[i];
  t['@'] = 0x7C;
  // EBCDIC letters are not contiguous: 'I' is 0xC9 but 'J' is 0xD1, and 'R' is 0xD9 but 'S' is
  // 0xE2. Each case therefore needs three runs.
  for (int c = 'A'; c <= 'I'; ++c) t[c] = static_cast<unsigned char>(0xC1 + (c - 'A'));
  for (int c = 'J'; c <= 'R'; ++c) t[c] = static_cast<unsigned char>(0xD1 + (c - 'J'));
  for (int c = 'S'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(0xE2 + (c - 'S'));
  t['['] = 0x4A;
  t['\\'] = 0x6A;
  t[']'] = 0x5A;
  t['^'] = 0x5F;
  t['_'] = 0x6D;
  t['`'] = 0x79;
  for (int c = 'a'; c <= 'i'; ++c) t[c] = static_cast<unsigned char>(0x81 + (c - 'a'));
  for (int c = 'j'; c <= 'r'; ++c) t[c] = static_cast<unsigned char>(0x91 + (c - 'j'));
  for (int c = 's'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(0xA2 + (c - 's'));
  t['{'] = 0xC0;
  t['|'] = 0x40;
  t['}'] = 0xD0;
  t['~'] = 0xA1;
  return t;
}();

// EBCDIC to ASCII: the inverse of the pairs above; control bytes kept; the rest a blank.
constexpr std::array<unsigned char, 256> kEbcdicToAscii = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 ? static_cast<unsigned char>(c) : ' ';
  for (int a = 0x20; a < 0x7F; ++a) {
    const unsigned char e = kAsciiToEbcdic[a];
    // Blank, '!' and '|' all encode to 0x40, so that code is left out of the inversion and decodes
    // to a blank. The other codes are distinct, which makes the order of this loop irrelevant.
    if (e != 0x40) t[e] = static_cast<unsigned char>(a);
  }
  t[0x40] = ' ';
  return t;
}();

// A length above QD_STR_MAXLEN asks for the length to be measured. The text must then be non-null
// and terminated, so callers test for null first.
size_t EffectiveLength(const char* text, size_t length) {
  return length > QD_STR_MAXLEN ? strlen(text) : length;
}

// The result exceeds size, as in 300 giving 401, so a caller can recognise a text that did not fit
// by a result not below its buffer size.
size_t SuggestedSize(size_t size) { return size + size / 3 + 1; }

// The allocator counts in 32 bits: a larger request fails instead of being cut short.
char* AllocText(size_t size) {
  // Without this test the cast would wrap: a request of 2^32 + 1 bytes would allocate a single
  // byte. Callers must handle null and release the block with QD_MemFree.
  if (size > UINT32_MAX) return nullptr;
  return static_cast<char*>(QD_MemMalloc(static_cast<uint32_t>(size)));
}

// ---- Number parsing ----------------------------------------------------------------------

template <typename T>
QD_STATUS ParseNumber(T* out, const char* text, size_t length, int base) {
  // A null out is allowed and turns the call into a mere check of the text. Otherwise out is
  // written on every path: 0 for unusable arguments or a bad start, and the value so far when a
  // later character stops the parse. "12x" in base 10 stores 12 and answers QD_EILSEQ.
  T dummy;
  if (out == nullptr) out = &dummy;
  if (text == nullptr || base < 2 || base > 36) {
    *out = 0;
    return QD_EINVAL;
  }
  length = EffectiveLength(text, length);
  if (length == 0) {
    *out = 0;
    return QD_EINVAL;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const T b = static_cast<T>(base);
  bool negative = false;
  T value = 0;
  size_t i = 0;
  const unsigned first = kDigitValue[p[0]];
  if (first < static_cast<unsigned>(base)) {
    value = static_cast<T>(first);
    i = 1;
  } else if (length >= 2 && (p[0] == '+' || (std::is_signed_v<T> && p[0] == '-'))) {
    // A sign counts only when another character follows, so "-" alone is QD_EINVAL. "+x" passes
    // here and fails in the loop with QD_EILSEQ and value 0.
    negative = p[0] == '-';
    i = 1;
  } else {
    *out = 0;
    return QD_EINVAL;
  }
  constexpr T kMax = std::numeric_limits<T>::max();
  constexpr T kMin = std::numeric_limits<T>::min();
  // Below these cut-offs no step of any digit can overflow, so most digits skip the exact
  // check.
  const T safePos = static_cast<T>((kMax - static_cast<T>(base - 1)) / b);
  // For int32_t in base 10 the two cut-offs are 214748363 and -214748363. For unsigned types this
  // one is 0 and stays unused, because negative cannot become true.
  const T safeNeg = static_cast<T>((kMin + static_cast<T>(base - 1)) / b);
  for (; i < length; ++i) {
    const unsigned d = kDigitValue[p[i]];
    if (d >= static_cast<unsigned>(base)) {
      *out = value;
      return QD_EILSEQ;
    }
    const T digit = static_cast<T>(d);
    if (!negative) {
      // With int32_t and value 214748364, the digit 7 passes since (2147483647 - 7) / 10 is
      // 214748364. The digit 8 lowers the quotient to 214748363, and the call stops with
      // QD_ERANGE, keeping 214748364.
      if (value > safePos && value > static_cast<T>((kMax - digit) / b)) {
        *out = value;
        return QD_ERANGE;
      }
      value = static_cast<T>(value * b + digit);
    } else {
      // Truncating division rounds (min + d) / base towards zero, which is the ceiling
      // for this negative quotient: exactly the smallest value that does not overflow.
      if (value < safeNeg && value < static_cast<T>((kMin + digit) / b)) {
        *out = value;
        return QD_ERANGE;
      }
      // Negative numbers are built downwards from 0 instead of being negated at the end, because
      // the magnitude of the smallest value does not fit in T.
      value = static_cast<T>(value * b - digit);
    }
  }
  *out = value;
  return 0;
}

// Digits come out lowest first and are reversed afterwards: 254 in base 16 is written as "ef" and
// turned into "fe". The base and the buffer are checked before anything is written.
template <typename U>
QD_STATUS FormatUnsigned(char* buffer, size_t size, U value, int base) {
  if (base < 2 || base > 36 || buffer == nullptr) return QD_EINVAL;
  if (size == 0) return QD_ERANGE;
  size_t n = 0;
  // The body runs at least once so that 0 yields "0" instead of an empty text.
  do {
    // One byte is kept for the terminator. With size 3 the value 123 fails at its third digit.
    if (n == size - 1) {
      buffer[0] = '\0';  // no usable text
      return QD_ERANGE;
    }
    buffer[n++] = kLowerDigits[value % static_cast<U>(base)];
    value = static_cast<U>(value / static_cast<U>(base));
  } while (value != 0);
  buffer[n] = '\0';
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
    const char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
  return 0;
}

// Writes a minus sign and the magnitude, so -255 in base 16 is "-ff" and not a two's complement
// pattern. Values from 0 up go straight to FormatUnsigned and take their error codes from there.
template <typename S>
QD_STATUS FormatSigned(char* buffer, size_t size, S value, int base) {
  using U = std::make_unsigned_t<S>;
  if (value >= 0) return FormatUnsigned<U>(buffer, size, static_cast<U>(value), base);
  if (base < 2 || base > 36 || buffer == nullptr) return QD_EINVAL;
  // A negative number needs a place for the sign as well as the terminator. This test also keeps
  // size - 1 below from reaching 0.
  if (size < 2) return QD_EINVAL;
  buffer[0] = '-';
  // 0 - (unsigned)value is the magnitude, also for the most negative value.
  const QD_STATUS st =
      FormatUnsigned<U>(buffer + 1, size - 1, static_cast<U>(U{0} - static_cast<U>(value)), base);
  // Otherwise a lone '-' would remain: -12 with size 3 leaves only two bytes for "12" and its
  // terminator, which fails.
  if (st != 0) buffer[0] = '\0';
  return st;
}

// Zero bytes are compared like any others and do not end the comparison. Folding to lower case
// fixes the order: '_' sorts before every letter, whichever case the letter has.
int CompareFolded(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int ca = FoldLower(a[i]);
    const int cb = FoldLower(b[i]);
    if (ca != cb) return ca - cb;
  }
  return 0;
}

int CompareBuffers(const void* a, size_t la, const void* b, size_t lb, bool fold) {
  const size_t n = la < lb ? la : lb;
  int r = 0;
  // With no common bytes the pointers are never used, so an empty buffer may be passed as null.
  if (n > 0) {
    r = fold ? CompareFolded(static_cast<const unsigned char*>(a),
                             static_cast<const unsigned char*>(b), n)
             : memcmp(a, b, n);
  }
  // The lengths decide only when the common part is equal: "ab" sorts before "abc", but "b" sorts
  // after "abc".
  if (r != 0) return r;
  if (la < lb) return -1;
  return la == lb ? 0 : 1;
}

// strchr also finds the terminator of the set, so a zero byte has to be excluded explicitly or it
// would belong to every set.
bool InSet(const char* set, char c) { return c != '\0' && strchr(set, c) != nullptr; }

// Hex digit of one text byte, or -1. With loose set, a byte that is no hex digit but whose
// low four bits are 10..15 stands for that digit (':' .. '?' for A .. F).
int HexValue(unsigned char c, bool loose) {
  const unsigned v = kDigitValue[c];
  // Genuine hex digits are settled first: the low four bits of 'a' (0x61) are 1, not 10. In loose
  // mode 'J' (0x4A) then stands for 10, while 'G' (0x47) is still refused.
  if (v < 16) return static_cast<int>(v);
  if (loose && (c & 0x0F) >= 10) return c & 0x0F;
  return -1;
}

// ---- Process-wide fallback of the two-step formatter --------------------------------------

QD_MUTEX g_targetLock;  // zero-filled: a valid lazy mutex, set up on first use
// Buffer and size belong to the thread holding g_targetLock, from QD_SnprintfSetTarget until its
// QD_SnprintfToTarget.
char* g_targetBuffer = nullptr;
size_t g_targetSize = 0;
// Kept per thread, because a shared flag would let another thread use the target and unlock a
// mutex that it does not hold.
thread_local bool t_holdsTargetLock = false;

}  // namespace

extern "C" {

// ---- Copies and duplicates -------------------------------------------------------------

QD_STATUS QD_StrCopy(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return QD_EINVAL;
  // The buffer is made a valid empty string even though the call fails.
  if (text == nullptr) {
    buffer[0] = '\0';
    return QD_EINVAL;
  }
  // The scan is bounded by size, so a long or unterminated text is never read beyond the bytes
  // that could matter. "hello" into size 4 stores "hel" and answers QD_ERANGE.
  const size_t len = strnlen(text, size);
  if (len < size) {
    memcpy(buffer, text, len + 1);
    return 0;
  }
  memcpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
  return QD_ERANGE;
}

// Copies exactly n bytes, even past a zero byte in text, and then adds a terminator, so buffer
// must have room for n + 1. Neither pointer may be null.
char* QD_StrCopyN(char* buffer, const char* text, size_t n) {
  if (n == QD_STR_NUL) n = strlen(text);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

// The caller owns the copy and releases it with QD_MemFree. Null means either a null text or a
// failed allocation.
char* QD_StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t len = strlen(text);
  auto* copy = AllocText(len + 1);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, len + 1);
  return copy;
}

size_t QD_StrNLen(const char* text, size_t maximum) {
  return text == nullptr ? 0 : strnlen(text, maximum);
}

char* QD_StrReverse(char* text) {
  if (text == nullptr) return text;
  size_t n = strlen(text);
  // The test n > 1 comes first because n - 1 would wrap for an empty text. The middle character of
  // an odd length stays in place.
  for (size_t i = 0; n > 1 && i < n - 1 - i; ++i) {
    const char c = text[i];
    text[i] = text[n - 1 - i];
    text[n - 1 - i] = c;
  }
  return text;
}

// Adds each affix only where it is missing: "file.txt" with prefix "/" and suffix ".txt" becomes
// "/file.txt". Both tests look at the original text, and a null argument counts as empty. The
// caller owns the result.
char* QD_StrAffixAlloc(const char* text, const char* prefix, const char* suffix) {
  if (text == nullptr) text = "";
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  const size_t lt = strlen(text), lp = strlen(prefix), ls = strlen(suffix);
  const size_t addPrefix = QD_StrStartsWith(text, prefix) ? 0 : lp;
  const size_t addSuffix = QD_StrEndsWith(text, suffix) ? 0 : ls;
  auto* out = AllocText(addPrefix + lt + addSuffix + 1);
  if (out == nullptr) return nullptr;
  memcpy(out, prefix, addPrefix);
  memcpy(out + addPrefix, text, lt);
  memcpy(out + addPrefix + lt, suffix, addSuffix);
  out[addPrefix + lt + addSuffix] = '\0';
  return out;
}

char* QD_StrUnaffixAlloc(const char* text, const char* prefix, const char* suffix) {
  if (text == nullptr) text = "";
  // The prefix is skipped before the suffix is tested, so the two can never claim the same
  // characters: "aba" without "ab" and "ba" leaves "a". At most one occurrence of each is removed.
  if (prefix != nullptr && QD_StrStartsWith(text, prefix)) text += strlen(prefix);
  size_t len = strlen(text);
  if (suffix != nullptr && QD_StrEndsWith(text, suffix)) len -= strlen(suffix);
  auto* out = AllocText(len + 1);
  if (out == nullptr) return nullptr;
  memcpy(out, text, len);
  out[len] = '\0';
  return out;
}

// ---- Formatting ------------------------------------------------------------------------

size_t QD_VSnprintf(char* buffer, size_t size, const char* format, va_list args) {
  // With no place to write, the answer is a fixed 1 and the arguments are not formatted.
  if (size == 0 || buffer == nullptr) return 1;
  const int n = vsnprintf(buffer, size, format, args);
  if (n < 0) {
    // The C library could not format at all: an empty text, reported as not fitting.
    buffer[0] = '\0';
    return SuggestedSize(size);
  }
  // A length equal to size fails too, because the terminator needs a byte. The cut text stays in
  // the buffer, and the result is a next size to try, not the length needed: 50 characters into
  // size 10 answer 14, so a retry may have to loop.
  if (static_cast<size_t>(n) >= size) {
    buffer[size - 1] = '\0';
    return SuggestedSize(size);
  }
  return static_cast<size_t>(n);
}

size_t QD_Snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t r = QD_VSnprintf(buffer, size, format, args);
  va_end(args);
  return r;
}

size_t QD_VSnprintfAt(size_t offset, char* buffer, size_t total, const char* format,
                      va_list args) {
  // An offset that is already QD_STR_OVERFLOW is handed back, so a chain of calls can feed each
  // result into the next and test only the last one.
  if (offset >= QD_STR_OVERFLOW || offset >= total || buffer == nullptr) return QD_STR_OVERFLOW;
  const size_t room = total - offset;
  const size_t n = QD_VSnprintf(buffer + offset, room, format, args);
  // The terminator counts here: "abc" at offset 5 of a total of 8 has room 3 and does not fit.
  if (n >= room) return QD_STR_OVERFLOW;
  return offset + n;
}

size_t QD_SnprintfAt(size_t offset, char* buffer, size_t total, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t r = QD_VSnprintfAt(offset, buffer, total, format, args);
  va_end(args);
  return r;
}

size_t QD_VFormatField(size_t offset, char* buffer, size_t total, const char* format,
                       va_list args) {
  // Unlike QD_VSnprintfAt, this writes no terminator into the buffer, so a text of exactly the
  // remaining room fits. Overflow passes along a chain of calls in the same way.
  if (offset >= QD_STR_OVERFLOW || offset >= total || buffer == nullptr) return QD_STR_OVERFLOW;
  const size_t room = total - offset;
  constexpr size_t kStackBuffer = 350;  // fixed fields up to this size never touch the heap
  char local[kStackBuffer];
  char* scratch = local;
  // The text is formatted aside because vsnprintf always appends a terminator, which would
  // overwrite the byte after a full field. A room of up to 348 uses the stack array; 349 already
  // needs the heap.
  const size_t scratchSize = room + 2;
  if (scratchSize > kStackBuffer) {
    scratch = AllocText(scratchSize);
    if (scratch == nullptr) return QD_STR_OVERFLOW;
  }
  size_t result;
  const int n = vsnprintf(scratch, scratchSize, format, args);
  if (n < 0) {
    result = QD_STR_OVERFLOW;
  } else if (static_cast<size_t>(n) > room) {
    // The field is filled with the start of the text even though the call reports overflow. A
    // formatting failure, in contrast, leaves it untouched.
    memcpy(buffer + offset, scratch, room);
    result = QD_STR_OVERFLOW;
  } else {
    memcpy(buffer + offset, scratch, static_cast<size_t>(n));
    result = offset + static_cast<size_t>(n);
  }
  if (scratch != local) QD_MemFree(scratch);
  return result;
}

size_t QD_FormatField(size_t offset, char* buffer, size_t total, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t r = QD_VFormatField(offset, buffer, total, format, args);
  va_end(args);
  return r;
}

char* QD_VAsprintf(const char* format, va_list args) {
  va_list copy;
  // The measuring pass consumes its argument list, so it works on a copy and leaves args intact
  // for the second pass.
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return nullptr;
  auto* out = AllocText(static_cast<size_t>(n) + 1);
  if (out == nullptr) return nullptr;
  const int m = vsnprintf(out, static_cast<size_t>(n) + 1, format, args);
  // The passes can disagree if an argument's text changes between them. Such a result is dropped
  // instead of being returned cut or with a stale length.
  if (m != n) {
    QD_MemFree(out);
    return nullptr;
  }
  return out;
}

char* QD_Asprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* r = QD_VAsprintf(format, args);
  va_end(args);
  return r;
}

void QD_SnprintfSetTarget(char* buffer, size_t size) {
  // The target is stored for the calling thread's next QD_SnprintfToTarget. When thread data
  // exists it lives there and no lock is needed.
  QD_THREAD_DATA* data = QD_ThreadDataGet(0);
  if (data != nullptr) {
    data->fmt_target = buffer;
    data->fmt_target_size = size;
    return;
  }
  // The lock stays held when this function returns. The same thread must call QD_SnprintfToTarget
  // to release it; until then, other threads on this path wait here.
  QD_MutexObjLock(&g_targetLock);
  t_holdsTargetLock = true;
  g_targetBuffer = buffer;
  g_targetSize = size;
}

size_t QD_SnprintfToTarget(const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t r;
  // The flag is tested before the thread data, since it records where the matching call stored the
  // target. If thread data appeared in between, asking for it first would miss the target and
  // leave the lock held.
  if (t_holdsTargetLock) {
    r = QD_VSnprintf(g_targetBuffer, g_targetSize, format, args);
    // The shared target is cleared while the lock is still held, so the next owner's values cannot
    // be wiped.
    g_targetBuffer = nullptr;
    g_targetSize = 0;
    t_holdsTargetLock = false;
    QD_MutexObjUnlock(&g_targetLock);
  } else {
    QD_THREAD_DATA* data = QD_ThreadDataGet(0);
    if (data != nullptr) {
      r = QD_VSnprintf(data->fmt_target, data->fmt_target_size, format, args);
      // A target serves one call. A second call without a new target finds a null buffer, writes
      // nothing and answers 1.
      data->fmt_target = nullptr;
      data->fmt_target_size = 0;
    } else {
      r = QD_VSnprintf(nullptr, 0, format, args);  // no target was set: nothing to write
    }
  }
  va_end(args);
  return r;
}

// ---- Numbers to text -------------------------------------------------------------------

QD_STATUS QD_UInt32ToStr(char* buffer, size_t size, uint32_t value, int base) {
  return FormatUnsigned<uint32_t>(buffer, size, value, base);
}
QD_STATUS QD_UInt64ToStr(char* buffer, size_t size, uint64_t value, int base) {
  return FormatUnsigned<uint64_t>(buffer, size, value, base);
}
QD_STATUS QD_Int32ToStr(char* buffer, size_t size, int32_t value, int base) {
  return FormatSigned<int32_t>(buffer, size, value, base);
}
QD_STATUS QD_Int64ToStr(char* buffer, size_t size, int64_t value, int base) {
  return FormatSigned<int64_t>(buffer, size, value, base);
}

// ---- Text to numbers -------------------------------------------------------------------

QD_STATUS QD_StrToInt32(int32_t* out, const char* text, size_t length, int base) {
  return ParseNumber<int32_t>(out, text, length, base);
}
QD_STATUS QD_StrToUInt32(uint32_t* out, const char* text, size_t length, int base) {
  // With an unsigned type a leading '-' is no valid start: "-5" stores 0 and answers QD_EINVAL,
  // while "+5" is accepted.
  return ParseNumber<uint32_t>(out, text, length, base);
}
QD_STATUS QD_StrToInt64(int64_t* out, const char* text, size_t length, int base) {
  return ParseNumber<int64_t>(out, text, length, base);
}
QD_STATUS QD_StrToUInt64(uint64_t* out, const char* text, size_t length, int base) {
  return ParseNumber<uint64_t>(out, text, length, base);
}

// The parsers accept no leading blanks themselves. Only spaces and tabs are skipped, so a text
// that starts with a line feed converts to 0.
static const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

int32_t QD_StrAtoi(const char* text) {
  int32_t v = 0;
  // The status is dropped and the value so far is kept: "42abc" gives 42. An overflow does not
  // saturate: "99999999999" stops after nine digits with 999999999.
  if (text != nullptr) QD_StrToInt32(&v, SkipBlanks(text), QD_STR_NUL, 10);
  return v;
}

int64_t QD_StrAtoll(const char* text) {
  int64_t v = 0;
  if (text != nullptr) QD_StrToInt64(&v, SkipBlanks(text), QD_STR_NUL, 10);
  return v;
}

int64_t QD_StrAtoi64(const char* text) { return QD_StrAtoll(text); }

int64_t QD_StrAtollN(const char* text, size_t n) {
  int64_t v = 0;
  // Takes an explicit length only, so the text needs no terminator, and a length above
  // QD_STR_MAXLEN gives 0. Leading blanks are not skipped here, unlike in QD_StrAtoll.
  if (text != nullptr && n <= QD_STR_MAXLEN) QD_StrToInt64(&v, text, n, 10);
  return v;
}

// ---- Comparison and matching -----------------------------------------------------------

int QD_StrICmp(const char* a, const char* b) { return strcasecmp(a, b); }

int QD_StrNICmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// Compares all n bytes, including any zero bytes, where QD_StrNICmp would stop at the end of a
// string.
int QD_MemICmp(const void* a, const void* b, size_t n) {
  return CompareFolded(static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b),
                       n);
}

int QD_BufCompare(const void* a, size_t lengthA, const void* b, size_t lengthB) {
  return CompareBuffers(a, lengthA, b, lengthB, false);
}

int QD_BufICompare(const void* a, size_t lengthA, const void* b, size_t lengthB) {
  return CompareBuffers(a, lengthA, b, lengthB, true);
}

int QD_StrMatch(const char* pattern, const char* text, int caseSensitive) {
  if (pattern == nullptr || text == nullptr) return 0;
  auto same = [caseSensitive](unsigned char p, unsigned char t) {
    return caseSensitive ? p == t : FoldUpper(p) == FoldUpper(t);
  };
  // Greedy walk that remembers the last '*': on a mismatch the star takes one more text
  // character. Same answers as trying every split, without the exponential cost.
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* starPattern = nullptr;
  const unsigned char* starText = nullptr;
  while (*t != '\0') {
    // The star is tested before the literal comparison, so '*' in a pattern is a wildcard even
    // when the text holds a '*' at that place.
    if (*p == '*') {
      starPattern = ++p;
      starText = t;
    } else if (*p != '\0' && (*p == '?' || same(*p, *t))) {
      ++p;
      ++t;
    } else if (starPattern != nullptr) {
      // Example: "a*bc" against "abbc" first tries "bc" at the first 'b' and fails on the second.
      // The star then takes one 'b', and "bc" matches the rest.
      p = starPattern;
      t = ++starText;
    } else {
      return 0;
    }
  }
  while (*p == '*') ++p;
  // Trailing stars may match nothing, but any other remainder still needs a character: "a?" does
  // not match "a".
  return *p == '\0' ? 1 : 0;
}

int QD_StrStartsWith(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  // The comparison stops at the end of a shorter text, so no length check is needed. An empty
  // prefix matches every text, which is why QD_StrAffixAlloc adds nothing for one.
  return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int QD_StrEndsWith(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  const size_t lt = strlen(text), ls = strlen(suffix);
  // Must come before the subtraction below, which would otherwise point in front of the text.
  if (ls > lt) return 0;
  return memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

// ---- Digits ----------------------------------------------------------------------------

int QD_StrAllDigits(const void* bytes, size_t length) {
  // An empty range counts as all digits, even with a null pointer, so this test has to precede the
  // null test.
  if (length == 0) return 1;
  if (bytes == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length; ++i)
    if (p[i] < '0' || p[i] > '9') return 0;
  return 1;
}

int QD_StrAllDigitsText(const char* text) {
  if (text == nullptr) return 0;
  return QD_StrAllDigits(text, strlen(text));
}

// ---- Case and code conversion ----------------------------------------------------------

char* QD_StrToUpper(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(FoldUpper(static_cast<unsigned char>(*p)));
  return text;
}

char* QD_StrToLower(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(FoldLower(static_cast<unsigned char>(*p)));
  return text;
}

QD_STATUS QD_StrCaseCopy(char* out, size_t outSize, const char* text, size_t length,
                         unsigned flags) {
  // Bits 1 and 2 of flags select the conversion: 1 is upper case, 2 is lower case. Neither or both
  // set is refused.
  const unsigned conversion = (flags >> 1) & 3u;
  if (conversion != 1 && conversion != 2) return QD_EINVAL;
  if (out == nullptr || (text == nullptr && length > 0)) return QD_EINVAL;
  const bool terminate = (flags & QD_CASE_TERMINATE) != 0;
  // The limit is tested first so that length + 1 cannot wrap. Nothing has been written when this
  // fails, and without the terminate flag a buffer of exactly length bytes is enough.
  if (length > QD_STR_MAXLEN || outSize < length + (terminate ? 1 : 0)) return QD_ERANGE;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(conversion == 1 ? FoldUpper(c) : FoldLower(c));
  }
  if (terminate) out[length] = '\0';
  return 0;
}

// Converts in place and loses information: every byte that maps to the blank 0x40 comes back from
// QD_MemEbcdicToAscii as a space.
void QD_MemAsciiToEbcdic(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = kAsciiToEbcdic[p[i]];
}

void QD_MemEbcdicToAscii(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = kEbcdicToAscii[p[i]];
}

// ---- Trimming and tokens ---------------------------------------------------------------

char* QD_StrTrim(char* text, const char* leadingSet, const char* trailingSet) {
  if (text == nullptr) return text;
  // A null trailing set means that the leading set serves both ends, while a null leading set
  // leaves the front alone.
  if (trailingSet == nullptr) trailingSet = leadingSet;
  // The end is trimmed first and len shrinks with it. A text made up only of trimmed characters is
  // then empty, and the loop at the front stops at once.
  size_t len = strlen(text);
  if (trailingSet != nullptr) {
    while (len > 0 && InSet(trailingSet, text[len - 1])) --len;
    text[len] = '\0';
  }
  if (leadingSet != nullptr) {
    size_t start = 0;
    while (start < len && InSet(leadingSet, text[start])) ++start;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (start > 0) memmove(text, text + start, len - start + 1);
  }
  return text;
}

char* QD_StrTokR(char* text, const char* delimiters, char** cursor) {
  if (cursor == nullptr || delimiters == nullptr) return nullptr;
  // A non-null text starts a new scan, and null continues from the cursor. All progress lives in
  // the caller's cursor, so several scans can run side by side. The text itself is changed.
  if (text == nullptr) {
    text = *cursor;
    if (text == nullptr) return nullptr;
  }
  // Runs of delimiters are skipped as one, so no token is ever empty: ",,a,b" yields "a" and "b".
  // A null cursor marks the end and makes further calls return null.
  text += strspn(text, delimiters);
  if (*text == '\0') {
    *cursor = nullptr;
    return nullptr;
  }
  char* end = text + strcspn(text, delimiters);
  if (*end != '\0') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return text;
}

// strtok keeps its position inside the C library instead of in a cursor, so scans of two texts
// cannot be interleaved.
char* QD_StrTok(char* text, const char* delimiters) { return strtok(text, delimiters); }

// ---- Hex -------------------------------------------------------------------------------

QD_STATUS QD_HexEncodeNibbles(char* out, size_t outSize, const void* data, size_t nibbleCount,
                              unsigned flags) {
  if ((flags & QD_HEX_UPPER) && (flags & QD_HEX_LOWER)) return QD_EINVAL;
  if ((flags & QD_HEX_ALIGN_LEFT) && (flags & QD_HEX_ALIGN_RIGHT)) return QD_EINVAL;
  if (nibbleCount > QD_STR_MAXLEN) {
    if (data == nullptr) return QD_EINVAL;
    // A count above the limit means that data is a terminated string, and each of its bytes
    // supplies two nibbles.
    nibbleCount = 2 * strlen(static_cast<const char*>(data));
  }
  const bool terminate = (flags & QD_HEX_TERMINATE) != 0;
  if (outSize < nibbleCount + (terminate ? 1 : 0)) return QD_ERANGE;
  if (out == nullptr || (data == nullptr && nibbleCount > 0)) return QD_EINVAL;
  const char* digits = (flags & QD_HEX_LOWER) ? kLowerDigits : kUpperDigits;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Nibble k of the data: even k the high half of byte k/2, odd k the low half. An odd
  // count aligned left skips the first high nibble.
  const size_t first = ((nibbleCount & 1) && (flags & QD_HEX_ALIGN_LEFT)) ? 1 : 0;
  for (size_t i = 0; i < nibbleCount; ++i) {
    // For the bytes 0x12 0x34 and a count of 3, aligning left starts at nibble 1 and gives "234";
    // otherwise the result is "123".
    const size_t k = first + i;
    const unsigned b = bytes[k / 2];
    out[i] = digits[(k & 1) ? (b & 0x0F) : (b >> 4)];
  }
  if (terminate) out[nibbleCount] = '\0';
  return 0;
}

QD_STATUS QD_HexEncode(char* out, size_t outSize, const void* data, size_t byteCount,
                       unsigned flags) {
  if (byteCount > QD_STR_MAXLEN) {
    if (data == nullptr) return QD_EINVAL;
    byteCount = strlen(static_cast<const char*>(data));
  }
  // Keeps the doubled count within QD_STR_MAXLEN. A larger one would not only risk wrapping:
  // QD_HexEncodeNibbles would take it as a request to measure data as a string.
  if (byteCount > QD_STR_MAXLEN / 2) return QD_ERANGE;
  return QD_HexEncodeNibbles(out, outSize, data, byteCount * 2, flags);
}

// The output size alone decides how much is read: outSize 5 reads 2 bytes and writes 4 digits,
// leaving the fifth byte as it was. No terminator is added.
void QD_HexEncodeUpper(char* out, size_t outSize, const void* data) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < outSize / 2; ++i) {
    out[2 * i] = kUpperDigits[bytes[i] >> 4];
    out[2 * i + 1] = kUpperDigits[bytes[i] & 0x0F];
  }
}

QD_STATUS QD_HexDecodePad(void* out, size_t outSize, const char* text, size_t digitCount,
                          unsigned flags, unsigned pad) {
  if (pad > 15) return QD_EINVAL;
  if ((flags & QD_HEX_ALIGN_LEFT) && (flags & QD_HEX_ALIGN_RIGHT)) return QD_EINVAL;
  if (text == nullptr) return QD_EINVAL;
  digitCount = EffectiveLength(text, digitCount);
  // An odd count is rounded up, since the last single digit shares its byte with the pad: 3 digits
  // need 2 bytes.
  const size_t byteCount = digitCount / 2 + (digitCount & 1);
  if (outSize < byteCount) return QD_ERANGE;
  if (out == nullptr && byteCount > 0) return QD_EINVAL;
  const bool loose = (flags & QD_HEX_LOOSE) != 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Check every digit first so that a bad text leaves the output untouched.
  for (size_t i = 0; i < digitCount; ++i) {
    if (HexValue(p[i], loose) < 0) return QD_EINVAL;
  }
  auto* o = static_cast<unsigned char*>(out);
  // For "ABC" with pad 0, the left flag puts the pad in front and gives 0x0A 0xBC. Without it the
  // pad follows the digits and gives 0xAB 0xC0.
  const bool padFirst = (digitCount & 1) && (flags & QD_HEX_ALIGN_LEFT);
  // Nibble sequence: [pad] digits [pad], two per byte, high nibble first.
  size_t nibble = 0;
  // Storing the high nibble replaces the whole byte, so the output need not be cleared before the
  // low nibble is merged in.
  auto put = [&](unsigned v) {
    if ((nibble & 1) == 0)
      o[nibble / 2] = static_cast<unsigned char>(v << 4);
    else
      o[nibble / 2] = static_cast<unsigned char>(o[nibble / 2] | v);
    ++nibble;
  };
  if (padFirst) put(pad);
  for (size_t i = 0; i < digitCount; ++i) put(static_cast<unsigned>(HexValue(p[i], loose)));
  // Reached with an odd nibble only when the pad did not go in front, so at most one pad is
  // written.
  if (nibble & 1) put(pad);
  return 0;
}

QD_STATUS QD_HexDecode(void* out, size_t outSize, const char* text, size_t digitCount,
                       unsigned flags) {
  // The default differs from QD_HexDecodePad without flags: here an odd text is padded in front,
  // so "ABC" reads as the number 0x0ABC.
  if ((flags & (QD_HEX_ALIGN_LEFT | QD_HEX_ALIGN_RIGHT)) == 0) flags |= QD_HEX_ALIGN_LEFT;
  return QD_HexDecodePad(out, outSize, text, digitCount, flags, 0);
}

QD_STATUS QD_HexDecodeN(void* out, const char* text, size_t n) {
  if (text == nullptr) return QD_EINVAL;
  n = EffectiveLength(text, n);
  // The output size is derived from the digits, not from the caller's buffer, so out must hold n /
  // 2 bytes rounded up.
  return QD_HexDecode(out, n / 2 + (n & 1), text, n, 0);
}

// ---- Scrambler -------------------------------------------------------------------------

QD_STATUS QD_MemXorScramble(void* out, size_t outSize, const void* data, size_t length) {
  if (length > QD_STR_NUL) return QD_EINVAL;
  // A null output has no room, so any data then answers QD_ENOBUFS without a byte being written.
  if (out == nullptr) outSize = 0;
  if (data == nullptr) {
    length = 0;
  } else if (length == QD_STR_NUL) {
    // The terminator is included and becomes 0x2A, so reversing the operation yields a terminated
    // string again.
    length = strlen(static_cast<const char*>(data)) + 1;
  }
  const size_t n = outSize < length ? outSize : length;
  const auto* src = static_cast<const unsigned char*>(data);
  auto* dst = static_cast<unsigned char*>(out);
  // XOR with a constant undoes itself: 0x41 becomes 0x6B, and a second call restores 0x41. Each
  // byte depends only on its own position, so out may be the same buffer as data.
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i] ^ 0x2A);
  // When the output is too small, the part that fits has still been written.
  return outSize < length ? QD_ENOBUFS : 0;
}

}  // extern "C"
