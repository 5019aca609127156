/*
 * Checks the byte-order stores and loads and the bounded byte cursor against bytes worked out by
 * shifting, so that a put and a get sharing the same mistake cannot cancel out. Templates turn
 * functions of different types into table rows with one common signature over 64-bit patterns, and
 * a single loop then drives each row. The cursor tests depend on the cursor's state: a call moves
 * the offset on success, the first failure stays until the cursor is initialised again, and a
 * failed call moves nothing. Marker bytes and preset output variables show what a call left alone.
 */
#include "qd_byteorder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <limits>
#include <type_traits>
#include <string>
#include <vector>

namespace {

// One row per function pair: store the value at an odd address, check the bytes, load it
// back.
struct Row {
  const char* name;
  // Both calls return the number of bytes handled, which the test compares with width.
  std::function<int(void*, uint64_t)> put;
  std::function<int(uint64_t*, const void*)> get;
  int width;
  bool bigEndian;
  std::vector<uint64_t> values;  // the bit patterns, zero-extended
};

// The functions are template arguments, so the lambdas below capture nothing and each row is bound
// to its pair at compile time.
template <typename T, int (*Put)(void*, T), int (*Get)(T*, const void*)>
Row MakeRow(const char* name, bool bigEndian) {
  using U = std::make_unsigned_t<T>;
  Row r;
  r.name = name;
  r.width = sizeof(T);
  r.bigEndian = bigEndian;
  // The cast to U drops the bits above the width, and the cast to T then gives them their sign:
  // 0x8000 reaches an int16_t put as -32768.
  r.put = [](void* b, uint64_t bits) { return Put(b, static_cast<T>(static_cast<U>(bits))); };
  // Going back through U stops sign extension: an int16_t of -1 comes out as 0xFFFF, equal to the
  // stored pattern, and not as 64 one bits.
  r.get = [](uint64_t* out, const void* b) {
    T v;
    const int n = Get(&v, b);
    *out = static_cast<U>(v);
    return n;
  };
  const U max = static_cast<U>(std::numeric_limits<T>::max());
  const U min = static_cast<U>(std::numeric_limits<T>::min());
  // For a signed 16-bit type max and min are 0x7FFF and 0x8000; for an unsigned one min is 0, so 0
  // and 1 merely occur twice. The last pattern is cut to the width, 0x0708 for two bytes, and its
  // bytes all differ, so a wrong order shows.
  r.values = {0, 1, max, min, static_cast<U>(max - 1), static_cast<U>(min + 1),
              static_cast<U>(0x0102030405060708ULL)};
  return r;
}

// The value-returning load of that width and order.
uint64_t LoadBits(int width, bool bigEndian, const void* p) {
  // The rows bring widths 2, 4 and 8 only; any other width would be read as eight bytes.
  switch (width) {
    case 2: return bigEndian ? QD_LoadUInt16Be(p) : QD_LoadUInt16Le(p);
    case 4: return bigEndian ? QD_LoadUInt32Be(p) : QD_LoadUInt32Le(p);
    default: return bigEndian ? QD_LoadUInt64Be(p) : QD_LoadUInt64Le(p);
  }
}

TEST(QdByteOrder, EveryFunctionRoundTripsAtUnalignedAddresses) {
  const std::vector<Row> rows = {
      MakeRow<uint16_t, QD_PutUInt16Le, QD_GetUInt16Le>("u16le", false),
      MakeRow<uint32_t, QD_PutUInt32Le, QD_GetUInt32Le>("u32le", false),
      MakeRow<uint64_t, QD_PutUInt64Le, QD_GetUInt64Le>("u64le", false),
      MakeRow<uint16_t, QD_PutUInt16Be, QD_GetUInt16Be>("u16be", true),
      MakeRow<uint32_t, QD_PutUInt32Be, QD_GetUInt32Be>("u32be", true),
      MakeRow<uint64_t, QD_PutUInt64Be, QD_GetUInt64Be>("u64be", true),
      MakeRow<int16_t, QD_PutInt16Le, QD_GetInt16Le>("i16le", false),
      MakeRow<int32_t, QD_PutInt32Le, QD_GetInt32Le>("i32le", false),
      MakeRow<int64_t, QD_PutInt64Le, QD_GetInt64Le>("i64le", false),
      MakeRow<int16_t, QD_PutInt16Be, QD_GetInt16Be>("i16be", true),
      MakeRow<int32_t, QD_PutInt32Be, QD_GetInt32Be>("i32be", true),
      MakeRow<int64_t, QD_PutInt64Be, QD_GetInt64Be>("i64be", true),
  };
  // The fixed alignment makes the offsets below real misalignments. The furthest access is the
  // guard after an 8-byte value at offset 3, index 11, well inside the buffer.
  alignas(16) unsigned char buf[32];
  for (const Row& row : rows) {
    for (uint64_t bits : row.values) {
      for (int misalign = 1; misalign <= 3; ++misalign) {
        // Refilled each round, so that bytes of the previous round cannot pass for a correct store
        // or spoil the guards.
        memset(buf, 0xEE, sizeof buf);
        unsigned char* p = buf + misalign;
        ASSERT_EQ(row.put(p, bits), row.width) << row.name;
        for (int i = 0; i < row.width; ++i) {
          // Byte 0 of a 4-byte value is bits >> 24 in big-endian order and bits >> 0 in
          // little-endian order.
          const int shift = 8 * (row.bigEndian ? row.width - 1 - i : i);
          EXPECT_EQ(p[i], static_cast<unsigned char>(bits >> shift)) << row.name << " byte " << i;
        }
        EXPECT_EQ(p[row.width], 0xEE) << row.name;  // nothing written past the value
        // This index is valid because misalign starts at 1.
        EXPECT_EQ(p[-1], 0xEE) << row.name;
        // Starts with every bit wrong, so a get that leaves the output unset is noticed.
        uint64_t back = ~bits;
        ASSERT_EQ(row.get(&back, p), row.width) << row.name;
        EXPECT_EQ(back, bits) << row.name;
        EXPECT_EQ(LoadBits(row.width, row.bigEndian, p), bits) << row.name;
      }
    }
  }
}

TEST(QdByteOrder, KnownBytes) {
  unsigned char b[8];
  EXPECT_EQ(QD_PutUInt32Be(b, 0x01020304u), 4);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  const unsigned char ff[2] = {0xFF, 0xFF};
  int16_t v;
  EXPECT_EQ(QD_GetInt16Le(&v, ff), 2);
  EXPECT_EQ(v, -1);
  // The same four bytes are 0x80000000 in big-endian order, the smallest int32_t, and 0x00000080
  // in little-endian order, 128.
  const unsigned char neg[4] = {0x80, 0, 0, 0};
  int32_t w;
  QD_GetInt32Be(&w, neg);
  EXPECT_EQ(w, INT32_MIN);
  QD_GetInt32Le(&w, neg);
  EXPECT_EQ(w, 128);
}

// A swap is the load of the other order: a value stored little-endian and loaded big-endian.
TEST(QdByteOrder, SwapIsTheOtherOrder) {
  // The 16-bit half of the loop sees only the low half of each value: 0x12345678 is tested there
  // as 0x5678, which swaps to 0x7856.
  for (uint32_t v : {0u, 1u, 0x1234u, 0xFF00u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
    unsigned char b[4];
    QD_PutUInt32Le(b, v);
    EXPECT_EQ(QD_SwapUInt32(v), QD_LoadUInt32Be(b)) << v;
    QD_PutUInt16Le(b, static_cast<uint16_t>(v));
    EXPECT_EQ(QD_SwapUInt16(static_cast<uint16_t>(v)), QD_LoadUInt16Be(b)) << v;
  }
}

// The copies return the smaller of room and count and add no terminator: the NUL after "abc" comes
// from the initialiser, and copying "xy" over "abc" leaves the c.
TEST(QdByteOrder, BoundedCopies) {
  char dst[8] = {};
  EXPECT_EQ(QD_PutBytes(dst, 3, "abcdef", 6), 3u);
  EXPECT_EQ(std::string(dst, 4), std::string("abc\0", 4));
  EXPECT_EQ(QD_GetBytes(dst, 2, "xyz", 3), 2u);
  EXPECT_EQ(std::string(dst, 3), "xyc");
  EXPECT_EQ(QD_PutBytes(dst, 8, "q", 0), 0u);
}

// ---- Cursor ----------------------------------------------------------------------------------

// One row per width and order: the cursor's put and get, seen through 64-bit bit patterns.
struct CursorRow {
  const char* name;
  size_t width;
  bool bigEndian;
  std::function<QD_STATUS(QD_BYTE_CURSOR*, uint64_t)> put;
  std::function<QD_STATUS(QD_BYTE_CURSOR*, uint64_t*)> get;
};

template <typename U, QD_STATUS (*Put)(QD_BYTE_CURSOR*, U), QD_STATUS (*Get)(QD_BYTE_CURSOR*, U*)>
CursorRow MakeCursorRow(const char* name, bool bigEndian) {
  CursorRow r;
  r.name = name;
  r.width = sizeof(U);
  r.bigEndian = bigEndian;
  r.put = [](QD_BYTE_CURSOR* c, uint64_t bits) { return Put(c, static_cast<U>(bits)); };
  // The output is written only on success, so the caller's variable shows whether the get failed.
  r.get = [](QD_BYTE_CURSOR* c, uint64_t* out) {
    U v;
    const QD_STATUS st = Get(c, &v);
    if (st == 0) *out = v;
    return st;
  };
  return r;
}

// A single byte has no order, so the flag of the u8 row makes no difference: its shift is 0 either
// way.
std::vector<CursorRow> CursorRows() {
  return {
      MakeCursorRow<uint8_t, QD_CursorPutUInt8, QD_CursorGetUInt8>("u8", false),
      MakeCursorRow<uint16_t, QD_CursorPutUInt16Le, QD_CursorGetUInt16Le>("u16le", false),
      MakeCursorRow<uint32_t, QD_CursorPutUInt32Le, QD_CursorGetUInt32Le>("u32le", false),
      MakeCursorRow<uint64_t, QD_CursorPutUInt64Le, QD_CursorGetUInt64Le>("u64le", false),
      MakeCursorRow<uint16_t, QD_CursorPutUInt16Be, QD_CursorGetUInt16Be>("u16be", true),
      MakeCursorRow<uint32_t, QD_CursorPutUInt32Be, QD_CursorGetUInt32Be>("u32be", true),
      MakeCursorRow<uint64_t, QD_CursorPutUInt64Be, QD_CursorGetUInt64Be>("u64be", true),
  };
}

// Each width in each order over a span one byte short of two values: the first value goes in
// and comes back in the right byte order; the second finds no room, and neither the span nor
// the caller's variable changes.
TEST(QdByteCursor, EveryWidthInBothOrdersAndNothingPastTheEnd) {
  const uint64_t first = 0x8877665544332211ull, second = 0x0102030405060708ull;
  for (const CursorRow& row : CursorRows()) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 2 the
    // mask is 0xFFFF, and the value expected back is 0x2211.
    const uint64_t mask = row.width == 8 ? ~0ull : (1ull << (8 * row.width)) - 1;
    std::vector<unsigned char> buf(2 * row.width + 1, 0xEE);  // a guard byte after the span
    const size_t span = 2 * row.width - 1;
    QD_BYTE_CURSOR c;
    QD_CursorInit(&c, buf.data(), span);
    EXPECT_EQ(row.put(&c, first), 0) << row.name;
    EXPECT_EQ(row.put(&c, second), QD_ERANGE) << row.name;
    EXPECT_EQ(QD_CursorStatus(&c), QD_ERANGE) << row.name;
    EXPECT_EQ(QD_CursorOffset(&c), row.width) << row.name;
    for (size_t i = 0; i < row.width; ++i) {
      const size_t shift = 8 * (row.bigEndian ? row.width - 1 - i : i);
      EXPECT_EQ(buf[i], static_cast<unsigned char>(first >> shift)) << row.name << " byte " << i;
    }
    // Starts right after the first value, so it also covers the width - 1 free bytes inside the
    // span, where a partly written second value would show.
    for (size_t i = row.width; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE) << row.name << " " << i;

    QD_CursorInitRead(&c, buf.data(), span);
    uint64_t v = 0;
    EXPECT_EQ(row.get(&c, &v), 0) << row.name;
    EXPECT_EQ(v, first & mask) << row.name;
    v = 42;
    EXPECT_EQ(row.get(&c, &v), QD_ERANGE) << row.name;
    EXPECT_EQ(v, 42u) << row.name;  // the output is left as it was
    EXPECT_EQ(QD_CursorOffset(&c), row.width) << row.name;
  }
}

// After a failure every later call fails too, even one that would fit, and changes nothing.
TEST(QdByteCursor, FirstFailureSticks) {
  unsigned char buf[3] = {1, 2, 3};
  QD_BYTE_CURSOR c;
  QD_CursorInitRead(&c, buf, sizeof buf);
  uint32_t wide = 7;
  uint8_t narrow = 9;
  // Four bytes do not fit in three, but the one-byte reads after it would, so their failure can
  // only come from the earlier one.
  EXPECT_EQ(QD_CursorGetUInt32Be(&c, &wide), QD_ERANGE);
  EXPECT_EQ(QD_CursorGetUInt8(&c, &narrow), QD_ERANGE);
  char text[4] = "xyz";
  EXPECT_EQ(QD_CursorGetText(&c, text, sizeof text, 1), QD_ERANGE);
  EXPECT_EQ(wide, 7u);
  EXPECT_EQ(narrow, 9);
  EXPECT_STREQ(text, "xyz");
  EXPECT_EQ(QD_CursorOffset(&c), 0u);

  // Initialising again clears the error. The three bytes then fill the span exactly, 0xBBCC being
  // stored as CC BB.
  QD_CursorInit(&c, buf, sizeof buf);
  EXPECT_EQ(QD_CursorPutUInt8(&c, 0xAA), 0);
  EXPECT_EQ(QD_CursorPutUInt16Le(&c, 0xBBCC), 0);
  EXPECT_EQ(QD_CursorPutUInt8(&c, 0xDD), QD_ERANGE);
  // The bytes of the previous run stay in place and serve as the check that none of these three
  // puts wrote anything.
  QD_CursorInit(&c, buf, sizeof buf);
  EXPECT_EQ(QD_CursorPutUInt64Le(&c, 0), QD_ERANGE);
  EXPECT_EQ(QD_CursorPutBytes(&c, "q", 1), QD_ERANGE);
  EXPECT_EQ(QD_CursorPutText(&c, "q", 1, ' '), QD_ERANGE);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[1], 0xCC);
  EXPECT_EQ(buf[2], 0xBB);
}

TEST(QdByteCursor, ReadOnlyCursorRefusesWrites) {
  unsigned char buf[4] = {1, 2, 3, 4};
  QD_BYTE_CURSOR c;
  QD_CursorInitRead(&c, buf, sizeof buf);
  // Two bytes would fit in the four, so the refusal comes from the read mode, and its status
  // differs from that for lack of room.
  EXPECT_EQ(QD_CursorPutUInt16Be(&c, 0xFFFF), QD_EBADF);
  EXPECT_EQ(QD_CursorStatus(&c), QD_EBADF);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(QD_CursorOffset(&c), 0u);
}

TEST(QdByteCursor, ZeroLengthSpan) {
  QD_BYTE_CURSOR c;
  QD_CursorInit(&c, nullptr, 0);
  char text[2] = "k";
  EXPECT_EQ(QD_CursorPutBytes(&c, "", 0), 0);
  EXPECT_EQ(QD_CursorGetBytes(&c, text, 0), 0);
  // The field width decides how much room is needed, not the text: width 0 succeeds even with a
  // longer text.
  EXPECT_EQ(QD_CursorPutText(&c, "abc", 0, ' '), 0);
  // A zero-width field still terminates the output, which turns "k" into an empty string.
  EXPECT_EQ(QD_CursorGetText(&c, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(QD_CursorOffset(&c), 0u);
  uint8_t b = 5;
  EXPECT_EQ(QD_CursorGetUInt8(&c, &b), QD_ERANGE);
  EXPECT_EQ(b, 5);
  // A fresh start is needed here, or the put would fail merely because of the get before it.
  QD_CursorInit(&c, nullptr, 0);
  EXPECT_EQ(QD_CursorPutUInt8(&c, 1), QD_ERANGE);
}

TEST(QdByteCursor, ByteRunsInSequence) {
  unsigned char buf[6] = {};
  QD_BYTE_CURSOR c;
  QD_CursorInit(&c, buf, sizeof buf);
  // The single results are ignored on purpose: the first failure sticks, so one look at the status
  // after the run covers all three calls.
  QD_CursorPutBytes(&c, "ab", 2);
  QD_CursorPutUInt16Be(&c, 0x0102);
  QD_CursorPutBytes(&c, "cd", 2);
  ASSERT_EQ(QD_CursorStatus(&c), 0);
  // The literal is split because c and d are hexadecimal digits and would otherwise be taken into
  // the \x02 escape.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), std::string("ab\x01\x02" "cd", 6));
  QD_CursorInitRead(&c, buf, sizeof buf);
  char run[4] = {};
  uint16_t word = 0;
  QD_CursorGetBytes(&c, run, 2);
  QD_CursorGetUInt16Be(&c, &word);
  QD_CursorGetBytes(&c, run + 2, 2);
  ASSERT_EQ(QD_CursorStatus(&c), 0);
  EXPECT_EQ(std::string(run, 4), "abcd");
  EXPECT_EQ(word, 0x0102);
  EXPECT_EQ(QD_CursorOffset(&c), 6u);
}

TEST(QdByteCursor, FixedWidthTextsWrite) {
  struct Case {
    const char* text;
    size_t width;
    char pad;
    std::string field;
  };
  // The last row shows that a null text counts as empty and gives a field of padding only.
  const Case cases[] = {
      {"ab", 5, ' ', "ab   "},
      {"ab", 4, '\0', std::string("ab\0\0", 4)},
      {"abcdef", 4, ' ', "abcd"},  // cut to the width
      {"abcd", 4, ' ', "abcd"},
      {nullptr, 3, '0', "000"},
  };
  for (const Case& t : cases) {
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    QD_BYTE_CURSOR c;
    // The span ends at the field although the buffer goes on, which leaves buf[t.width] as a
    // guard; widths must therefore stay below 8.
    QD_CursorInit(&c, buf, t.width);
    EXPECT_EQ(QD_CursorPutText(&c, t.text, t.width, t.pad), 0) << t.field;
    EXPECT_EQ(std::string(buf, t.width), t.field);
    EXPECT_EQ(buf[t.width], 'Z') << t.field;
    EXPECT_EQ(QD_CursorOffset(&c), t.width);
  }
}

TEST(QdByteCursor, FixedWidthTextsRead) {
  struct Case {
    std::string field;
    size_t outSize;
    const char* text;
  };
  const Case cases[] = {
      {"ab  ", 8, "ab  "},                      // padding other than NUL stays
      {std::string("ab\0d", 4), 8, "ab"},       // the text ends at the first NUL
      {"abcd", 3, "ab"},                        // cut to the room
      {"abcd", 5, "abcd"},                      // a full field, terminated
  };
  for (const Case& t : cases) {
    QD_BYTE_CURSOR c;
    // The extra byte is readable because a std::string keeps a NUL after its content. With it in
    // the span, a read that ran past the field would succeed and show in the offset.
    QD_CursorInitRead(&c, t.field.data(), t.field.size() + 1);  // and the byte after it
    char out[8];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(QD_CursorGetText(&c, out, t.outSize, t.field.size()), 0);
    EXPECT_STREQ(out, t.text);
    EXPECT_EQ(QD_CursorOffset(&c), t.field.size());  // the whole width, whatever was kept
  }
  const char field[2] = {'a', 'b'};
  QD_BYTE_CURSOR c;
  QD_CursorInitRead(&c, field, sizeof field);
  char untouched = 'Z';
  // With no room at all not even the terminator is written, yet the field is still consumed.
  EXPECT_EQ(QD_CursorGetText(&c, &untouched, 0, 2), 0);
  EXPECT_EQ(untouched, 'Z');
  EXPECT_EQ(QD_CursorOffset(&c), 2u);
}

}  // namespace
