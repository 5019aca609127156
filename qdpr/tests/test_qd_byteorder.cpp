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
  std::function<int(void*, uint64_t)> put;
  std::function<int(uint64_t*, const void*)> get;
  int width;
  bool bigEndian;
  std::vector<uint64_t> values;  // the bit patterns, zero-extended
};

template <typename T, int (*Put)(void*, T), int (*Get)(T*, const void*)>
Row MakeRow(const char* name, bool bigEndian) {
  using U = std::make_unsigned_t<T>;
  Row r;
  r.name = name;
  r.width = sizeof(T);
  r.bigEndian = bigEndian;
  r.put = [](void* b, uint64_t bits) { return Put(b, static_cast<T>(static_cast<U>(bits))); };
  r.get = [](uint64_t* out, const void* b) {
    T v;
    const int n = Get(&v, b);
    *out = static_cast<U>(v);
    return n;
  };
  const U max = static_cast<U>(std::numeric_limits<T>::max());
  const U min = static_cast<U>(std::numeric_limits<T>::min());
  r.values = {0, 1, max, min, static_cast<U>(max - 1), static_cast<U>(min + 1),
              static_cast<U>(0x0102030405060708ULL)};
  return r;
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
  alignas(16) unsigned char buf[32];
  for (const Row& row : rows) {
    for (uint64_t bits : row.values) {
      for (int misalign = 1; misalign <= 3; ++misalign) {
        memset(buf, 0xEE, sizeof buf);
        unsigned char* p = buf + misalign;
        ASSERT_EQ(row.put(p, bits), row.width) << row.name;
        for (int i = 0; i < row.width; ++i) {
          const int shift = 8 * (row.bigEndian ? row.width - 1 - i : i);
          EXPECT_EQ(p[i], static_cast<unsigned char>(bits >> shift)) << row.name << " byte " << i;
        }
        EXPECT_EQ(p[row.width], 0xEE) << row.name;  // nothing written past the value
        EXPECT_EQ(p[-1], 0xEE) << row.name;
        uint64_t back = ~bits;
        ASSERT_EQ(row.get(&back, p), row.width) << row.name;
        EXPECT_EQ(back, bits) << row.name;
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
  const unsigned char neg[4] = {0x80, 0, 0, 0};
  int32_t w;
  QD_GetInt32Be(&w, neg);
  EXPECT_EQ(w, INT32_MIN);
  QD_GetInt32Le(&w, neg);
  EXPECT_EQ(w, 128);
}

TEST(QdByteOrder, BoundedCopies) {
  char dst[8] = {};
  EXPECT_EQ(QD_PutBytes(dst, 3, "abcdef", 6), 3u);
  EXPECT_EQ(std::string(dst, 4), std::string("abc\0", 4));
  EXPECT_EQ(QD_GetBytes(dst, 2, "xyz", 3), 2u);
  EXPECT_EQ(std::string(dst, 3), "xyc");
  EXPECT_EQ(QD_PutBytes(dst, 8, "q", 0), 0u);
}

}  // namespace
