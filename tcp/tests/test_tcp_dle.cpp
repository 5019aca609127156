// Serial-style framing helpers: escaping, LRC and the frame layout.
#include <gtest/gtest.h>

#include <vector>

#include "tcp_dle.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(TcpDle, EscapeReplacesTheThreeSpecialBytes) {
  // 0x0D, 0x10 and 0x8D each become 0x10 plus two upper-case hex digits, while the neighbour 0x11
  // and the zero byte pass unchanged: 6 bytes in, 3 + 3 * 3 = 12 out.
  const Bytes in = {'A', 0x0D, 0x10, 0x8D, 0x11, 0x00};
  unsigned char out[32];
  int n = TCP_DleEscape(in.data(), static_cast<int>(in.size()), out, sizeof out);
  const Bytes want = {'A', 0x10, '0', 'D', 0x10, '1', '0', 0x10, '8', 'D', 0x11, 0x00};
  ASSERT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(Bytes(out, out + n), want);
  unsigned char back[32];
  int m = TCP_DleUnescape(out, n, back, sizeof back);
  EXPECT_EQ(Bytes(back, back + m), in);
}

TEST(TcpDle, RoundTripOfEveryByteValue) {
  Bytes in(256);
  for (int i = 0; i < 256; ++i) in[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> out(3 * 256), back(256);
  int n = TCP_DleEscape(in.data(), 256, out.data(), static_cast<int>(out.size()));
  // Only three of the 256 values are escaped and each grows by two bytes, giving 262.
  EXPECT_EQ(n, 256 + 3 * 2);
  EXPECT_EQ(TCP_DleUnescape(out.data(), n, back.data(), 256), 256);
  EXPECT_EQ(back, in);
}

TEST(TcpDle, RefusesShortOutputAndBadEscapes) {
  const unsigned char in[] = {0x10, 'A'};
  unsigned char out[4];
  EXPECT_EQ(TCP_DleEscape(in, 2, out, 3), -1);  // needs 4
  EXPECT_EQ(TCP_DleEscape(in, 2, out, 4), 4);
  // The input ends after one of the two hex digits.
  const unsigned char bad1[] = {'x', 0x10, '1'};
  // 'G' is no hex digit, though the length is right.
  const unsigned char bad2[] = {0x10, 'G', '0'};
  EXPECT_EQ(TCP_DleUnescape(bad1, 3, out, sizeof out), -1);
  EXPECT_EQ(TCP_DleUnescape(bad2, 3, out, sizeof out), -1);
  // Empty input is a success of 0 bytes, even with no room for output, and so differs from the -1
  // of a failure.
  EXPECT_EQ(TCP_DleUnescape(in, 0, out, 0), 0);
}

TEST(TcpDle, FrameLayoutWithLrc) {
  const unsigned char data[] = {'1', 0x0D, '2'};
  unsigned char out[32];
  int n = TCP_DleFrame(data, 3, out, sizeof out);
  // escaped data: '1' 10 '0' 'D' '2'; LRC over it and DLE ETX.
  unsigned char lrc = 0;
  // The opening 0x10 0x02 stays out of the sum, but the closing 0x10 0x03 is in it. Here the
  // result is 0x74, so the frame carries '7' and '4' before the final 0x0D.
  for (unsigned char c : Bytes{'1', 0x10, '0', 'D', '2', 0x10, 0x03})
    lrc = static_cast<unsigned char>(lrc ^ c);
  const char *hex = "0123456789ABCDEF";
  const Bytes want = {0x10,
                      0x02,
                      '1',
                      0x10,
                      '0',
                      'D',
                      '2',
                      0x10,
                      0x03,
                      static_cast<unsigned char>(hex[lrc >> 4]),
                      static_cast<unsigned char>(hex[lrc & 15]),
                      0x0D};
  ASSERT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(Bytes(out, out + n), want);
  // The frame takes 12 bytes, so 11 is one too few.
  EXPECT_EQ(TCP_DleFrame(data, 3, out, 11), -1);
}

TEST(TcpDle, LrcAndHexConversions) {
  const unsigned char d[] = {0x12, 0x34, 0xFF};
  char l[2];
  TCP_LrcHex(d, 3, l);
  EXPECT_EQ(l[0], 'D');  // 0x12 ^ 0x34 ^ 0xFF = 0xD9
  EXPECT_EQ(l[1], '9');
  EXPECT_EQ(TCP_HexToInt("1aF", 3), 0x1AF);
  EXPECT_EQ(TCP_HexToInt("0G", 2), -1);
  // No digits at all is an error, not the value 0.
  EXPECT_EQ(TCP_HexToInt("1", 0), -1);
  char h[4];
  TCP_IntToHex(0xBEEF, 4, h);
  EXPECT_EQ(std::string(h, 4), "BEEF");
  // Only the lowest digits that fit are kept, so 0x1AB in two digits loses its leading 1.
  TCP_IntToHex(0x1AB, 2, h);
  EXPECT_EQ(std::string(h, 2), "AB");
}

}  // namespace
