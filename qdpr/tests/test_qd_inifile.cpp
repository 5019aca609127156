/*
 * Checks reading, writing, caching and rewriting of INI files by comparing whole file contents
 * byte for byte. A call goes through the cache: in write-through mode a change rewrites the file
 * at once, in deferred mode it waits for a flush or for a read that finds the file changed on
 * disk. The write and remove calls return nonzero on success, while the configure, cache and parse
 * calls return 0. The cache and its mode outlive a single test, so the fixture resets them around
 * each one and gives it a scratch directory.
 */
#include "qd_inifile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "inifile_test_util.h"
#include "plat_fault.h"
#include "qd_inifile_radixtree.h"

namespace {

using ini_test::Entries;
using ini_test::Get;
using ini_test::IdentityOf;
using ini_test::Listing;
using ini_test::ReadFile;
using ini_test::WriteFile;

class QdInifile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ini_test::ResetCache();
  }
  // gtest runs this even after a failed ASSERT in the test body, so a fault or a cached file left
  // by a test that stopped early is still cleared.
  void TearDown() override {
    PLAT_FaultClear(-1);
    ini_test::ResetCache();
  }
  std::string Path(const char* name) const { return dir_ / name; }
  // Tests start in write-through mode. Those that need several changes to land in one rewrite, or
  // to stay pending, call this first.
  void Deferred() { ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), 0); }

  ini_test::ScratchDir dir_;
};

TEST_F(QdInifile, WritingOneKeyToAMissingFileMakesTwoLines) {
  std::string path = Path("new.ini");
  EXPECT_NE(QD_InifileWriteString("Sec", "key", "value", path.c_str()), 0);
  // With no existing line to copy, a new file gets the default layout: headers without indent,
  // keys indented by two blanks, no blanks around '=' and CRLF.
  EXPECT_EQ(ReadFile(path), "[Sec]\r\n  key=value\r\n");
  EXPECT_EQ(Get("sec", "KEY", path), "value");
  // The listing is empty although new.ini exists, so it does not count the finished file; an entry
  // here would be a temporary left by the rewrite.
  EXPECT_TRUE(Listing(dir_.path(), "ini").empty());
}

TEST_F(QdInifile, ValuesThatTheReaderWouldTrimAreQuotedAndReadBackUnchanged) {
  std::string path = Path("quotes.ini");
  // The reader drops blanks around a value and then one surrounding pair of quotes. Values with
  // outer blanks, or with quotes of their own, therefore need an extra pair in the file; "plain"
  // does not.
  const std::vector<std::string> values = {" lead", "trail ", " ", "\tx", "\"q\"", "'q'",
                                           "\"", "plain", "a;b = c", ""};
  for (size_t i = 0; i < values.size(); ++i) {
    std::string key = "k" + std::to_string(i);
    ASSERT_NE(QD_InifileWriteString("S", key.c_str(), values[i].c_str(), path.c_str()), 0);
  }
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("  k0=\" lead\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  k7=plain\r\n"), std::string::npos) << text;
  // Read back from disk, not from the cache.
  ASSERT_EQ(QD_InifileCacheForget(path.c_str()), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    std::string key = "k" + std::to_string(i);
    EXPECT_EQ(Get("S", key.c_str(), path), values[i]) << key;
  }
}

TEST_F(QdInifile, GetStringCutsToTheBufferAndFallsBackToTheDefault) {
  std::string path = Path("cut.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\nsix=abcdef\r\n"));
  char buf[16];
  // The size includes the NUL and the result does not: size 5 holds "abcd" and returns 4. The
  // default is cut by the same rule, so "xyz" in 2 bytes becomes "x".
  EXPECT_EQ(QD_InifileGetString("S", "six", "d", buf, 5, path.c_str()), 4u);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(QD_InifileGetString("S", "six", "d", buf, 6, path.c_str()), 5u);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(QD_InifileGetString("S", "six", "d", buf, 7, path.c_str()), 6u);
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_EQ(QD_InifileGetString("S", "none", "xyz", buf, 2, path.c_str()), 1u);
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(QD_InifileGetString("S", "none", nullptr, buf, sizeof buf, path.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  memset(buf, '#', sizeof buf);
  // With size 0 there is no room even for the NUL, so the buffer must stay untouched.
  EXPECT_EQ(QD_InifileGetString("S", "six", "d", buf, 0, path.c_str()), 0u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(QD_InifileGetString("S", "six", "dflt", buf, sizeof buf, Path("absent.ini").c_str()),
            4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(QD_InifileGetString("S", "six", "dflt", buf, sizeof buf, nullptr), 4u);
}

TEST_F(QdInifile, NamesAndKeysIgnoreCaseAndASemicolonBelongsToTheValue) {
  std::string path = Path("case.ini");
  ASSERT_TRUE(WriteFile(path, "[Geral]\r\nPorta = 123 ; comentario\r\n"));
  EXPECT_EQ(Get("GERAL", "porta", path), "123 ; comentario");
  // The text after the semicolon is part of the value, so this is no whole number and the default
  // -5 comes back.
  EXPECT_EQ(QD_InifileGetInt("geral", "PORTA", -5, path.c_str()), -5);
  // Bytes other than A-Z compare exactly.
  ASSERT_TRUE(WriteFile(Path("accent.ini"), "[\xc3\x89]\r\nk=1\r\n"));
  EXPECT_EQ(Get("\xc3\x89", "k", Path("accent.ini")), "1");
  // The two names differ in their second byte, 0x89 against 0xA9. They are the upper and lower
  // case of one accented letter in UTF-8, but case is folded for A-Z alone.
  EXPECT_EQ(Get("\xc3\xa9", "k", Path("accent.ini")), "<default>");
}

TEST_F(QdInifile, GetIntReadsWholeDecimalNumbersOnly) {
  std::string path = Path("int.ini");
  ASSERT_TRUE(WriteFile(path,
                        "[N]\r\nneg=   -42\r\nplus=+7\r\nmixed=12ab\r\nempty=\r\nbig=2147483648\r\n"
                        "min=-2147483648\r\nlong=00000000000000000000123\r\n"));
  struct Case {
    const char* key;
    int32_t expected;
  } cases[] = {{"neg", -42},    {"plus", 7},          {"mixed", 99}, {"empty", 99},
               {"big", 99},     {"min", INT32_MIN},   {"long", 99},  {"missing", 99}};
  for (const Case& c : cases) {
    EXPECT_EQ(QD_InifileGetInt("N", c.key, 99, path.c_str()), c.expected) << c.key;
    // The file has no section "Primario"; with section N present, the result equals that of
    // QD_InifileGetInt.
    EXPECT_EQ(QD_InifileGetAproxInt("N", "Primario", c.key, 99, path.c_str()), c.expected) << c.key;
  }
  char buf[8];
  EXPECT_EQ(QD_InifileGetAproxString("n", "Primario", "NEG", "", buf, sizeof buf, path.c_str()), 3u);
  EXPECT_STREQ(buf, "-42");
  EXPECT_NE(QD_InifileWriteInt("N", "written", -1234567, path.c_str()), 0);
  EXPECT_EQ(QD_InifileGetInt("N", "written", 0, path.c_str()), -1234567);
}

TEST_F(QdInifile, ChangingOneValueKeepsCommentsBlankLinesOrderAndLayout) {
  std::string path = Path("layout.ini");
  const std::string before =
      "; configuration\r\n"
      "\r\n"
      "  [Alpha]  ; first\r\n"
      "key1 = one   ; c\r\n"
      "\t key2 =\t\"two\"  \r\n"
      "# not a comment\r\n"
      "\r\n"
      "[Beta]\r\n"
      "x=1\r\n";
  ASSERT_TRUE(WriteFile(path, before));
  EXPECT_EQ(Get("alpha", "key2", path), "two");
  EXPECT_NE(QD_InifileWriteString("Alpha", "key2", "deux", path.c_str()), 0);
  std::string expected = before;
  // Just the 5 characters of the quoted value are replaced. The tabs around '=' and the two blanks
  // at the end of the line stay, and the quotes go because "deux" does not need them.
  expected.replace(expected.find("\"two\""), 5, "deux");
  EXPECT_EQ(ReadFile(path), expected);
  // A changed value that needs quotes takes the quote character of its line.
  ASSERT_TRUE(WriteFile(path, "[A]\r\nk = 'x'\r\n"));
  EXPECT_NE(QD_InifileWriteString("A", "k", " spaced", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[A]\r\nk = ' spaced'\r\n");
}

// One line end is used for the whole rewritten file, so the CRLF after a=1 turns into LF although
// that line was not changed.
TEST_F(QdInifile, RewrittenFileUsesTheLineEndOfItsFirstLine) {
  std::string path = Path("lf.ini");
  ASSERT_TRUE(WriteFile(path, "[s]\na=1\r\nb=2\n"));
  EXPECT_NE(QD_InifileWriteString("s", "b", "3", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[s]\na=1\nb=3\n");
}

// The first occurrence wins, ignoring case. [a] repeats [A], so its whole content is skipped and y
// is not merged into [A]. A change in an unrelated section is enough to drop the repeated lines
// from the file.
TEST_F(QdInifile, RepeatedHeadersAndKeysAreIgnoredAndDroppedAtTheNextRewrite) {
  std::string path = Path("dup.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\r\nk=1\r\nk=2\r\n[B]\r\nx=1\r\n[a]\r\nk=3\r\ny=4\r\n"));
  EXPECT_EQ(Get("A", "k", path), "1");
  EXPECT_EQ(Get("A", "y", path), "<default>");
  EXPECT_NE(QD_InifileWriteString("B", "x", "2", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[A]\r\nk=1\r\n[B]\r\nx=2\r\n");
}

TEST_F(QdInifile, NewKeysEndTheirSectionAndNewSectionsEndTheFileInNameOrder) {
  std::string path = Path("new.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\r\na=1\r\n\r\n[C]\r\nc=1\r\n"));
  // Deferred mode puts the three changes into one rewrite, so the order in the file shows the
  // sorting and not the order of the calls.
  Deferred();
  EXPECT_NE(QD_InifileWriteString("Z", "z", "1", path.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("A", "b", "2", path.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("m", "m", "1", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[A]\r\na=1\r\n\r\n[C]\r\nc=1\r\n");  // deferred: disk untouched
  EXPECT_EQ(QD_InifileCacheFlush(path.c_str()), 0);
  // b follows the blank line, as that still belongs to [A], and copies the unindented layout of
  // a=1. [m] comes before [Z] because names sort without case; by byte value 'Z' would come first.
  EXPECT_EQ(ReadFile(path), "[A]\r\na=1\r\n\r\nb=2\r\n[C]\r\nc=1\r\n[m]\r\nm=1\r\n[Z]\r\nz=1\r\n");
}

TEST_F(QdInifile, RemovedKeysAndSectionsDisappearAndCommentsStay) {
  std::string path = Path("remove.ini");
  ASSERT_TRUE(
      WriteFile(path, "[A]\r\na=1\r\nb=2\r\n[B]\r\nx=1\r\n; about C\r\n[C]\r\nc=1\r\n"));
  EXPECT_NE(QD_InifileRemoveKey("A", "a", path.c_str()), 0);
  EXPECT_NE(QD_InifileRemoveSection("b", path.c_str()), 0);
  // The comment about C stood inside section B, yet it survives the removal of B: removing a
  // section takes out its header and keys, not its comments.
  EXPECT_EQ(ReadFile(path), "[A]\r\nb=2\r\n; about C\r\n[C]\r\nc=1\r\n");
  EXPECT_EQ(Get("A", "a", path), "<default>");
  // A null value removes the key and leaves an empty section behind; a null key, as in the next
  // call, removes the whole section.
  EXPECT_NE(QD_InifileWriteString("C", "c", nullptr, path.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("A", nullptr, nullptr, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "; about C\r\n[C]\r\n");
  char names[64];
  EXPECT_EQ(QD_InifileGetSectionNames(names, sizeof names, path.c_str()), 2u);
  EXPECT_EQ(Entries(names), std::vector<std::string>{"C"});
}

TEST_F(QdInifile, RemovingASectionThenWritingOneOfItsKeysLeavesThatKeyAlone) {
  std::string path = Path("resurrect.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\r\na=1\r\nb=2\r\n[B]\r\nx=1\r\n"));
  Deferred();
  EXPECT_NE(QD_InifileRemoveSection("A", path.c_str()), 0);
  // The value equals the one still on disk, but it must not be taken for no change, because the
  // pending removal would then delete b as well. The flush has to drop a, keep b and leave [A] in
  // its old place.
  EXPECT_NE(QD_InifileWriteString("A", "b", "2", path.c_str()), 0);  // its old value
  EXPECT_EQ(Get("A", "a", path), "<default>");
  EXPECT_EQ(Get("A", "b", path), "2");
  EXPECT_EQ(QD_InifileCacheFlush(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[A]\r\nb=2\r\n[B]\r\nx=1\r\n");
}

TEST_F(QdInifile, PendingChangesAreMergedIntoAFileChangedOnDisk) {
  std::string path = Path("merge.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\r\na=1\r\n"));
  Deferred();
  EXPECT_EQ(Get("A", "a", path), "1");
  EXPECT_NE(QD_InifileWriteString("A", "b", "2", path.c_str()), 0);
  // Another writer changes the file meanwhile.
  ASSERT_TRUE(WriteFile(path, "[A]\r\na=9\r\n[N]\r\nn=1\r\n"));
  // This read notices the new file content, applies the pending b=2 to it and writes the result,
  // even in deferred mode. Values of the other writer that were not changed here, a=9 and [N], are
  // kept.
  EXPECT_EQ(Get("A", "a", path), "9");
  EXPECT_EQ(ReadFile(path), "[A]\r\na=9\r\nb=2\r\n[N]\r\nn=1\r\n");
  EXPECT_EQ(Get("A", "b", path), "2");
  EXPECT_EQ(Get("N", "n", path), "1");
}

TEST_F(QdInifile, SettingTheCurrentValueSucceedsWithoutRewriting) {
  std::string path = Path("same.ini");
  ASSERT_TRUE(WriteFile(path, "[A]\r\na=1\r\n"));
  ini_test::Identity before = IdentityOf(path);
  // The renames are counted from here. A rewrite ends in exactly one rename, which gives the file
  // a new identity, so a count of 0 and an equal identity both show that the file was left alone.
  PLAT_FaultClear(PLAT_FAULT_RENAME);
  EXPECT_NE(QD_InifileWriteString("a", "A", "1", path.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 0u);
  EXPECT_TRUE(IdentityOf(path) == before);
  EXPECT_NE(QD_InifileWriteString("A", "a", "2", path.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);
  EXPECT_FALSE(IdentityOf(path) == before);
  // Removing a key that does not exist changes nothing either.
  EXPECT_NE(QD_InifileRemoveKey("A", "nothing", path.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);
}

// A header without its closing bracket ends the section before it, and the keys below it belong to
// no section until the next proper header.
TEST_F(QdInifile, MalformedLinesAreKeptVerbatimAndTeachNoLayout) {
  std::string path = Path("broken.ini");
  const std::string before =
      "[A]\r\n"
      "b=2\r\n"
      "   [Broken\r\n"
      "  x = 9\r\n"
      "no equals here\r\n"
      "[C]\r\n"
      "free text\r\n"
      "  [Broken again\r\n";
  ASSERT_TRUE(WriteFile(path, before));
  EXPECT_EQ(Get("A", "b", path), "2");
  EXPECT_EQ(Get("A", "x", path), "<default>");  // under the malformed header: read as nothing
  EXPECT_EQ(Get("C", "", path), "");             // a line without '=': an empty key
  Deferred();
  EXPECT_NE(QD_InifileWriteString("C", "d", "4", path.c_str()), 0);
  EXPECT_NE(QD_InifileWriteString("Z", "z", "5", path.c_str()), 0);
  EXPECT_EQ(QD_InifileCacheFlush(path.c_str()), 0);
  // Every line stays; new lines take the layout of "[C]" and "  x = 9", not of the malformed
  // lines after them.
  EXPECT_EQ(ReadFile(path),
            "[A]\r\nb=2\r\n   [Broken\r\n  x = 9\r\nno equals here\r\n[C]\r\nfree text\r\n"
            "  d = 4\r\n  [Broken again\r\n[Z]\r\n  z = 5\r\n");
}

TEST_F(QdInifile, ListsAreDoubleNulInNameOrder) {
  std::string path = Path("lists.ini");
  ASSERT_TRUE(WriteFile(path, "top=0\r\n[beta]\r\nb=2\r\nA=1\r\n[Alpha]\r\nz=26\r\n[gamma]\r\n"));
  char buf[64];
  // The count includes the NUL of each name but not the final one: 6 + 5 + 6 = 17, which is why 18
  // bytes are compared. The key above the first header adds no entry.
  EXPECT_EQ(QD_InifileGetSectionNames(buf, sizeof buf, path.c_str()), 17u);
  EXPECT_EQ(Entries(buf), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(memcmp(buf, "Alpha\0beta\0gamma\0\0", 18), 0);
  EXPECT_EQ(QD_InifileGetKeys("BETA", buf, sizeof buf, path.c_str()), 4u);
  EXPECT_EQ(memcmp(buf, "A\0b\0\0", 5), 0);
  EXPECT_EQ(QD_InifileGetSection("beta", buf, sizeof buf, path.c_str()), 8u);
  EXPECT_EQ(memcmp(buf, "A=1\0b=2\0\0", 9), 0);
  // A null section asks for the section names and a null key for the keys of the section, with the
  // same counts as the list functions.
  EXPECT_EQ(QD_InifileGetString(nullptr, "ignored", "d", buf, sizeof buf, path.c_str()), 17u);
  EXPECT_EQ(Entries(buf).size(), 3u);
  EXPECT_EQ(QD_InifileGetString("beta", nullptr, "d", buf, sizeof buf, path.c_str()), 4u);
  EXPECT_EQ(Entries(buf), (std::vector<std::string>{"A", "b"}));

  // Room for the first name only (with its NUL and the final NUL): size - 2.
  for (uint32_t size : {7u, 8u, 11u}) {
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(QD_InifileGetSectionNames(buf, size, path.c_str()), size - 2) << size;
    EXPECT_EQ(memcmp(buf, "Alpha\0\0", 7), 0) << size;
  }
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(QD_InifileGetSectionNames(buf, 1, path.c_str()), 0u);
  EXPECT_EQ(buf[0], '\0');
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(QD_InifileGetSectionNames(buf, 0, path.c_str()), 0u);
  EXPECT_EQ(buf[0], '#');
  // Size 2 holds just the two NULs of an empty list, so the cut result is 0 as well.
  EXPECT_EQ(QD_InifileGetSectionNames(buf, 2, path.c_str()), 0u);
  EXPECT_EQ(memcmp(buf, "\0\0", 2), 0);

  memset(buf, '#', sizeof buf);
  EXPECT_EQ(QD_InifileGetKeys("missing", buf, sizeof buf, path.c_str()), 0u);
  EXPECT_EQ(memcmp(buf, "\0\0", 2), 0);
  EXPECT_EQ(QD_InifileGetSection("gamma", buf, sizeof buf, path.c_str()), 0u);
  EXPECT_EQ(memcmp(buf, "\0\0", 2), 0);
  EXPECT_EQ(QD_InifileGetSectionNames(buf, sizeof buf, Path("none.ini").c_str()), 0u);
  EXPECT_EQ(memcmp(buf, "\0\0", 2), 0);
  // A pair that fits exactly with both NULs is listed.
  EXPECT_EQ(QD_InifileGetSection("beta", buf, 9, path.c_str()), 8u);
  // One byte less than the 9 needed drops the whole second pair, and the result is 8 - 2 = 6.
  EXPECT_EQ(QD_InifileGetSection("beta", buf, 8, path.c_str()), 6u);
  EXPECT_EQ(Entries(buf), std::vector<std::string>{"A=1"});
}

// These keys have no header, so a new one must go in before [S]; at the end of the file it would
// become a key of S.
TEST_F(QdInifile, UnnamedSectionHoldsTheKeysBeforeTheFirstHeader) {
  std::string path = Path("param.ini");
  ASSERT_TRUE(WriteFile(path, "top=1\r\n[S]\r\nk=v\r\n"));
  char buf[16];
  EXPECT_EQ(QD_InifileReadParamString("TOP", "d", buf, sizeof buf, path.c_str()), 1u);
  EXPECT_STREQ(buf, "1");
  EXPECT_NE(QD_InifileWriteParamString("new", "2", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "top=1\r\nnew=2\r\n[S]\r\nk=v\r\n");
  EXPECT_NE(QD_InifileWriteParamString("top", nullptr, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "new=2\r\n[S]\r\nk=v\r\n");
  // Without a key there is nothing to write to, so the call fails. In a named section a null key
  // would remove the section.
  EXPECT_EQ(QD_InifileWriteParamString(nullptr, "x", path.c_str()), 0);

  std::string fresh = Path("fresh.ini");
  EXPECT_NE(QD_InifileWriteParamString("p", "q", fresh.c_str()), 0);
  // No header line is written for the unnamed section, even in a new file.
  EXPECT_EQ(ReadFile(fresh), "  p=q\r\n");
}

// A write that returns 0 can still have changed the cache: reads then see the new value while the
// disk keeps the old one. The change stays pending, and a later flush writes all of it.
TEST_F(QdInifile, AFailedRewriteLeavesTheFileAndNoTemporaryAndTheCacheKeepsTheChange) {
  std::string path = Path("fail.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\na=1\r\nb=1\r\n"));
  EXPECT_EQ(Get("S", "b", path), "1");
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EIO, 0, 1000), 0);
  EXPECT_EQ(QD_InifileWriteString("S", "a", "2", path.c_str()), 0);
  EXPECT_EQ(QD_InifileWriteString("S", "c", "3", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[S]\r\na=1\r\nb=1\r\n");
  EXPECT_TRUE(Listing(dir_.path(), "ini").empty());
  // The cache still answers with the file as read plus the changes.
  EXPECT_EQ(Get("S", "a", path), "2");
  EXPECT_EQ(Get("S", "b", path), "1");
  // The start value differs from the expected one, so a call that leaves it unset is noticed.
  int32_t list = -2;
  ASSERT_EQ(QD_InifileCacheListOf(path.c_str(), &list), 0);
  EXPECT_EQ(list, QD_INIFILE_LIST_CHANGED);
  PLAT_FaultClear(PLAT_FAULT_RENAME);
  EXPECT_EQ(QD_InifileCacheFlush(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[S]\r\na=2\r\nb=1\r\nc=3\r\n");
  EXPECT_TRUE(Listing(dir_.path(), "ini").empty());

  // A failure while the new content is written (not only at the rename) behaves alike.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 0, 1000), 0);
  EXPECT_EQ(QD_InifileWriteString("S", "a", "3", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), "[S]\r\na=2\r\nb=1\r\nc=3\r\n");
  EXPECT_TRUE(Listing(dir_.path(), "ini").empty());
  PLAT_FaultClear(PLAT_FAULT_WRITE);
  EXPECT_EQ(QD_InifileCacheFlush(path.c_str()), 0);
  EXPECT_EQ(Get("S", "a", path), "3");
}

TEST_F(QdInifile, AFileSizeLimitBelowTheNewContentFailsTheRewriteCleanly) {
  std::string path = Path("limit.ini");
  ASSERT_TRUE(WriteFile(path, "[Sec]\r\nsmall=1\r\n"));
  // A file size limit applies to a whole process, so this part runs in a child and the other tests
  // are not limited. The value alone, 400 characters, is larger than the 200 passed as the limit.
  EXPECT_EQ(ini_test::RunChild({"fsize", path, "200", std::string(400, 'x')}), 0);
}

TEST_F(QdInifile, TextsThatWouldNotReadBackAsWrittenAreRefused) {
  std::string path = Path("refused.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {{"a\nb", "k", "v"},  {"S", "k\r", "v"},   {"S", "a=b", "v"},
               {"S", " lead", "v"}, {"S", "trail\t", "v"}, {"S", "[x", "v"},
               {"S", ";x", "v"},    {"S", "k", "v\r\nw=1"}, {nullptr, "k", "v"}};
  for (const Case& c : cases) {
    EXPECT_EQ(QD_InifileWriteString(c.section, c.key, c.value, path.c_str()), 0)
        << (c.key ? c.key : "");
  }
  // The texts are refused before a file is created.
  EXPECT_EQ(ReadFile(path), "<missing>");
  EXPECT_EQ(QD_InifileRemoveKey("S", nullptr, path.c_str()), 0);
  EXPECT_EQ(QD_InifileCacheUpdate(path.c_str(), nullptr, "k", "v"), QD_EINVAL);
}

// One line that is too long makes the whole file unreadable, even the a=1 before it. The write has
// to fail as well, since a rewrite from a file that was not read would lose its content.
TEST_F(QdInifile, AFileWithALineTooLongReadsAsDefaults) {
  std::string path = Path("long.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\na=1\r\nlong=" + std::string(5000, 'x') + "\r\n"));
  EXPECT_EQ(Get("S", "a", path), "<default>");
  char buf[16];
  EXPECT_EQ(QD_InifileGetSectionNames(buf, sizeof buf, path.c_str()), 0u);
  EXPECT_EQ(QD_InifileWriteString("S", "a", "2", path.c_str()), 0);
  // 5 for the header line, 5 for a=1, then 5 + 5000 + 2 for the long line.
  EXPECT_EQ(ReadFile(path).size(), 5017u);  // untouched
}

// Filled by StopAtFirst with one letter and one value per call, so kinds[i] and values[i] describe
// the same line.
struct ParseLog {
  std::string kinds;
  std::vector<std::string> values;
};

QD_STATUS StopAtFirst(const QD_INIFILE_LINE* line, void* user) {
  auto* log = static_cast<ParseLog*>(user);
  // The kind is used as an index into the letters, so this depends on the numbering of the line
  // kinds: header, key, other, end.
  log->kinds += "HKOE"[line->kind];
  log->values.emplace_back(line->value.ptr, line->value.length);
  // Asks to stop at a key. The parser still makes the end call after that and returns 0, so a stop
  // does not look like an error.
  return line->kind == QD_INIFILE_LINE_KEY ? QD_FINISHED : 0;
}

TEST_F(QdInifile, ParseReadsTheFileItselfWithTheGivenFlags) {
  std::string path = Path("parse.ini");
  ParseLog missing;
  EXPECT_EQ(QD_InifileParse(StopAtFirst, &missing, path.c_str(), 0), QD_ENOENT);
  EXPECT_EQ(missing.kinds, "");
  ASSERT_TRUE(WriteFile(path, "; c\r\n[S]\r\nk=\"v\"\r\nj=2\r\n"));
  ParseLog log;
  EXPECT_EQ(QD_InifileParse(StopAtFirst, &log, path.c_str(), 0), 0);
  // The comment is not reported without QD_INIFILE_ALL_LINES, and j=2 is missing because of the
  // stop at k.
  EXPECT_EQ(log.kinds, "HKE");
  EXPECT_EQ(log.values[1], "v");
  ParseLog all;
  EXPECT_EQ(QD_InifileParse(StopAtFirst, &all, path.c_str(),
                            QD_INIFILE_ALL_LINES | QD_INIFILE_KEEP_QUOTES | QD_INIFILE_IGNORE_STOP),
            0);
  // With the stop ignored both keys arrive, and the comment comes first as O; the value of k is
  // therefore at index 2, here with its quotes.
  EXPECT_EQ(all.kinds, "OHKKE");
  EXPECT_EQ(all.values[2], "\"v\"");
  EXPECT_EQ(QD_InifileExists(path.c_str()), 1);
  EXPECT_EQ(QD_InifileExists(Path("nope.ini").c_str()), 0);
}

TEST_F(QdInifile, TheCachedBackEndIsCurrent) {
  const QD_INIFILE_BACKEND* backend = QD_InifileBackendCurrent();
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(backend->id, QD_INIFILE_BACKEND_CACHED);
  EXPECT_EQ(backend, &QD_InifileBackendCached);
  int32_t value = 0;
  EXPECT_EQ(backend->getOption(&value, "", QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_WRITETHROUGH);
  Deferred();
  EXPECT_EQ(backend->getOption(&value, "", QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_DEFERRED);
  EXPECT_EQ(backend->getOption(&value, "", 7), QD_EINVAL);
  // On an unknown option the output is set to -1, so the earlier value is not left in place.
  EXPECT_EQ(value, -1);
  EXPECT_EQ(backend->configure("/some/file.ini", 7, 1), QD_EINVAL);
  EXPECT_EQ(backend->configure("/some/file.ini", QD_INIFILE_OPT_WRITEMODE, 255), 0);
  // A subsection is refused, although path, section, key and value are valid.
  EXPECT_EQ(backend->write(Path("x.ini").c_str(), "S", "sub", "k", "v"), QD_EINVAL);
}

// Works on the style record alone, with no file or cache, and so needs no fixture. A token keeps
// short text in the record itself and moves to heap memory when the text is longer.
TEST(QdInifileStyle, TokensGrowOntoTheHeapAndBack) {
  QD_INIFILE_STYLE style;
  QD_InifileStyleInit(&style, nullptr);
  EXPECT_STREQ(QD_InifileTokenText(&style.keyIndent), "  ");
  EXPECT_STREQ(QD_InifileTokenText(&style.lineEnd), "\r\n");
  EXPECT_EQ(style.quote, '"');
  std::string longIndent(40, ' ');
  std::string line = longIndent + "key = v";
  QD_INIFILE_LINE rec;
  memset(&rec, 0, sizeof rec);
  rec.kind = QD_INIFILE_LINE_KEY;
  // The record points into the string and copies nothing, so line has to live until the style call
  // is done. The text before the key becomes the indent, 40 blanks, and the text between key and
  // value the separator.
  rec.line = {static_cast<uint32_t>(line.size()), line.data()};
  rec.key = {3, line.data() + 40};
  rec.value = {1, line.data() + line.size() - 1};
  ASSERT_EQ(QD_InifileStyleKey(&style, &rec), 0);
  EXPECT_EQ(QD_InifileTokenText(&style.keyIndent), longIndent);
  EXPECT_NE(style.keyIndent.heap, nullptr);
  EXPECT_EQ(style.keyIndent.capacity % 8, 0u);
  EXPECT_EQ(QD_InifileTokenText(&style.separator), std::string(" = "));
  std::string shortLine = "\tk=v";
  rec.line = {4, shortLine.data()};
  rec.key = {1, shortLine.data() + 1};
  rec.value = {1, shortLine.data() + 3};
  ASSERT_EQ(QD_InifileStyleKey(&style, &rec), 0);
  EXPECT_STREQ(QD_InifileTokenText(&style.keyIndent), "\t");
  // Going back to a short indent releases the heap block at once; it does not wait for
  // QD_InifileStyleFree.
  EXPECT_EQ(style.keyIndent.heap, nullptr);
  QD_InifileStyleFree(&style);
}

}  // namespace
