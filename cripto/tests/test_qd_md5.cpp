// MD5: the RFC 1321 test suite, whole and in uneven pieces; the context is wiped at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qd_md5.h"

namespace {

// Writes two lower-case digits for each byte, high half first, as the digests in the table are
// written.
std::string hex(const unsigned char *d, size_t n) {
  static const char *x = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += x[d[i] >> 4];
    s += x[d[i] & 15];
  }
  return s;
}

// The input is a C string, so it ends at its first NUL and cannot carry binary data.
struct Vector {
  const char *input;
  const char *digest;
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Looks at the raw bytes of the structure, padding included, so one leftover byte anywhere gives
// false.
bool all_zero(const QD_MD5_CONTEXT &c) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&c);
  for (size_t i = 0; i < sizeof c; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Runs each vector twice on one context. The second start works on a context that the first finish
// wiped, so it must set up everything again.
TEST(QdMd5, Rfc1321SuiteWholeAndInPieces) {
  const size_t pieces[] = {1, 3, 7, 2, 64, 5, 13};
  for (const auto &v : kRfc1321) {
    SCOPED_TRACE(v.input);
    const std::string in = v.input;
    QD_MD5_CONTEXT ctx;
    unsigned char d[QD_MD5_DIGEST_SIZE];
    ASSERT_EQ(QD_Md5Init(&ctx), &ctx);
    QD_Md5Update(&ctx, in.data(), in.size());
    QD_Md5Final(d, &ctx);
    EXPECT_EQ(hex(d, 16), v.digest);
    EXPECT_TRUE(all_zero(ctx));

    QD_Md5Init(&ctx);
    size_t off = 0;
    for (size_t k = 0; off < in.size(); ++k) {
      // Cuts the last piece to the rest: 80 bytes go in as 1, 3, 7, 2, 64 and 3, and the piece of
      // 64 crosses the block boundary. The empty input skips the loop and gets just the empty
      // update below.
      size_t n = std::min(pieces[k % 7], in.size() - off);
      QD_Md5Update(&ctx, in.data() + off, n);
      off += n;
    }
    QD_Md5Update(&ctx, in.data(), 0);  // an empty piece changes nothing
    QD_Md5Final(d, &ctx);
    EXPECT_EQ(hex(d, 16), v.digest);
    EXPECT_TRUE(all_zero(ctx));
  }
}

// 1000 is no multiple of 64, so the part left over from a block shifts from call to call: 40 bytes
// wait after the first update, 16 after the second.
TEST(QdMd5, MillionAsAcrossBlockBoundaries) {
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) QD_Md5Update(&ctx, chunk.data(), chunk.size());
  unsigned char d[16];
  QD_Md5Final(d, &ctx);
  EXPECT_EQ(hex(d, 16), "7707d6ae4e027c70eea2a935c2296f21");
}

// The refused calls must leave no trace: the digest at the end is that of "abc" alone. Two null
// pointers to the finish must simply return.
TEST(QdMd5, NullArgumentsAreRefusedWithoutHarm) {
  EXPECT_EQ(QD_Md5Init(nullptr), nullptr);
  QD_MD5_CONTEXT ctx;
  QD_Md5Init(&ctx);
  QD_Md5Update(nullptr, "abc", 3);
  QD_Md5Update(&ctx, nullptr, 3);  // ignored
  QD_Md5Update(&ctx, "abc", 3);
  QD_Md5Final(nullptr, nullptr);
  unsigned char d[16];
  QD_Md5Final(d, &ctx);
  EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
