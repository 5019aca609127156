// Path strings: split, join and separators.
#include "qd_pathstr.h"

#include <gtest/gtest.h>

#include <string>

#include "qd_mem.h"

namespace {

// Pins down how paths are split, joined and rewritten to one kind of separator. The two tables run
// each row through a single call and compare the resulting text, and for joins the returned size
// too. The remaining tests take the edges: a missing buffer, sizes one byte short, given lengths,
// allocated results and rewriting in place. The tests share no state, so their order does not
// matter.
struct SplitCase {
  const char* path;
  const char* directory;
  const char* base;
};

TEST(PathSplit, Table) {
  // Trailing separators are dropped before the split, so "/a/b//" gives "/a" and "b". Without a
  // directory the answer is ".", and a root comes back as "/" even when written with backslashes.
  const SplitCase cases[] = {
      {"a/b/", "a", "b"},        {"/b", "/", "b"},     {"b", ".", "b"},
      {"", ".", ""},             {"//", "/", "/"},     {"a\\b\\c.ini", "a\\b", "c.ini"},
      {"a//b", "a", "b"},        {"\\\\x", "/", "x"},  {"/a/b//", "/a", "b"},
      {"C:\\x\\y.ini", "C:\\x", "y.ini"},
  };
  for (const SplitCase& c : cases) {
    // Filled beforehand so that a part left unwritten fails the comparison.
    char directory[64] = "garbage";
    char base[64] = "garbage";
    EXPECT_EQ(QD_PathSplit(directory, sizeof directory, base, sizeof base, c.path), 0) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
    EXPECT_STREQ(base, c.base) << c.path;
  }
}

TEST(PathSplit, EitherBufferMayBeMissingAndEachMustFit) {
  char part[8];
  EXPECT_EQ(QD_PathSplit(nullptr, 0, part, sizeof part, "dir/name"), 0);
  EXPECT_STREQ(part, "name");
  EXPECT_EQ(QD_PathSplit(part, sizeof part, nullptr, 0, "dir/name"), 0);
  EXPECT_STREQ(part, "dir");
  // "name" needs 5 bytes with its NUL; "dir" needs 4.
  EXPECT_EQ(QD_PathSplit(nullptr, 0, part, 4, "dir/name"), QD_ENAMETOOLONG);
  EXPECT_EQ(QD_PathSplit(part, 5, nullptr, 0, "dir/name"), 0);
  EXPECT_EQ(QD_PathSplit(part, 3, nullptr, 0, "dir/name"), QD_ENAMETOOLONG);
  // A null path is an error, unlike the empty path, which splits into "." and "".
  EXPECT_EQ(QD_PathSplit(part, sizeof part, nullptr, 0, nullptr), QD_EINVAL);
}

struct JoinCase {
  const char* directory;
  const char* name;
  const char* result;
  // Counts the NUL: "dir/file" has 8 characters, so 9.
  size_t returned;
};

TEST(PathJoin, Table) {
  const JoinCase cases[] = {
      {"C:\\x\\", "\\y.ini", "C:\\x/y.ini", 11},
      {"", "y", "y", 2},
      {"dir", "file", "dir/file", 9},
      {"dir/", "file", "dir/file", 9},
      {"dir//", "//file", "dir///file", 11},  // only one separator is dropped on each side
      {"/", "x", "/x", 3},                   // the root stays absolute
      {"dir", "", "dir/", 5},
  };
  for (const JoinCase& c : cases) {
    char buffer[64];
    EXPECT_EQ(QD_PathJoin(buffer, sizeof buffer, c.directory, c.name), c.returned)
        << c.directory << " + " << c.name;
    EXPECT_STREQ(buffer, c.result) << c.directory << " + " << c.name;
  }
}

TEST(PathJoin, SizeLimits) {
  char buffer[16];
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(QD_PathJoin(buffer, 0, "a", "b"), 0u);
  EXPECT_EQ(buffer[0], 'z');
  // "a/b" needs 4 bytes.
  EXPECT_EQ(QD_PathJoin(buffer, 4, "a", "b"), 4u);
  EXPECT_STREQ(buffer, "a/b");
  // Too small a buffer gives 1, while 0 came from a size of 0.
  EXPECT_EQ(QD_PathJoin(buffer, 3, "a", "b"), 1u);
  EXPECT_EQ(buffer[2], '\0');  // terminated at size-1 even when it does not fit
  // The separator is counted even without a directory: "b" needs 3 bytes here.
  EXPECT_EQ(QD_PathJoin(buffer, 2, "", "b"), 1u);
  EXPECT_EQ(QD_PathJoin(buffer, 3, "", "b"), 2u);
  EXPECT_STREQ(buffer, "b");
  // Given lengths take only part of the texts.
  EXPECT_EQ(QD_PathJoinN(buffer, sizeof buffer, "dirXX", 3, "nameYY", 4), 9u);
  // 3 + 1 + 4 characters and the NUL make the 9 returned.
  EXPECT_STREQ(buffer, "dir/name");
}

TEST(PathJoin, AllocForm) {
  char* joined = QD_PathJoinAlloc("C:\\x\\", "\\y.ini");
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "C:\\x/y.ini");
  // The caller owns the joined string and must release it.
  QD_MemFree(joined);
}

TEST(PathSeparators, EveryKindBecomesTheOneAsked) {
  char buffer[32];
  // Passing 0 selects '/'.
  EXPECT_STREQ(QD_PathSetSeparators(buffer, "a\\b/c", 0), "a/b/c");
  EXPECT_STREQ(QD_PathSetSeparators(buffer, "a\\b/c", '\\'), "a\\b\\c");
  // An array, because the text is overwritten in place and a literal must not be.
  char inPlace[] = "\\morvo\\config/x";
  EXPECT_STREQ(QD_PathSetSeparators(inPlace, inPlace, 0), "/morvo/config/x");
  char* copy = QD_PathSetSeparatorsAlloc("x\\y", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "x/y");
  QD_MemFree(copy);
  EXPECT_EQ(QD_PathIsSeparator('/'), 1);
  EXPECT_EQ(QD_PathIsSeparator('\\'), 1);
  EXPECT_EQ(QD_PathIsSeparator(':'), 0);
}

}  // namespace
