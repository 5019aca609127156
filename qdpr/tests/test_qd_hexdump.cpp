/*
 * Checks the exact text and the moving offset of a hex dump that is made one line at a time.
 * Line() passes the caller's offset to QD_HexDump and returns one line as a string; the offset
 * then stands at the next line, so a second call with it goes on through the data. The last tests
 * send the same format through a callback and to stdout. Expected positions add up from fixed
 * widths: 48 characters of hex, 2 blanks and 17 of ASCII, after the address or offset column.
 */
#include "qd_hexdump.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

std::string Line(const void* data, size_t length, unsigned flags, size_t* offset,
                 size_t lineSize = 100) {
  // The '#' fill makes untouched bytes visible. QD_HexDump returns a character count and adds no
  // NUL, so the string is built from the pointer and that count.
  char buf[128];
  memset(buf, '#', sizeof buf);
  const size_t n = QD_HexDump(buf, lineSize, offset, data, length, flags);
  EXPECT_EQ(buf[n], n < lineSize ? '#' : buf[n]);  // nothing written past the line
  return std::string(buf, n);
}

// Formats the low 32 bits of the pointer, as the address column does: 0x7ffd12345678 becomes
// "12345678".
std::string Hex8(const void* p) {
  char b[16];
  snprintf(b, sizeof b, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

const char kSixteen[] = "0123456789ABCDEF";

TEST(QdHexDump, FullLineWithAsciiColumn) {
  size_t off = 0;
  const std::string line = Line(kSixteen, 16, QD_HEXDUMP_ASCII, &off);
  EXPECT_EQ(line,
            "30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  "
            "01234567 89ABCDEF");
  // Searching from 48 skips the zeros inside the hex part.
  EXPECT_EQ(line.find('0', 48), 50u);  // the ASCII column starts at 50
  EXPECT_EQ(off, 16u);

  off = 0;
  const std::string bare = Line(kSixteen, 16, 0, &off);
  EXPECT_EQ(bare, "30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46");
  EXPECT_EQ(bare.size(), 48u);  // exactly the minimum line size without columns
}

TEST(QdHexDump, AddressColumn) {
  size_t off = 0;
  const std::string line = Line(kSixteen, 16, QD_HEXDUMP_ADDRESS | QD_HEXDUMP_ASCII, &off);
  // Has to end the test on failure, because substr(60) throws on a shorter string. 79 is 12 for
  // the address column, then 48 + 2 + 17.
  ASSERT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(0, 12), "0x" + Hex8(kSixteen) + ": ");
  EXPECT_EQ(line.substr(12, 2), "30");
  EXPECT_EQ(line.substr(60), "  01234567 89ABCDEF");  // ASCII from position 62
}

TEST(QdHexDump, OffsetColumnWidthFollowsTheLength) {
  std::vector<unsigned char> data(300, 0x41);
  struct {
    size_t length;
    // The width depends on the length, not on the offset printed: both print offset 0, yet 254
    // gives two digits and 255 gives four.
    const char* first;
  } cases[] = {{16, "0x00: 41"}, {254, "0x00: 41"}, {255, "0x0000: 41"}, {300, "0x0000: 41"}};
  for (const auto& c : cases) {
    size_t off = 0;
    EXPECT_EQ(Line(data.data(), c.length, QD_HEXDUMP_OFFSET, &off).substr(0, strlen(c.first)),
              c.first)
        << c.length;
  }
  size_t off = 16;
  EXPECT_EQ(Line(data.data(), 300, QD_HEXDUMP_OFFSET, &off).substr(0, 10), "0x0010: 41");
  EXPECT_EQ(off, 32u);
  // Offset column plus ASCII: the column starts at 2 x (offset bytes) + 54.
  off = 0;
  const std::string l = Line(data.data(), 300, QD_HEXDUMP_OFFSET | QD_HEXDUMP_ASCII, &off);
  EXPECT_EQ(l.find('A'), 58u);
  // With both columns asked for, the address wins.
  off = 0;
  EXPECT_EQ(Line(data.data(), 16, QD_HEXDUMP_OFFSET | QD_HEXDUMP_ADDRESS, &off).substr(0, 12),
            "0x" + Hex8(data.data()) + ": ");
}

TEST(QdHexDump, PartialLinesAndTheEnd) {
  const unsigned char data[] = {'a', 'b', 0x00, 0x7F, 0x80, ' ', '~'};
  size_t off = 0;
  EXPECT_EQ(Line(data, 3, 0, &off), "61 62 00");
  off = 0;
  // Seven bytes take 20 characters, so 28 blanks fill the hex part and 2 more lead to the ASCII
  // column at 50. 0x00, 0x7F and 0x80 show as dots.
  EXPECT_EQ(Line(data, 7, QD_HEXDUMP_ASCII, &off),
            "61 62 00 7f 80 20 7e" + std::string(48 - 20 + 2, ' ') + "ab... ~");
  EXPECT_EQ(off, 7u);
  EXPECT_EQ(Line(data, 7, QD_HEXDUMP_ASCII, &off), "");  // nothing left: no column, nothing
  EXPECT_EQ(Line(data, 7, QD_HEXDUMP_OFFSET, &off), "0x07: ");
  EXPECT_EQ(off, 7u);
}

TEST(QdHexDump, SmallBufferGivesAsterisks) {
  size_t off = 0;
  char buf[10];
  EXPECT_EQ(QD_HexDump(buf, 10, &off, kSixteen, 16, 0), 9u);
  EXPECT_EQ(std::string(buf, 9), "*********");
  EXPECT_EQ(off, 16u);  // still moves on, so a loop over the data ends
  // The exact minimum sizes pass, one less does not.
  struct {
    unsigned flags;
    size_t need;
  } cases[] = {{0, 48},
               {QD_HEXDUMP_ASCII, 67},
               {QD_HEXDUMP_ADDRESS, 60},
               {QD_HEXDUMP_ADDRESS | QD_HEXDUMP_ASCII, 79},
               {QD_HEXDUMP_OFFSET, 54},
               {QD_HEXDUMP_OFFSET | QD_HEXDUMP_ASCII, 73}};
  for (const auto& c : cases) {
    off = 0;
    EXPECT_NE(Line(kSixteen, 16, c.flags, &off, c.need)[0], '*') << c.flags;
    off = 0;
    // A size that is too small gives one asterisk less than the size: 47 gives 46, and Line()
    // checks that the byte after them is untouched.
    EXPECT_EQ(Line(kSixteen, 16, c.flags, &off, c.need - 1), std::string(c.need - 2, '*'))
        << c.flags;
  }
}

TEST(QdHexDump, AlignedFirstLine) {
  alignas(16) unsigned char buf[48];
  for (int i = 0; i < 48; ++i) buf[i] = static_cast<unsigned char>(i);
  const unsigned char* data = buf + 5;
  size_t off = 0;
  const std::string first = Line(data, 30, QD_HEXDUMP_ADDRESS | QD_HEXDUMP_ALIGN | QD_HEXDUMP_ASCII, &off);
  // The data starts at low address bits 5, so the first line takes 16 - 5 = 11 bytes. Five empty
  // slots of 3 characters put "05" at 12 + 15 = 27, and two blanks replace the ": " after the
  // address.
  EXPECT_EQ(off, 11u);  // slots 5..15
  EXPECT_EQ(first.substr(0, 12), "0x" + Hex8(data) + "  ");
  EXPECT_EQ(first.substr(12, 15), std::string(15, ' '));
  EXPECT_EQ(first.substr(27, 2), "05");
  EXPECT_EQ(first.substr(12 + 3 * 8 + 1, 2), "08");  // address low bits 8: after the gap
  EXPECT_EQ(first.size(), 79u);
  const std::string second =
      Line(data, 30, QD_HEXDUMP_ADDRESS | QD_HEXDUMP_ALIGN | QD_HEXDUMP_ASCII, &off);
  EXPECT_EQ(second.substr(0, 14), "0x" + Hex8(buf + 16) + ": 10");
  EXPECT_EQ(off, 27u);
}

TEST(QdHexDump, TextFlagDumpsTheNul) {
  size_t off = 0;
  // With a length of 0 the flag takes the count from the text itself, its NUL included.
  EXPECT_EQ(Line("AB", 0, QD_HEXDUMP_TEXT, &off), "41 42 00");
  off = 0;
  EXPECT_EQ(Line("AB", 0, 0, &off), "");
}

struct Collected {
  std::vector<std::string> lines;
};

void Collect(const char* line, size_t length, void* user) {
  static_cast<Collected*>(user)->lines.emplace_back(line, length);
}

TEST(QdHexDump, LinesMakeOneMoreCallAfterTheLast) {
  std::vector<unsigned char> data(40, 'z');
  Collected c;
  QD_HexDumpLines(Collect, &c, data.data(), data.size(), QD_HEXDUMP_OFFSET | QD_HEXDUMP_ASCII);
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0].substr(0, 6), "0x00: ");
  EXPECT_EQ(c.lines[1].substr(0, 6), "0x10: ");
  EXPECT_EQ(c.lines[2].substr(0, 6), "0x20: ");
  // The closing call carries the end offset, 40 = 0x28, and no data.
  EXPECT_EQ(c.lines[3], "0x28: ");
  Collected empty;
  QD_HexDumpLines(Collect, &empty, data.data(), 0, 0);
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.lines[0], "");
}

TEST(QdHexDump, ToStdout) {
  testing::internal::CaptureStdout();
  QD_HexDumpToStdout(std::string(100, 't').c_str(), "hi", 2, QD_HEXDUMP_ASCII);
  const std::string out = testing::internal::GetCapturedStdout();
  // The prefix line is cut to 79 characters; the second newline at the end belongs to the empty
  // closing line.
  EXPECT_EQ(out, std::string(79, 't') + "\n" + "68 69" + std::string(45, ' ') + "hi\n\n");
}

}  // namespace
