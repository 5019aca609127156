/*
 * Runs the string and byte helpers of qd_string.h on small inputs and checks both the returned
 * status or length and the exact bytes left behind. Output buffers are often filled with a marker
 * such as Z first, so a write beyond the promised length, or by a refused call, becomes visible.
 * Helpers that allocate hand the block to the test, which releases it with QD_MemFree. Inverse
 * operations are checked against each other, and the integer parsers also against values computed
 * in 128-bit arithmetic. Tests need no particular order, but setting a format target and
 * formatting into it must stay paired.
 */
#include "qd_string.h"

#include <gtest/gtest.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "qd_mem.h"

namespace {

// The numbers 3 and 4 are the positions of the format and of the first variable argument. The
// declaration stands apart because a GCC-style attribute after the parameter list is not accepted
// on a function definition.
std::string Fmt(char* buf, size_t size, const char* format, ...) QD_PRINTF_LIKE(3, 4);
// Reaches the va_list form of the formatter through a variadic call. The return value is built by
// scanning buf for its NUL, so size must be at least 1; the length reported by the formatter is
// dropped.
std::string Fmt(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QD_VSnprintf(buf, size, format, args);
  va_end(args);
  return buf;
}

// ---- Copies ------------------------------------------------------------------------------

TEST(QdStringCopy, CopyReportsCutAndRefusesZeroSize) {
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  // Size 5 holds four characters and the NUL. The longer source is cut to a terminated abcd and
  // QD_ERANGE reports the loss, while abcd itself fits exactly and returns 0.
  EXPECT_EQ(QD_StrCopy(buf, 5, "abcdef"), QD_ERANGE);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(QD_StrCopy(buf, 5, "abcd"), 0);
  EXPECT_STREQ(buf, "abcd");
  memset(buf, 'Z', sizeof buf);
  // With size 0 there is no room even for the NUL, so the call is refused and the marker must
  // survive.
  EXPECT_EQ(QD_StrCopy(buf, 0, "abcd"), QD_EINVAL);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(QD_StrCopy(buf, 1, ""), 0);
  EXPECT_STREQ(buf, "");
}

TEST(QdStringCopy, CopyNDupLenReverse) {
  char buf[16];
  // The destination size is not passed, so the caller must provide room for the count plus the
  // NUL: 4 bytes for a count of 3. QD_STR_NUL as the count copies up to the source's NUL.
  EXPECT_STREQ(QD_StrCopyN(buf, "abcdef", 3), "abc");
  EXPECT_STREQ(QD_StrCopyN(buf, "abcdef", QD_STR_NUL), "abcdef");
  char* dup = QD_StrDup("morvo");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "morvo");
  QD_MemFree(dup);
  EXPECT_EQ(QD_StrNLen("abcdef", 4), 4u);
  EXPECT_EQ(QD_StrNLen("ab", 4), 2u);
  // Writable arrays are needed because the reversal happens in place. Odd, even and empty lengths
  // cover the middle character, the plain swap and the case with nothing to swap.
  char r1[] = "abcde", r2[] = "ab", r3[] = "";
  EXPECT_STREQ(QD_StrReverse(r1), "edcba");
  EXPECT_STREQ(QD_StrReverse(r2), "ba");
  EXPECT_STREQ(QD_StrReverse(r3), "");
}

// Affixing adds just the parts that are missing and unaffixing removes just those present; a null
// or empty affix changes nothing. In the last row ab already starts with ab and ends with b, so
// nothing is added. Unaffixing takes the prefix first, and the empty rest no longer has a suffix
// to remove.
TEST(QdStringCopy, AffixAndUnaffix) {
  struct Case {
    const char *text, *prefix, *suffix, *affixed, *unaffixed;
  } cases[] = {
      {"file", "/dir/", ".ini", "/dir/file.ini", "file"},
      {"/dir/file.ini", "/dir/", ".ini", "/dir/file.ini", "file"},
      {"/dir/file", "/dir/", ".ini", "/dir/file.ini", "file"},
      {"file.ini", nullptr, ".ini", "file.ini", "file"},
      {"x", "", "", "x", "x"},
      {"ab", "ab", "b", "ab", ""},
  };
  for (const Case& c : cases) {
    char* a = QD_StrAffixAlloc(c.text, c.prefix, c.suffix);
    char* u = QD_StrUnaffixAlloc(c.text, c.prefix, c.suffix);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(a, c.affixed) << c.text;
    EXPECT_STREQ(u, c.unaffixed) << c.text;
    // Both results are separate heap blocks owned by the caller, also when the text came back
    // unchanged, as it does for x.
    QD_MemFree(a);
    QD_MemFree(u);
  }
}

// ---- Formatting --------------------------------------------------------------------------

TEST(QdStringFormat, SnprintfFitsCutsAndSuggestsLargerSize) {
  char buf[10];
  // Unlike the C snprintf, which would return 10 here, a cut yields a suggested buffer size. The
  // caller detects the cut because the result is not below the size passed in.
  EXPECT_EQ(QD_Snprintf(buf, 10, "%s", "0123456789"), 14u);  // 10 + 10/3 + 1
  EXPECT_STREQ(buf, "012345678");
  EXPECT_EQ(QD_Snprintf(buf, 10, "%s", "012345678"), 9u);
  EXPECT_STREQ(buf, "012345678");
  buf[0] = 'Z';
  // The same formula gives 0 + 0/3 + 1 = 1 for size 0, and the buffer must not be touched.
  EXPECT_EQ(QD_Snprintf(buf, 0, "%s", "abc"), 1u);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(Fmt(buf, sizeof buf, "%d-%s", 42, "x"), "42-x");
}

// Each call returns the offset for the next one. Once QD_STR_OVERFLOW appears, further calls write
// nothing and return it again, so a chain of calls needs one check at its end.
TEST(QdStringFormat, SnprintfAtChainsAndStaysOverflowed) {
  char buf[12];
  size_t off = QD_SnprintfAt(0, buf, sizeof buf, "%s", "abcd");
  EXPECT_EQ(off, 4u);
  off = QD_SnprintfAt(off, buf, sizeof buf, "%d", 1234);
  EXPECT_EQ(off, 8u);
  EXPECT_STREQ(buf, "abcd1234");
  off = QD_SnprintfAt(off, buf, sizeof buf, "%s", "WXYZ");  // needs 5 bytes, 4 left
  EXPECT_EQ(off, QD_STR_OVERFLOW);
  EXPECT_STREQ(buf, "abcd1234WXY");
  // Copies all 12 bytes, not just the text up to the NUL, so that a stray write anywhere in the
  // buffer would show in the later comparisons.
  const std::string before(buf, sizeof buf);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QD_SnprintfAt(off, buf, sizeof buf, "%s", "q"), QD_STR_OVERFLOW);
    // A caller may step over a separator without checking first; the overflow mark plus one must
    // not lead back into the buffer.
    EXPECT_EQ(QD_SnprintfAt(off + 1, buf, sizeof buf, "%s", "q"), QD_STR_OVERFLOW);
  }
  EXPECT_EQ(std::string(buf, sizeof buf), before);
  // Offset 12 equals the buffer size, so not even the NUL fits. An empty remainder counts as
  // overflow, not as a cut text.
  EXPECT_EQ(QD_SnprintfAt(12, buf, sizeof buf, "x"), QD_STR_OVERFLOW);
  EXPECT_EQ(std::string(buf, sizeof buf), before);
}

// Fields are for fixed-width records: no NUL is stored, so three digits fill a 3-byte field and
// the Z behind it stays. A value that is too wide keeps its leading characters, 1234 leaving 123,
// and returns QD_STR_OVERFLOW.
TEST(QdStringFormat, FormatFieldWritesWithoutNul) {
  char field[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(QD_FormatField(0, field, 3, "%03u", 7u), 3u);
  EXPECT_EQ(std::string(field, 4), "007Z");
  EXPECT_EQ(QD_FormatField(0, field, 3, "%03u", 1234u), QD_STR_OVERFLOW);
  EXPECT_EQ(std::string(field, 4), "123Z");
  char rec[8];
  memset(rec, '.', sizeof rec);
  // The first field is padded to 3 bytes and the second to 5, so the offsets run 0, 3, 8. Ending
  // exactly at the size is a success; only the next write overflows.
  size_t off = QD_FormatField(0, rec, 8, "%-3s", "ab");
  off = QD_FormatField(off, rec, 8, "%05d", 42);
  EXPECT_EQ(off, 8u);
  EXPECT_EQ(std::string(rec, 8), "ab 00042");
  EXPECT_EQ(QD_FormatField(off, rec, 8, "x"), QD_STR_OVERFLOW);
  EXPECT_EQ(QD_FormatField(QD_STR_OVERFLOW, rec, 8, "x"), QD_STR_OVERFLOW);
}

TEST(QdStringFormat, FormatFieldLargerThanScratchUsesHeap) {
  std::vector<char> big(1000, '.');
  const std::string text(600, 'k');
  EXPECT_EQ(QD_FormatField(10, big.data(), big.size(), "%s", text.c_str()), 610u);
  EXPECT_EQ(std::string(big.data() + 10, 600), text);
  // The text covers offsets 10 to 609. The byte at 610 must keep its dot, which shows that the NUL
  // of the temporary text was not copied along.
  EXPECT_EQ(big[610], '.');
  // From offset 10, 995 characters would end at 1005, five past the buffer, so the first 990 are
  // kept.
  const std::string tooLong(995, 'm');
  EXPECT_EQ(QD_FormatField(10, big.data(), big.size(), "%s", tooLong.c_str()), QD_STR_OVERFLOW);
  EXPECT_EQ(std::string(big.data() + 10, 990), std::string(990, 'm'));
}

TEST(QdStringFormat, AsprintfAllocatesExactText) {
  char* s = QD_Asprintf("%s=%d", "key", -17);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "key=-17");
  QD_MemFree(s);
  // An empty result is still an allocated block that must be freed, not a null pointer.
  s = QD_Asprintf("%s", "");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  QD_MemFree(s);
}

TEST(QdStringFormat, TwoStepFormatterOnThisThreadAndOnForeignThreads) {
  char buf[8];
  // The target stores the buffer's address and size for the next QD_SnprintfToTarget, so the
  // buffer must live until that call. On a thread using the shared target, leaving out the second
  // call would also leave the lock held.
  QD_SnprintfSetTarget(buf, sizeof buf);
  EXPECT_EQ(QD_SnprintfToTarget("%s", "0123456789"), 11u);  // 8 + 8/3 + 1
  EXPECT_STREQ(buf, "0123456");

  // Threads that the runtime did not start share the process-wide target, which the pair
  // keeps locked between the two calls: concurrent users never write into each other's
  // buffers.
  constexpr int kThreads = 4, kRounds = 300;
  // std::thread is used instead of QD_ThreadCreate so that the runtime does not know these threads
  // and they compete for the shared target.
  std::vector<std::thread> threads;
  // Each thread counts failures in its own element, and the main thread reads them after the
  // joins, so no lock is needed.
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < kRounds; ++i) {
        char mine[32];
        QD_SnprintfSetTarget(mine, sizeof mine);
        const size_t n = QD_SnprintfToTarget("t%d-%d", t, i);
        const std::string expect = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (n != expect.size() || expect != mine) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// ---- Numbers to text -----------------------------------------------------------------------

TEST(QdStringNumbers, FormatTable) {
  // The longest text in the table is UINT64_MAX in base 2, 64 digits and the NUL.
  char buf[80];
  EXPECT_EQ(QD_UInt32ToStr(buf, sizeof buf, 255, 16), 0);
  EXPECT_STREQ(buf, "ff");
  EXPECT_EQ(QD_UInt32ToStr(buf, sizeof buf, 0, 10), 0);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(QD_UInt32ToStr(buf, sizeof buf, 35, 36), 0);
  EXPECT_STREQ(buf, "z");
  EXPECT_EQ(QD_UInt32ToStr(buf, sizeof buf, 5, 2), 0);
  EXPECT_STREQ(buf, "101");
  EXPECT_EQ(QD_UInt64ToStr(buf, sizeof buf, UINT64_MAX, 10), 0);
  EXPECT_STREQ(buf, "18446744073709551615");
  EXPECT_EQ(QD_UInt64ToStr(buf, sizeof buf, UINT64_MAX, 2), 0);
  EXPECT_EQ(std::string(buf), std::string(64, '1'));
  // The magnitude 2147483648 does not fit in an int32_t, so the formatter must not simply negate
  // the value in its own type.
  EXPECT_EQ(QD_Int32ToStr(buf, sizeof buf, INT32_MIN, 10), 0);
  EXPECT_STREQ(buf, "-2147483648");
  // Signed numbers are written as sign and magnitude in base 16 too, not as a two's complement bit
  // pattern.
  EXPECT_EQ(QD_Int64ToStr(buf, sizeof buf, INT64_MIN, 16), 0);
  EXPECT_STREQ(buf, "-8000000000000000");
  EXPECT_EQ(QD_Int32ToStr(buf, sizeof buf, 77, 8), 0);
  EXPECT_STREQ(buf, "115");
}

TEST(QdStringNumbers, FormatLimits) {
  char buf[4];
  EXPECT_EQ(QD_UInt32ToStr(buf, 4, 999, 10), 0);  // three digits and the NUL: exact fit
  EXPECT_STREQ(buf, "999");
  EXPECT_EQ(QD_UInt32ToStr(buf, 4, 1000, 10), QD_ERANGE);
  EXPECT_EQ(QD_Int32ToStr(buf, 2, -1, 10), QD_ERANGE);  // '-' fits, digit and NUL do not
  // For the same -1 the status depends on the size: 1 byte is refused as QD_EINVAL, 2 bytes give
  // QD_ERANGE and 3 bytes hold the sign, the digit and the NUL.
  EXPECT_EQ(QD_Int32ToStr(buf, 1, -1, 10), QD_EINVAL);
  EXPECT_EQ(QD_Int32ToStr(buf, 3, -1, 10), 0);
  EXPECT_STREQ(buf, "-1");
  // Bases run from 2 to 36, so 1 and 37 are the nearest values outside.
  EXPECT_EQ(QD_UInt32ToStr(buf, 4, 1, 1), QD_EINVAL);
  EXPECT_EQ(QD_UInt32ToStr(buf, 4, 1, 37), QD_EINVAL);
  EXPECT_EQ(QD_UInt32ToStr(buf, 0, 1, 10), QD_ERANGE);
}

// ---- Text to numbers -----------------------------------------------------------------------

TEST(QdStringParse, Table) {
  struct Case {
    const char* text;
    // QD_STR_NUL reads up to the NUL. A count reads exactly that many bytes, so a NUL inside it is
    // a bad character: 12, NUL, 3 with length 4 stops with QD_EILSEQ and value 12.
    size_t length;
    int base;
    // The status tells where parsing stopped. A bad first character, a lone sign or an empty text
    // gives QD_EINVAL; a bad character after a sign or a digit gives QD_EILSEQ; a digit that would
    // leave the range gives QD_ERANGE.
    QD_STATUS status;
    // The output is also set on failure, to the value of the digits accepted so far. For
    // 2147483648 the last digit overflows, leaving 214748364; for 102 in base 2 the digits 10
    // leave 2.
    int64_t value;
  } cases[] = {
      {"2147483647", QD_STR_NUL, 10, 0, 2147483647},
      {"2147483648", QD_STR_NUL, 10, QD_ERANGE, 214748364},
      {"-2147483648", QD_STR_NUL, 10, 0, INT32_MIN},
      {"-2147483649", QD_STR_NUL, 10, QD_ERANGE, -214748364},
      {"12a", QD_STR_NUL, 10, QD_EILSEQ, 12},
      {"+", QD_STR_NUL, 10, QD_EINVAL, 0},
      {"-", QD_STR_NUL, 10, QD_EINVAL, 0},
      {"+7", QD_STR_NUL, 10, 0, 7},
      {"+x", QD_STR_NUL, 10, QD_EILSEQ, 0},
      {" 7", QD_STR_NUL, 10, QD_EINVAL, 0},
      {"ff", QD_STR_NUL, 16, 0, 255},
      {"FF", QD_STR_NUL, 16, 0, 255},
      {"Z", QD_STR_NUL, 36, 0, 35},
      {"z", QD_STR_NUL, 35, QD_EINVAL, 0},
      {"7fffffff", QD_STR_NUL, 16, 0, INT32_MAX},
      {"-80000000", QD_STR_NUL, 16, 0, INT32_MIN},
      {"80000000", QD_STR_NUL, 16, QD_ERANGE, 0x8000000},
      {"12345", 3, 10, 0, 123},
      {"12\0" "3", 4, 10, QD_EILSEQ, 12},
      {"12", 0, 10, QD_EINVAL, 0},
      {"12", QD_STR_NUL, 1, QD_EINVAL, 0},
      {"12", QD_STR_NUL, 37, QD_EINVAL, 0},
      {"102", QD_STR_NUL, 2, QD_EILSEQ, 2},
  };
  for (const Case& c : cases) {
    // No row expects 999, so a call that stored nothing, even for a bad base, would fail the value
    // check.
    int32_t v = 999;
    EXPECT_EQ(QD_StrToInt32(&v, c.text, c.length, c.base), c.status) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(QdStringParse, UnsignedAnd64BitLimits) {
  uint32_t u32 = 9;
  // A minus sign is refused by the unsigned parsers instead of wrapping the value as the C
  // function strtoul does, and the output becomes 0.
  EXPECT_EQ(QD_StrToUInt32(&u32, "-5", QD_STR_NUL, 10), QD_EINVAL);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(QD_StrToUInt32(&u32, "4294967295", QD_STR_NUL, 10), 0);
  EXPECT_EQ(u32, UINT32_MAX);
  EXPECT_EQ(QD_StrToUInt32(&u32, "4294967296", QD_STR_NUL, 10), QD_ERANGE);
  EXPECT_EQ(u32, 429496729u);
  int64_t i64 = 0;
  EXPECT_EQ(QD_StrToInt64(&i64, "9223372036854775807", QD_STR_NUL, 10), 0);
  EXPECT_EQ(i64, INT64_MAX);
  EXPECT_EQ(QD_StrToInt64(&i64, "9223372036854775808", QD_STR_NUL, 10), QD_ERANGE);
  EXPECT_EQ(i64, 922337203685477580);
  EXPECT_EQ(QD_StrToInt64(&i64, "-9223372036854775808", QD_STR_NUL, 10), 0);
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(QD_StrToInt64(&i64, "-9223372036854775809", QD_STR_NUL, 10), QD_ERANGE);
  EXPECT_EQ(i64, -922337203685477580);
  uint64_t u64 = 0;
  EXPECT_EQ(QD_StrToUInt64(&u64, "18446744073709551615", QD_STR_NUL, 10), 0);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(QD_StrToUInt64(&u64, "18446744073709551616", QD_STR_NUL, 10), QD_ERANGE);
  EXPECT_EQ(u64, 1844674407370955161u);
  EXPECT_EQ(QD_StrToUInt64(&u64, "ffffffffffffffff", QD_STR_NUL, 16), 0);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(QD_StrToUInt64(&u64, "-1", QD_STR_NUL, 16), QD_EINVAL);
}

// Around each limit of each type in every base, the parser agrees with the value written by
// the standard formatter: in range gives that value, one step past gives 34 and the value
// of all digits but the last.
template <typename T, typename F>
void CheckAroundLimits(F parse) {
  for (int base = 2; base <= 36; ++base) {
    // 128 bits hold the limits of the 64-bit types and the three steps beyond them without
    // overflow.
    const __int128 limits[] = {static_cast<__int128>(std::numeric_limits<T>::max()),
                               static_cast<__int128>(std::numeric_limits<T>::min())};
    for (const __int128 limit : limits) {
      for (int delta = -3; delta <= 3; ++delta) {
        const __int128 v = limit + delta;
        const bool negative = v < 0;
        // Converting to unsigned before negating gives the magnitude without signed overflow.
        unsigned __int128 mag = negative ? -static_cast<unsigned __int128>(v) : v;
        // Unsigned parsers answer a minus sign with QD_EINVAL, not with the range error expected
        // below, so values under zero are skipped for them.
        if (!std::is_signed_v<T> && negative) continue;
        std::string digits;
        // The loop body runs at least once so that zero, the lower limit of the unsigned types,
        // becomes the digit 0 and not an empty text. Digits come out lowest first, hence the
        // insertion at the front.
        do {
          digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[mag % base]);
          mag /= base;
        } while (mag != 0);
        const std::string text = (negative ? "-" : "") + digits;
        const bool fits = v >= static_cast<__int128>(std::numeric_limits<T>::min()) &&
                          v <= static_cast<__int128>(std::numeric_limits<T>::max());
        T out{};
        const QD_STATUS st = parse(&out, text.c_str(), text.size(), base);
        if (fits) {
          EXPECT_EQ(st, 0) << text << " base " << base;
          EXPECT_TRUE(static_cast<__int128>(out) == v) << text << " base " << base;
        } else {
          EXPECT_EQ(st, QD_ERANGE) << text << " base " << base;
          // Division truncates toward zero, which equals dropping the last digit for both signs:
          // -2147483649 / 10 is -214748364.
          const __int128 before = v / base;  // digits but the last, sign kept
          EXPECT_TRUE(static_cast<__int128>(out) == before) << text << " base " << base;
        }
      }
    }
  }
}

// A signed type is tried with 35 bases, 2 limits and 7 offsets, 490 texts in all. For an unsigned
// type the three values below zero drop out, leaving 35 * 11 = 385.
TEST(QdStringParse, EveryBaseAtTheLimits) {
  CheckAroundLimits<int32_t>(QD_StrToInt32);
  CheckAroundLimits<uint32_t>(QD_StrToUInt32);
  CheckAroundLimits<int64_t>(QD_StrToInt64);
  CheckAroundLimits<uint64_t>(QD_StrToUInt64);
}

// These return the parsed value without a status, so abc and a real 0 look the same to the caller,
// and trailing characters such as the x are ignored.
TEST(QdStringParse, AtoiFamily) {
  EXPECT_EQ(QD_StrAtoi(" \t42x"), 42);
  EXPECT_EQ(QD_StrAtoi("  -7"), -7);
  EXPECT_EQ(QD_StrAtoi("abc"), 0);
  EXPECT_EQ(QD_StrAtoi("99999999999"), 999999999);  // partial value before the overflow
  EXPECT_EQ(QD_StrAtoll("\t-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(QD_StrAtoi64(" 123456789012"), 123456789012);
  EXPECT_EQ(QD_StrAtollN("12345", 3), 123);
  // The counted form takes the blank as a bad first character, which leaves 0.
  EXPECT_EQ(QD_StrAtollN(" 12", 3), 0);  // no blank skipping
}

// ---- Comparison and matching ---------------------------------------------------------------

TEST(QdStringCompare, BufferComparisons) {
  // When one buffer is a prefix of the other, the length decides with -1 or 1. Otherwise the first
  // differing byte does, so b is greater than abc although it is shorter.
  EXPECT_EQ(QD_BufCompare("ab", 2, "abc", 3), -1);
  EXPECT_EQ(QD_BufCompare("abc", 3, "ab", 2), 1);
  EXPECT_EQ(QD_BufCompare("abc", 3, "abc", 3), 0);
  EXPECT_LT(QD_BufCompare("abd", 3, "abe", 3), 0);
  EXPECT_GT(QD_BufCompare("b", 1, "abc", 3), 0);
  EXPECT_EQ(QD_BufCompare("", 0, "", 0), 0);
  EXPECT_EQ(QD_BufICompare("ABC", 3, "abc", 3), 0);
  EXPECT_EQ(QD_BufICompare("AB", 2, "abc", 3), -1);
  EXPECT_NE(QD_BufCompare("ABC", 3, "abc", 3), 0);
  EXPECT_EQ(QD_MemICmp("MoRvO\xC9", "morvo\xC9", 6), 0);
  EXPECT_NE(QD_MemICmp("\xC9", "\xE9", 1), 0);  // no folding above ASCII
  EXPECT_EQ(QD_MemICmp("a", "b", 1), 'a' - 'b');
  EXPECT_EQ(QD_StrICmp("Config", "CONFIG"), 0);
  // The order holds only after folding case: as raw ASCII, a (97) would come after B (66).
  EXPECT_LT(QD_StrICmp("a", "B"), 0);
  EXPECT_EQ(QD_StrNICmp("ConfigX", "CONFIGy", 6), 0);
}

// A question mark stands for exactly one character and a star for a run that may be empty. For *ab
// against aab, the star first tries the empty run, fails at the second a, and must then take one
// character more.
TEST(QdStringCompare, WildcardTable) {
  struct Case {
    const char *pattern, *text;
    int caseSensitive, match;
  } cases[] = {
      {"*.ini", "MORVO.INI", 0, 1},
      {"*.ini", "MORVO.INI", 1, 0},
      {"a?c", "ac", 0, 0},
      {"a?c", "abc", 1, 1},
      {"*", "", 0, 1},
      {"", "", 0, 1},
      {"", "a", 0, 0},
      {"?", "", 0, 0},
      {"a*", "a", 0, 1},
      {"*a*b*c", "xxaxxbxxc", 0, 1},
      {"*a*b*c", "xxaxxcxxb", 0, 0},
      {"log_*_??.txt", "LOG_2017_01.TXT", 0, 1},
      {"log_*_??.txt", "LOG_2017_1.TXT", 0, 0},
      {"**x", "abx", 0, 1},
      {"*ab", "aab", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QD_StrMatch(c.pattern, c.text, c.caseSensitive), c.match)
        << c.pattern << " / " << c.text;
  }
  // A pathological pattern must answer at once.
  const std::string text(200, 'a');
  // The text has no b, so the match can only fail. Trying each way to divide 200 characters among
  // the stars would take far too long, so the matcher has to limit how far it goes back.
  EXPECT_EQ(QD_StrMatch("*a*a*a*a*a*a*a*a*a*a*b", text.c_str(), 0), 0);
}

TEST(QdStringCompare, StartsAndEnds) {
  EXPECT_EQ(QD_StrStartsWith("morvo.ini", "morvo"), 1);
  EXPECT_EQ(QD_StrStartsWith("morvo.ini", "Morvo"), 0);
  EXPECT_EQ(QD_StrStartsWith("mo", "morvo"), 0);
  EXPECT_EQ(QD_StrEndsWith("morvo.ini", ".ini"), 1);
  EXPECT_EQ(QD_StrEndsWith("ini", ".ini"), 0);
  EXPECT_EQ(QD_StrEndsWith("x", ""), 1);
}

// ---- Digits ---------------------------------------------------------------------------------

TEST(QdStringDigits, CountedTable) {
  struct Case {
    const char* bytes;
    size_t length;
    // No bytes means no counterexample, so length 0 passes even with a null pointer, while null
    // with a length of 3 fails.
    int all;
  } cases[] = {
      {"0123456789", 10, 1},
      {"12a4", 4, 0},
      {"1234", 3, 1},      // only the counted bytes
      {"123", 4, 0},       // the NUL counts as a byte
      {"x", 0, 1},
      {nullptr, 0, 1},
      {nullptr, 3, 0},
      {"12 4", 4, 0},
      {"+12", 3, 0},
      {"/09:", 4, 0},      // the neighbours of '0' and '9'
      {"\xF1\xF2", 2, 0},  // EBCDIC digits are not digits here
      {"1234567890123456789x", 20, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QD_StrAllDigits(c.bytes, c.length), c.all)
        << (c.bytes ? c.bytes : "(null)") << " / " << c.length;
}

TEST(QdStringDigits, TextForm) {
  EXPECT_EQ(QD_StrAllDigitsText("2024"), 1);
  EXPECT_EQ(QD_StrAllDigitsText(""), 1);
  EXPECT_EQ(QD_StrAllDigitsText("20 24"), 0);
  EXPECT_EQ(QD_StrAllDigitsText("2024\n"), 0);
  // Null fails although the empty text passes, so the two cannot be treated as the same here.
  EXPECT_EQ(QD_StrAllDigitsText(nullptr), 0);
  // Every byte value: only the ten ASCII digits pass.
  int passing = 0;
  // Starts at 1 because a zero byte would make an empty text, which passes in the text form but
  // fails as one counted byte.
  for (int b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), '\0'};
    passing += QD_StrAllDigitsText(one);
    EXPECT_EQ(QD_StrAllDigits(one, 1), QD_StrAllDigitsText(one)) << b;
  }
  EXPECT_EQ(passing, 10);
}

// ---- Case and code conversion ----------------------------------------------------------------

TEST(QdStringCase, UpperLowerAndCaseCopy) {
  // The conversion works in place and touches ASCII letters only, so the dash and the byte 0xE9
  // stay the same in both directions.
  char s[] = "Abc-z\xE9";
  EXPECT_STREQ(QD_StrToUpper(s), "ABC-Z\xE9");
  EXPECT_STREQ(QD_StrToLower(s), "abc-z\xE9");
  char out[8];
  memset(out, 'Z', sizeof out);
  // Without QD_CASE_TERMINATE three bytes are enough for three characters and the Z after them
  // survives; with the flag a fourth byte is required for the NUL.
  EXPECT_EQ(QD_StrCaseCopy(out, 3, "aBc", 3, QD_CASE_UPPER), 0);
  EXPECT_EQ(std::string(out, 4), "ABCZ");
  EXPECT_EQ(QD_StrCaseCopy(out, 3, "aBc", 3, QD_CASE_LOWER | QD_CASE_TERMINATE), QD_ERANGE);
  EXPECT_EQ(QD_StrCaseCopy(out, 4, "aBc", 3, QD_CASE_LOWER | QD_CASE_TERMINATE), 0);
  EXPECT_STREQ(out, "abc");
  // Exactly one of the two case flags must be given: neither and both are refused.
  EXPECT_EQ(QD_StrCaseCopy(out, 8, "aBc", 3, 0), QD_EINVAL);
  EXPECT_EQ(QD_StrCaseCopy(out, 8, "aBc", 3, QD_CASE_UPPER | QD_CASE_LOWER), QD_EINVAL);
}

TEST(QdStringCase, Ebcdic) {
  // The EBCDIC capitals lie in three separate runs, starting at A, J and S. Their indexes follow
  // from the blank at 0 and the digits at 1 to 10: A is 11, J is 11 + 9 = 20 and S is 11 + 18 =
  // 29.
  std::string text = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string e = text;
  QD_MemAsciiToEbcdic(e.data(), e.size());
  EXPECT_EQ(static_cast<unsigned char>(e[0]), 0x40);
  EXPECT_EQ(static_cast<unsigned char>(e[1]), 0xF0);
  EXPECT_EQ(static_cast<unsigned char>(e[11]), 0xC1);   // A
  EXPECT_EQ(static_cast<unsigned char>(e[20]), 0xD1);   // J
  EXPECT_EQ(static_cast<unsigned char>(e[29]), 0xE2);   // S
  EXPECT_EQ(static_cast<unsigned char>(e[37]), 0x81);   // a
  EXPECT_EQ(static_cast<unsigned char>(e[62]), 0xA9);   // z
  QD_MemEbcdicToAscii(e.data(), e.size());
  EXPECT_EQ(e, text);

  // Characters without a counterpart in the table, here the exclamation mark, the bar, 0x7F and
  // bytes from 0x80, become the EBCDIC blank 0x40. The control codes 0x01 and 0x1F keep their
  // values.
  unsigned char special[] = {'!', '|', '\\', 0x01, 0x1F, 0x7F, 0x80, 0xFF, '.', '@'};
  QD_MemAsciiToEbcdic(special, sizeof special);
  const unsigned char expect[] = {0x40, 0x40, 0x6A, 0x01, 0x1F, 0x40, 0x40, 0x40, 0x4B, 0x7C};
  EXPECT_EQ(0, memcmp(special, expect, sizeof expect));
  unsigned char back[] = {0x6A, 0x4F, 0xBB, 0x4B, 0x05, 0xFF};
  QD_MemEbcdicToAscii(back, sizeof back);
  const unsigned char expectBack[] = {'\\', ' ', ' ', '.', 0x05, ' '};
  EXPECT_EQ(0, memcmp(back, expectBack, sizeof expectBack));
}

TEST(QdStringCase, EbcdicRoundTripsEveryPrintableExceptTheBlanked) {
  for (int c = 0x20; c < 0x7F; ++c) {
    unsigned char b = static_cast<unsigned char>(c);
    QD_MemAsciiToEbcdic(&b, 1);
    QD_MemEbcdicToAscii(&b, 1);
    // Both characters were turned into 0x40 on the way out, so they can only come back as a blank;
    // the other printable characters must have a distinct code each.
    const int expect = (c == '!' || c == '|') ? ' ' : c;
    EXPECT_EQ(b, expect) << c;
  }
}

// ---- Trimming and tokens -------------------------------------------------------------------

TEST(QdStringTrim, TrimAndTokens) {
  // The second argument lists the characters to cut at the front, the third those at the end. A
  // null front set leaves the front alone, a null end set reuses the front set, and an empty end
  // set cuts nothing, which is why 00120 keeps its last zero.
  char a[] = "  x  ";
  EXPECT_STREQ(QD_StrTrim(a, " ", " "), "x");
  char b[] = "  x  ";
  EXPECT_STREQ(QD_StrTrim(b, nullptr, " "), "  x");
  char c[] = "\t x \n";
  EXPECT_STREQ(QD_StrTrim(c, " \t\n", nullptr), "x");
  char d[] = "    ";
  EXPECT_STREQ(QD_StrTrim(d, " ", nullptr), "");
  char e[] = "00120";
  EXPECT_STREQ(QD_StrTrim(e, "0", ""), "120");

  char text[] = ";;a;bb;;c;";
  char* cursor = nullptr;
  std::vector<std::string> tokens;
  // The first call passes the text and later ones pass null, going on from cursor. Runs of
  // separators, also at the start and end, produce no empty tokens.
  for (char* t = QD_StrTokR(text, ";", &cursor); t != nullptr; t = QD_StrTokR(nullptr, ";", &cursor))
    tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "bb", "c"}));
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(QD_StrTokR(nullptr, ";", &cursor), nullptr);
  char tail[] = "x y";
  EXPECT_STREQ(QD_StrTokR(tail, " ", &cursor), "x");
  EXPECT_STREQ(QD_StrTokR(nullptr, " ", &cursor), "y");
  // Nothing follows the last token, so cursor is already null when y is returned, not only after a
  // call that finds nothing.
  EXPECT_EQ(cursor, nullptr);
}

// ---- Hex -----------------------------------------------------------------------------------

TEST(QdStringHex, Decode) {
  unsigned char out[4] = {0, 0, 0, 0};
  // An odd digit count leaves one half byte to fill. QD_HexDecode without flags puts a zero in
  // front, giving 0A BC, whereas QD_HexDecodePad without flags puts its pad at the end, giving AB
  // CF. The align flags select the side explicitly: left pads the front, right pads the end.
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "ABC", 3, 0), 0);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(QD_HexDecodePad(out, sizeof out, "ABC", 3, 0, 0xF), 0);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCF);
  EXPECT_EQ(QD_HexDecodePad(out, sizeof out, "ABC", 3, QD_HEX_ALIGN_LEFT, 0xF), 0);
  EXPECT_EQ(out[0], 0xFA);
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "abc", 3, QD_HEX_ALIGN_RIGHT), 0);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "0aFf", QD_STR_NUL, 0), 0);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(QD_HexDecodeN(out, "%41", 0), 0);  // zero digits: nothing
  EXPECT_EQ(QD_HexDecodeN(out, "41", 2), 0);
  EXPECT_EQ(out[0], 0x41);

  // Three digits need two bytes, so the filled-up half byte counts toward the required size.
  EXPECT_EQ(QD_HexDecode(out, 1, "ABC", 3, 0), QD_ERANGE);
  // The pad is a single hex digit, so 16 is one too large.
  EXPECT_EQ(QD_HexDecodePad(out, sizeof out, "ABC", 3, 0, 16), QD_EINVAL);
  EXPECT_EQ(QD_HexDecodePad(out, sizeof out, "ABC", 3, QD_HEX_ALIGN_LEFT | QD_HEX_ALIGN_RIGHT, 0),
            QD_EINVAL);
  out[0] = 0x55;
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "1G", 2, 0), QD_EINVAL);
  EXPECT_EQ(out[0], 0x55);  // a bad text leaves the output alone
}

TEST(QdStringHex, LooseDigits) {
  unsigned char out[3];
  // These six characters directly follow 9 in ASCII, 0x3A to 0x3F, so their low half bytes are A
  // to F. They are accepted as digits only with QD_HEX_LOOSE.
  EXPECT_EQ(QD_HexDecode(out, sizeof out, ":;<=>?", 6, 0), QD_EINVAL);
  EXPECT_EQ(QD_HexDecode(out, sizeof out, ":;<=>?", 6, QD_HEX_LOOSE), 0);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(out[2], 0xEF);
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "1p", 2, QD_HEX_LOOSE), QD_EINVAL);  // low nibble 0
  EXPECT_EQ(QD_HexDecode(out, sizeof out, "19", 2, QD_HEX_LOOSE), 0);
  EXPECT_EQ(out[0], 0x19);
}

TEST(QdStringHex, Encode) {
  const unsigned char data[] = {0xAB, 0xCD, 0x01};
  char out[16];
  memset(out, 'Z', sizeof out);
  // The count is in hex digits here, not bytes: 3 takes one and a half bytes of AB CD 01. Aligning
  // left skips the first half byte, so the same count yields BCD.
  EXPECT_EQ(QD_HexEncodeNibbles(out, sizeof out, data, 3, QD_HEX_TERMINATE), 0);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(QD_HexEncodeNibbles(out, sizeof out, data, 3, QD_HEX_TERMINATE | QD_HEX_ALIGN_LEFT), 0);
  EXPECT_STREQ(out, "BCD");
  EXPECT_EQ(QD_HexEncode(out, sizeof out, data, 3, QD_HEX_TERMINATE | QD_HEX_LOWER), 0);
  EXPECT_STREQ(out, "abcd01");
  memset(out, 'Z', sizeof out);
  // Six bytes are an exact fit for three input bytes when no NUL is asked for; QD_HEX_TERMINATE
  // raises the need to seven.
  EXPECT_EQ(QD_HexEncode(out, 6, data, 3, 0), 0);
  EXPECT_EQ(std::string(out, 7), "ABCD01Z");
  EXPECT_EQ(QD_HexEncode(out, 6, data, 3, QD_HEX_TERMINATE), QD_ERANGE);
  EXPECT_EQ(QD_HexEncode(out, sizeof out, data, 3, QD_HEX_UPPER | QD_HEX_LOWER), QD_EINVAL);
  EXPECT_EQ(QD_HexEncodeNibbles(out, sizeof out, data, 3, QD_HEX_ALIGN_LEFT | QD_HEX_ALIGN_RIGHT),
            QD_EINVAL);
  EXPECT_EQ(QD_HexEncode(out, sizeof out, "AB", QD_STR_NUL, QD_HEX_TERMINATE), 0);
  EXPECT_STREQ(out, "4142");
  memset(out, 'Z', sizeof out);
  // The 5 limits the output. Only whole pairs are written, so two bytes become four digits, the
  // fifth place keeps its Z and no NUL is added.
  QD_HexEncodeUpper(out, 5, data);
  EXPECT_EQ(std::string(out, 5), "ABCDZ");

  // Encoding then decoding gives the bytes back.
  unsigned char round[3];
  EXPECT_EQ(QD_HexEncode(out, sizeof out, data, 3, 0), 0);
  EXPECT_EQ(QD_HexDecode(round, sizeof round, out, 6, 0), 0);
  EXPECT_EQ(0, memcmp(round, data, 3));
}

// ---- Scrambler -----------------------------------------------------------------------------

TEST(QdStringScramble, XorIsItsOwnInverse) {
  unsigned char a[8], b[8];
  // QD_STR_NUL includes the NUL, so seven bytes are written and the last becomes 0 ^ 0x2A = 0x2A.
  // The result is no longer a terminated string, which is why the way back passes the length 7.
  EXPECT_EQ(QD_MemXorScramble(a, sizeof a, "secret", QD_STR_NUL), 0);  // 7 bytes with NUL
  EXPECT_EQ(a[0], 's' ^ 0x2A);
  EXPECT_EQ(a[6], 0x2A);
  EXPECT_EQ(QD_MemXorScramble(b, sizeof b, a, 7), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "secret");
  memset(a, 0, sizeof a);
  // The part that fits is still written: three bytes change and the fourth stays 0, although the
  // status reports the missing room.
  EXPECT_EQ(QD_MemXorScramble(a, 3, "secret", 6), QD_ENOBUFS);
  EXPECT_EQ(a[2], 'c' ^ 0x2A);
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(QD_MemXorScramble(a, 3, "x", 0x80000000u), QD_EINVAL);
  // A null destination is reported as missing room, while a null source is accepted and returns 0.
  EXPECT_EQ(QD_MemXorScramble(nullptr, 3, "x", 1), QD_ENOBUFS);
  EXPECT_EQ(QD_MemXorScramble(a, 3, nullptr, 1), 0);
}

}  // namespace
