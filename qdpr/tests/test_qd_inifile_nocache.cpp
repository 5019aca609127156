// The uncached ini back end: reads straight from the file, rewrites that keep the file's layout.
#include "qd_inifile_nocache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inifile_test_util.h"

namespace {

using ini_test::Entries;
using ini_test::Get;
using ini_test::ReadFile;
using ini_test::WriteFile;

// Runs each test in its own scratch directory against the uncached back end. The choice of back
// end is made without a path and is not tied to the fixture object, which is why the reset is
// repeated in TearDown.
class QdInifileNoCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // directory.
    ASSERT_FALSE(dir_.path().empty());
    ini_test::ResetCache();
    ASSERT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_UNCACHED), 0);
  }
  void TearDown() override { ini_test::ResetCache(); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The library returns the keys as NUL-separated strings in one buffer, and Entries splits them.
  std::vector<std::string> Keys(const char* section, const std::string& path) {
    char buf[256];
    QD_InifileGetKeys(section, buf, sizeof buf, path.c_str());
    return Entries(buf);
  }
  ini_test::ScratchDir dir_;
};

TEST_F(QdInifileNoCache, ReadsTheFirstLineOfAKeyIgnoringCase) {
  std::string path = Path("r.ini");
  ASSERT_TRUE(WriteFile(path, "top=0\r\n[a]\r\nK=1\r\n[A]\r\nk=2\r\nlong=0123456789\r\n"));
  // [a] and [A] count as one section and K and k as one key, so the earlier line wins and gives 1.
  // Listing the keys does not merge them: both spellings show up, in file order.
  EXPECT_EQ(Get("A", "k", path), "1");
  EXPECT_EQ(Get("", "TOP", path), "0");
  EXPECT_EQ(Keys("a", path), (std::vector<std::string>{"K", "k", "long"}));
  char buf[5];
  // Five bytes hold four characters and the NUL, and the return value leaves the NUL out. The
  // public call just shortens the value, while the back end call below reports the same cut as
  // QD_ERANGE.
  EXPECT_EQ(QD_InifileGetString("a", "long", "", buf, sizeof buf, path.c_str()), 4u);
  EXPECT_STREQ(buf, "0123");
  uint32_t length = 0;
  EXPECT_EQ(QD_InifileNoCacheGetValue(path.c_str(), "a", nullptr, "long", buf, &length, 5),
            QD_ERANGE);
  EXPECT_EQ(QD_InifileNoCacheGetValue(path.c_str(), "a", nullptr, "none", buf, &length, 5),
            QD_ENOENT);
  // A missing file gives the same answer as a missing key.
  EXPECT_EQ(QD_InifileNoCacheGetValue(Path("missing.ini").c_str(), "a", nullptr, "k", buf,
                                      &length, 5),
            QD_ENOENT);
  EXPECT_EQ(Get("a", "k", Path("missing.ini")), "<default>");
}

TEST_F(QdInifileNoCache, ListsFollowTheFileAndStopWhenFull) {
  std::string path = Path("l.ini");
  ASSERT_TRUE(WriteFile(path, "[one]\nx=1\n[two]\ny=2\n[one]\nz=3\n"));
  char buf[64];
  // "one", "two" and "one" take four bytes each with their NULs, which makes 12; the closing NUL
  // is not counted. Repeated sections are listed again, not merged.
  EXPECT_EQ(QD_InifileGetSectionNames(buf, sizeof buf, path.c_str()), 12u);
  EXPECT_EQ(Entries(buf), (std::vector<std::string>{"one", "two", "one"}));
  QD_InifileGetSection("one", buf, sizeof buf, path.c_str());
  EXPECT_EQ(Entries(buf), (std::vector<std::string>{"x=1", "z=3"}));
  // Room for "x=1" only: the list keeps it, double-NUL terminated, and reports the cut.
  uint32_t length = 0;
  // "x=1" with two NULs fills 5 of the 6 bytes. Adding "z=3" would take 9, so the list ends after
  // the first entry.
  EXPECT_EQ(QD_InifileNoCacheGetKeyValues(path.c_str(), "one", buf, &length, 6), QD_ERANGE);
  EXPECT_EQ(Entries(buf), (std::vector<std::string>{"x=1"}));
  EXPECT_EQ(buf[4], '\0');
  // One byte cannot even hold the double NUL of an empty list, so this is a different error from a
  // list that was cut.
  EXPECT_EQ(QD_InifileNoCacheGetSections(path.c_str(), buf, &length, 1), QD_ENOSPC);
}

// A null value removes the key, and a null key removes the whole section. Each row gives the
// complete file before and after, so a change to any untouched line fails too.
TEST_F(QdInifileNoCache, RewritesKeepTheLayoutOfTheFile) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // A ';' after '=' belongs to the value in this syntax: what follows the value is blanks.
      {"replace keeps indent, spacing, trailing blanks and line end", "[S]\n k  =  old \t\nj=1\n",
       "S", "k", "new", "[S]\n k  =  new \t\nj=1\n"},
      {"a missing section is appended", "[T]\nt=1\n", "S", "k", "v", "[T]\nt=1\n[S]\nk=v\n"},
      {"a missing key closes its section", "[S]\na=1\n[T]\nt=1\n", "S", "k", "v",
       "[S]\na=1\nk=v\n[T]\nt=1\n"},
      {"a key is removed", "[S]\nk=1\nj=2\n", "S", "k", nullptr, "[S]\nj=2\n"},
      {"a section is removed with its lines", "; top\n[S]\nk=1\nj=2\n[T]\nt=1\n", "S", nullptr,
       nullptr, "; top\n[T]\nt=1\n"},
      {"an empty-section key goes before the first header", "[S]\nk=1\n", "", "p", "1",
       "  p=1\n[S]\nk=1\n"},  // no key line before it to learn from: the default indent
      {"an absent key to remove leaves the file", "[S]\nk=1\n", "S", "x", nullptr, "[S]\nk=1\n"},
  };
  for (const Case& c : cases) {
    std::string path = Path("w.ini");
    // The same path is written afresh for each row, so no row depends on the result of the one
    // before.
    ASSERT_TRUE(WriteFile(path, c.before));
    EXPECT_NE(QD_InifileWriteString(c.section, c.key, c.value, path.c_str()), 0) << c.name;
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
  }
  std::string created = Path("new.ini");
  EXPECT_NE(QD_InifileWriteString("S", "k", "v", created.c_str()), 0);
  // A new file has no lines to copy the style from, so it gets CRLF and an indent of two spaces.
  // The rows above take over LF from the existing text.
  EXPECT_EQ(ReadFile(created), "[S]\r\n  k=v\r\n");
  EXPECT_EQ(Get("S", "k", created), "v");
  // A line feed in the key would split the line in the file, so the write is refused; the public
  // call signals failure with 0.
  EXPECT_EQ(QD_InifileWriteString("S", "bad\nkey", "v", created.c_str()), 0);
  EXPECT_EQ(QD_InifileNoCacheWrite(created.c_str(), "S", "sub", "k", "v"), QD_EINVAL);
  // w.ini and new.ini still exist at this point, so the empty list shows that "ini" does not
  // select by file extension.
  EXPECT_EQ(ini_test::Listing(dir_.path(), "ini"), std::vector<std::string>{});
}

TEST_F(QdInifileNoCache, SeesAnotherProcessAtOnceAndTakesNoOptions) {
  std::string path = Path("shared.ini");
  ASSERT_TRUE(WriteFile(path, "[S]\r\na=1\r\n"));
  EXPECT_EQ(Get("S", "a", path), "1");
  // A second process changes the file, and the next read returns the new value without a flush or
  // a reset in between.
  ASSERT_EQ(ini_test::RunChild({"write", path, "S", "a", "2"}), 0);
  EXPECT_EQ(Get("S", "a", path), "2");
  EXPECT_EQ(QD_InifileConfigurePath(path.c_str(), QD_INIFILE_OPT_WRITEMODE, 2), QD_EINVAL);
  EXPECT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_DEFERRED), QD_EINVAL);
  // 255 asks for the default and is accepted, although choosing the deferred mode is refused.
  EXPECT_EQ(QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, 255), 0);
  int32_t value = 0;
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_WRITEMODE), 0);
  EXPECT_EQ(value, QD_INIFILE_WRITETHROUGH);
  EXPECT_EQ(QD_InifileGetOption(&value, path.c_str(), QD_INIFILE_OPT_STAMPCHECK), QD_EINVAL);
  // The refused query also overwrites the caller's variable with 0, so the earlier answer does not
  // survive.
  EXPECT_EQ(value, 0);
  // Writes go straight to the file here, so a discard has nothing to drop and still succeeds.
  EXPECT_EQ(QD_InifileFlushEx(path.c_str(), QD_INIFILE_FLUSH_DISCARD), 0);
  EXPECT_EQ(QD_InifileClear(), 0);
}

}  // namespace
