// Paths and directories: resolution through the runtime, status records, listings, directory
// trees, renames and deletes.
#include "qd_path.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "plat_fault.h"
#include "qd_file.h"
#include "qd_fileutil.h"
#include "qd_mem.h"
#include "qd_path_internal.h"
#include "qd_trace.h"

namespace {

using file_test::Child;
using file_test::Exists;
using file_test::List;
using file_test::ReadFile;
using file_test::ScratchRoot;
using file_test::WriteFile;

// Collects the failed calls that reach the trace handlers.
struct CallRecorder {
  // Has to stay the first member: Handle receives a pointer to this field and casts it back to the
  // whole recorder.
  QD_TRACE_HANDLER handler;
  // Runs in step with errors: entry i of both vectors comes from the same traced call.
  std::vector<std::string> calls;
  std::vector<int> errors;

  // Walks the record's chain of extensions and notes the libc ones. Records of another category or
  // level are passed over, because the tests compare the whole vectors and one stray entry would
  // fail them.
  static QD_STATUS Handle(QD_TRACEMSG* record, QD_TRACE_HANDLER* self) {
    auto* recorder = reinterpret_cast<CallRecorder*>(self);
    for (QD_TRACEMSG_EXT* ext = record->hdr.next; ext != nullptr; ext = ext->next) {
      // The kind string is checked before the cast, so an extension of another layout is not read
      // as a libc one.
      if (strcmp(ext->kind, "QD_TRACEMSG_LIBC") == 0) {
        auto* libc = reinterpret_cast<QD_TRACEMSG_LIBC*>(ext);
        if (strcmp(record->category, "qdpr/file") == 0 && record->level == 30) {
          recorder->calls.push_back(libc->function);
          recorder->errors.push_back(libc->error);
        }
      }
    }
    return 0;
  }
  // Registration hands out the address of a member, so the recorder must stay where it was built
  // while it is registered.
  CallRecorder() : handler{Handle} { QD_TraceHandlerRegister(&handler); }
  // The handler's storage ends with this object; left registered, it would be called through a
  // dangling pointer.
  ~CallRecorder() { QD_TraceHandlerConfigure(nullptr, nullptr, QD_TRACE_HMODE_RESET); }
};

// Gives each test its own scratch root holding config/x.ini with the 3 bytes "abc". Sizes and
// contents expected below rest on that file, and names under /morvo are expected to reach the same
// tree.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(mkdir((root_ / "config").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(root_ / "config/x.ini", "abc"));
    PLAT_FaultClear(-1);
  }
  // A test can end with injected failures unspent, such as the 100 armed for rename, and they must
  // not reach the next test in the process.
  void TearDown() override { PLAT_FaultClear(-1); }
  ScratchRoot root_;
};

// Varies letter case and separators from call to call, then checks the disk through root_ with
// exact spelling. This shows that the calls reached the existing entries and did not make new ones
// under another spelling.
TEST_F(PathTest, EveryCallResolvesProductPathsTheSameWay) {
  QD_STAT st;
  memset(&st, 0, sizeof st);
  ASSERT_EQ(QD_PathStat(&st, "/MORVO/CONFIG/X.INI", 0x4021), 0);
  EXPECT_STREQ(st.name, "x.ini");  // the name as the directory holds it
  EXPECT_EQ(QD_PathExists("\\morvo\\config\\X.ini"), 1);

  QD_DIR* dir = nullptr;
  ASSERT_EQ(QD_DirOpen(&dir, "/Morvo/Config"), 0);
  std::set<std::string> names;
  // Each successful read moves to the next entry, and QD_DirStat then describes that entry. A set
  // is used because directory order is not fixed.
  while (QD_DirRead(&dir) == 0) {
    ASSERT_EQ(QD_DirStat(&dir, &st, 0x4020), 0);
    names.insert(st.name);
  }
  EXPECT_EQ(QD_DirClose(&dir), 0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "x.ini"}));

  // CONFIG is matched to the existing config, while Empresas matches nothing and so keeps the
  // spelling given here.
  ASSERT_EQ(QD_DirCreate("/morvo/CONFIG/Empresas", 0), 0);
  // In the target only the directory part is matched to what exists; the new last component keeps
  // its own case, hence Moved.ini below.
  ASSERT_EQ(QD_FileRename("/morvo/config/X.INI", "/MORVO/CONFIG/EMPRESAS/Moved.ini"), 0);
  // One entry proves two things: x.ini has left, and no second directory named EMPRESAS was made.
  EXPECT_EQ(List(root_ / "config"), (std::vector<std::string>{"Empresas"}));
  EXPECT_EQ(ReadFile(root_ / "config/Empresas/Moved.ini"), "abc");
  ASSERT_EQ(QD_FileDelete("/morvo/./config/empresas/moved.INI"), 0);
  EXPECT_TRUE(List(root_ / "config/Empresas").empty());
  EXPECT_EQ(QD_DirRemove("\\MORVO\\config\\EMPRESAS", 0), 0);
  EXPECT_TRUE(List(root_ / "config").empty());
}

TEST_F(PathTest, OverlongRootIsRefusedWithATrace) {
  // 5001 characters, beyond the 4096 of Linux's PATH_MAX. The variable changes after the fixture
  // is set up, and the calls below already see it.
  setenv("MORVO_DIR", ("/" + std::string(5000, 'r')).c_str(), 1);
  CallRecorder recorder;
  QD_STAT st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(QD_PathStat(&st, "/morvo/config/x.ini", 0x4001), QD_ENAMETOOLONG);
  char resolved[64];
  EXPECT_EQ(QD_PathResolve(resolved, sizeof resolved, "/morvo/config/x.ini"), QD_ENAMETOOLONG);
  // One trace for each of the two calls, and the function field carries the variable's name
  // instead of a libc function.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"MORVO_DIR", "MORVO_DIR"}));
  // 36 is ENAMETOOLONG on Linux.
  EXPECT_EQ(recorder.errors, (std::vector<int>{36, 36}));
}

TEST_F(PathTest, StatFillsExactlyTheRequestedFields) {
  const std::string path = root_ / "config/x.ini";
  struct Case {
    uint32_t request;
    uint32_t valid;
  };
  // The 0x4000 bit of the request never shows up in valid. 0x4010 and 0x4100 both give 0x110,
  // because the size and the allocated size are filled together.
  const Case cases[] = {{0x4001, 0x001}, {0x4010, 0x110}, {0x4021, 0x021}, {0x4080, 0x080},
                        {0x4042, 0x042}, {0x400E, 0x00E}, {0x4100, 0x110}};
  for (const Case& c : cases) {
    QD_STAT st;
    // The junk also sets bits in valid, so a request with 0x4000 must replace that field and not
    // add to it.
    memset(&st, 0xA5, sizeof st);
    ASSERT_EQ(QD_PathStat(&st, path.c_str(), c.request), 0) << std::hex << c.request;
    EXPECT_EQ(st.valid, c.valid) << std::hex << c.request;
  }
  QD_STAT st;
  memset(&st, 0, sizeof st);
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x4011), 0);
  EXPECT_EQ(st.type, QD_FILETYPE_REGULAR);
  EXPECT_EQ(st.size, 3u);
  EXPECT_EQ(st.allocatedSize, 512u);
  ASSERT_EQ(QD_PathStat(&st, root_.path().c_str(), 0x4001), 0);
  EXPECT_EQ(st.type, QD_FILETYPE_DIRECTORY);
  // A character device is neither a regular file nor a directory.
  ASSERT_EQ(QD_PathStat(&st, "/dev/null", 0x4001), 0);
  EXPECT_EQ(st.type, QD_FILETYPE_OTHER);
  EXPECT_EQ(QD_PathStat(&st, (root_ / "none").c_str(), 0x4001), QD_ENOENT);
  uint64_t size = 0;
  EXPECT_EQ(QD_PathGetSize(path.c_str(), &size), 0);
  EXPECT_EQ(size, 3u);
}

TEST_F(PathTest, MergeKeepsValidFieldsAndQueriesOnlyWhatIsMissing) {
  const std::string path = root_ / "config/x.ini";
  QD_STAT st;
  memset(&st, 0, sizeof st);
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x4010), 0);
  ASSERT_EQ(st.size, 3u);
  // The file grows from 3 to 10 bytes behind the record's back, so a kept size can be told from a
  // queried one.
  ASSERT_TRUE(WriteFile(path, "0123456789"));

  unsigned long before = PLAT_FaultCalls(PLAT_FAULT_STAT);
  // With 0x8000 the bits already in valid count as answered. The size bit 0x10 is among them, so
  // no stat call is needed and the old size of 3 stays.
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x8010), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_STAT), before);  // nothing was queried
  EXPECT_EQ(st.size, 3u);

  // Only the type bit 0x01 is missing here. It joins the earlier 0x110 to make 0x111, and the size
  // stays 3 although the file is now queried.
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x8011), 0);
  EXPECT_EQ(st.size, 3u);  // kept
  EXPECT_EQ(st.type, QD_FILETYPE_REGULAR);
  EXPECT_EQ(st.valid, 0x111u);

  // 0xC010 carries both 0x4000 and 0x8000, and the former wins: the size becomes 10 and the type
  // bit drops out, taking valid from 0x111 to 0x110.
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0xC010), 0);  // a fresh query cancels the merge
  EXPECT_EQ(st.size, 10u);
  EXPECT_EQ(st.valid, 0x110u);

  // Times asked in the other zone are queried again.
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x4002), 0);
  EXPECT_EQ(st.valid, 0x002u);
  // The record holds 0x002 without the zone bit 0x40, so its time does not satisfy the request
  // even though merging is on.
  ASSERT_EQ(QD_PathStat(&st, path.c_str(), 0x8042), 0);
  EXPECT_EQ(st.valid, 0x042u);
  struct stat raw;
  ASSERT_EQ(stat(path.c_str(), &raw), 0);
  // The reference is broken down in UTC, which is what a request with 0x40 must match; tm_year
  // counts from 1900.
  struct tm utc;
  gmtime_r(&raw.st_mtime, &utc);
  EXPECT_EQ(st.modified.year, utc.tm_year + 1900);
  EXPECT_EQ(st.modified.hour, utc.tm_hour);
  EXPECT_EQ(st.modified.minute, utc.tm_min);
  EXPECT_EQ(st.modified.second, utc.tm_sec);
}

TEST_F(PathTest, IdentityTellsFilesApart) {
  const std::string path = root_ / "config/x.ini";
  // A hard link is a second name for the same inode, so both names must give one identity.
  // other.ini has the same content, which rules out an identity taken from the bytes.
  ASSERT_EQ(link(path.c_str(), (root_ / "config/link.ini").c_str()), 0);
  ASSERT_TRUE(WriteFile(root_ / "config/other.ini", "abc"));
  QD_STAT a, b, c;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  memset(&c, 0, sizeof c);
  ASSERT_EQ(QD_PathStat(&a, path.c_str(), 0x4080), 0);
  ASSERT_EQ(QD_PathStat(&b, "/morvo/config/LINK.ini", 0x4080), 0);
  ASSERT_EQ(QD_PathStat(&c, "/morvo/config/other.ini", 0x4080), 0);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_NE(a.identity, c.identity);

  // An open file gives the same identity and times as its path.
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, path.c_str(), 0x62, nullptr), 0);
  QD_STAT open;
  QD_STAT byPath;
  memset(&open, 0, sizeof open);
  memset(&byPath, 0, sizeof byPath);
  // 0x4096 is 0x4000 with 0x80, 0x10, 0x04 and 0x02: identity, size and two times, which an open
  // file can supply as well as a path.
  ASSERT_EQ(QD_FileStat(&file, &open, 0x4096), 0);
  ASSERT_EQ(QD_PathStat(&byPath, path.c_str(), 0x4096), 0);
  EXPECT_EQ(open.valid, byPath.valid);
  EXPECT_EQ(open.identity, byPath.identity);
  EXPECT_EQ(open.size, byPath.size);
  EXPECT_EQ(memcmp(&open.created, &byPath.created, sizeof open.created), 0);
  EXPECT_EQ(memcmp(&open.modified, &byPath.modified, sizeof open.modified), 0);
  // The name is not known from an open file.
  ASSERT_EQ(QD_FileStat(&file, &open, 0x4021), 0);
  // The request was 0x21, and the name bit 0x20 is simply left out of valid while the call still
  // succeeds. Callers must look at valid before reading the name.
  EXPECT_EQ(open.valid, 0x001u);
  QD_FileClose(&file);
}

TEST_F(PathTest, CreateWithParents) {
  ASSERT_TRUE(WriteFile(root_ / "plain", "file"));
  struct Case {
    std::string path;
    int withParents;
    QD_STATUS expected;
  };
  // The rows share one tree and run in order: the row with /morvo/NEW/Tree needs the new/tree made
  // by the row before it.
  const Case cases[] = {
      {root_ / "plain/sub/leaf", 1, QD_ENOTDIR},     // a middle component is a regular file
      {root_ / "config", 1, 0},                      // an existing tree
      {root_ / "config", 0, QD_EEXIST},              // an existing directory, without parents
      {root_ / "new\\tree//deep/", 1, 0},            // mixed and doubled separators
      {"/morvo/NEW/Tree/deeper", 1, 0},              // resolved into the tree just made
      {root_ / "missing/leaf", 0, QD_ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QD_DirCreate(c.path.c_str(), c.withParents), c.expected) << c.path;
  }
  EXPECT_EQ(List(root_ / "new/tree/deep"), std::vector<std::string>{});
  EXPECT_EQ(List(root_ / "new/tree"), (std::vector<std::string>{"deep", "deeper"}));
  // The refused row must leave nothing behind beneath the regular file.
  EXPECT_FALSE(Exists(root_ / "plain/sub"));
  EXPECT_FALSE(Exists(root_ / "NEW"));
}

TEST_F(PathTest, RemoveWithParentsStopsAtTheFirstDirectoryInUse) {
  ASSERT_EQ(QD_DirCreate((root_ / "a/b/c").c_str(), 1), 0);
  // Keeps a from becoming empty, which is what halts the upward removal.
  ASSERT_TRUE(WriteFile(root_ / "a/keep", "k"));
  // Relative names confine the walk over parents to a, b and c, so the scratch root itself is not
  // a candidate.
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
  // c and b go, then a is refused because of keep. A refusal on a parent ends the walk but still
  // counts as success.
  EXPECT_EQ(QD_DirRemove("a/b/c", 1), 0);
  EXPECT_TRUE(Exists(root_ / "a/keep"));
  EXPECT_FALSE(Exists(root_ / "a/b"));
  // The first directory failing is an error.
  EXPECT_EQ(QD_DirRemove("a", 1), QD_ENOTEMPTY);
  EXPECT_EQ(QD_DirRemove("a/none", 1), QD_ENOENT);
  // Without parents only the one directory goes.
  ASSERT_EQ(QD_DirCreate("a/x/y", 1), 0);
  EXPECT_EQ(QD_DirRemove("a/x/y", 0), 0);
  EXPECT_TRUE(Exists(root_ / "a/x"));
  // Later tests in this process must not start with a current directory inside this scratch tree.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PathTest, ListingPatterns) {
  // x.INI must exist beside the fixture's x.ini, so the scratch root needs a file system that
  // tells case apart.
  ASSERT_TRUE(WriteFile(root_ / "config/x.INI", ""));
  ASSERT_TRUE(WriteFile(root_ / "config/y.txt", ""));
  struct Case {
    uint32_t flags;
    const char* pattern;
    std::set<std::string> names;
  };
  // Flag 1 turns the pattern on and adding 2 ignores case: "*.INI" finds one file with 1 and two
  // with 3. With flags 0 and a null or empty pattern everything is listed, "." and ".." included.
  const Case cases[] = {
      {1, "*.INI", {"x.INI"}},
      {3, "*.INI", {"x.INI", "x.ini"}},
      {1, "?.ini", {"x.ini"}},
      {0, nullptr, {".", "..", "x.INI", "x.ini", "y.txt"}},
      {0, "", {".", "..", "x.INI", "x.ini", "y.txt"}},
      {1, "*.none", {}},
  };
  for (const Case& c : cases) {
    QD_DIR* dir = nullptr;
    ASSERT_EQ(QD_DirOpen(&dir, (root_ / "config").c_str()), 0);
    // The filter has to be set between the open and the first read; once reading has begun it is
    // refused.
    ASSERT_EQ(QD_DirSetFilter(&dir, c.flags, c.pattern), 0);
    std::set<std::string> names;
    QD_STATUS status;
    while ((status = QD_DirRead(&dir)) == 0) {
      QD_STAT st;
      memset(&st, 0, sizeof st);
      ASSERT_EQ(QD_DirStat(&dir, &st, 0x4031), 0);
      EXPECT_EQ(st.valid, 0x131u);
      names.insert(st.name);
    }
    // A listing ends with its own status, so a loop that stops on any nonzero value must still
    // check which one it got.
    EXPECT_EQ(status, QD_FINISHED);
    EXPECT_EQ(names, c.names) << c.flags << " " << (c.pattern ? c.pattern : "(null)");
    EXPECT_EQ(QD_DirClose(&dir), 0);
    EXPECT_EQ(dir, nullptr);
  }
}

TEST_F(PathTest, ListingMisuse) {
  QD_DIR* dir = nullptr;
  // A failed open leaves the handle null, so there is nothing to close.
  EXPECT_EQ(QD_DirOpen(&dir, (root_ / "config/x.ini").c_str()), QD_ENOTDIR);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(QD_DirOpen(&dir, (root_ / "none").c_str()), QD_ENOENT);
  EXPECT_EQ(dir, nullptr);

  ASSERT_EQ(QD_DirOpen(&dir, (root_ / "config").c_str()), 0);
  QD_STAT st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(QD_DirStat(&dir, &st, 0x4020), QD_ENOENT);  // before the first read
  // A pattern needs flag 1, so flags 0 and 2 are refused with one. Patterns match names within a
  // single directory, hence no separator of either kind.
  EXPECT_EQ(QD_DirSetFilter(&dir, 0, "*.ini"), QD_EINVAL);
  EXPECT_EQ(QD_DirSetFilter(&dir, 2, "*.ini"), QD_EINVAL);
  EXPECT_EQ(QD_DirSetFilter(&dir, 1, "sub/*.ini"), QD_EINVAL);
  EXPECT_EQ(QD_DirSetFilter(&dir, 1, "sub\\*.ini"), QD_EINVAL);
  // The refusals above leave the listing usable, and a valid filter is still accepted.
  EXPECT_EQ(QD_DirSetFilter(&dir, 1, "*.ini"), 0);
  ASSERT_EQ(QD_DirRead(&dir), 0);
  EXPECT_EQ(QD_DirSetFilter(&dir, 1, "*"), QD_EINVAL);  // too late
  ASSERT_EQ(QD_DirStat(&dir, &st, 0x4080), 0);
  EXPECT_EQ(st.valid, 0x80u);  // the identity the listing lacks comes from the full name
  QD_STAT byName;
  ASSERT_EQ(QD_PathStat(&byName, (root_ / "config/x.ini").c_str(), 0x4080), 0);
  EXPECT_EQ(st.identity, byName.identity);
  EXPECT_EQ(QD_DirClose(&dir), 0);
  // The first close set dir to null, so the second is refused and does not release the listing
  // twice.
  EXPECT_EQ(QD_DirClose(&dir), QD_EINVAL);
  EXPECT_EQ(QD_DirClose(nullptr), QD_EINVAL);

  // A failing read is reported, not taken for the end.
  ASSERT_EQ(QD_DirOpen(&dir, (root_ / "config").c_str()), 0);
  // Lets one read pass and fails the next. The directory holds ".", ".." and x.ini, so the second
  // read would otherwise have found an entry.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_READDIR, EIO, 1, 1), 0);
  EXPECT_EQ(QD_DirRead(&dir), 0);
  EXPECT_EQ(QD_DirRead(&dir), QD_EIO);
  EXPECT_EQ(QD_DirClose(&dir), 0);
}

TEST_F(PathTest, ListingFallsBackOnThePathStatusOnlyForWhatItLacks) {
  // 5 bytes against the 3 of x.ini, so a size credited to the wrong entry is noticed.
  ASSERT_TRUE(WriteFile(root_ / "config/y.ini", "defgh"));
  struct Case {
    uint32_t request;
    unsigned long pathStatsPerEntry;
    uint32_t valid;
  };
  // Name and size, 0x30, come with the listing at no path status call. Any request holding the
  // identity bit 0x80 costs one call for each entry, and 0x4091 gets its remaining fields without
  // a second.
  const Case cases[] = {{0x30, 0, 0x130}, {0x80, 1, 0x80}, {0x4091, 1, 0x191}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    QD_DIR* dir = nullptr;
    ASSERT_EQ(QD_DirOpenFilter(&dir, (root_ / "config").c_str(), 3, "?.INI"), 0);
    unsigned long before = qd_file_internal::PathStatCalls();
    QD_STAT st;
    unsigned entries = 0;
    QD_STATUS status;
    while ((status = QD_DirReadStat(&dir, &st, c.request)) == 0) {
      ++entries;
      EXPECT_EQ(st.valid, c.valid);
      // The name and size are compared only when both were requested, since the check picks the
      // expected size by name.
      if ((c.request & 0x30) == 0x30) {
        EXPECT_EQ(st.size, strcmp(st.name, "x.ini") == 0 ? 3u : 5u);
      }
    }
    EXPECT_EQ(status, QD_FINISHED);
    EXPECT_EQ(entries, 2u);
    // Two entries match, so the counter must rise by 0 for the first row and by 2 for the others.
    EXPECT_EQ(qd_file_internal::PathStatCalls() - before, entries * c.pathStatsPerEntry);
    EXPECT_EQ(QD_DirClose(&dir), 0);
  }
  // A refused filter closes the listing it opened; a missing directory opens nothing.
  QD_DIR* dir = nullptr;
  EXPECT_EQ(QD_DirOpenFilter(&dir, (root_ / "config").c_str(), 1, "a/b"), QD_EINVAL);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(QD_DirOpenFilter(&dir, (root_ / "none").c_str(), 1, "*"), QD_ENOENT);
  EXPECT_EQ(dir, nullptr);
}

TEST_F(PathTest, FileReadAllTerminatesTheContentAndBoundsTheSize) {
  ASSERT_TRUE(WriteFile(root_ / "dez.txt", "0123456789"));
  ASSERT_TRUE(WriteFile(root_ / "vazio.txt", ""));
  struct Case {
    const char* name;
    uint32_t largest;
    QD_STATUS status;
    const char* content;  // null: no block
  };
  // The limit is inclusive: 10 bytes pass with 10 and fail with 9. 0xFFFFFFFF is the edge where
  // adding one for the terminator would wrap in 32 bits. An empty file still yields a block,
  // holding just the terminator.
  const Case cases[] = {
      {"dez.txt", 9, QD_ERANGE, nullptr},   {"dez.txt", 10, 0, "0123456789"},
      {"dez.txt", 0xFFFFFFFFu, 0, "0123456789"}, {"vazio.txt", 0, 0, ""},
      {"none.txt", 100, QD_ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.largest));
    // Starting values that no row expects, so a result the function failed to write shows up.
    QD_STATUS status = -1;
    uint32_t length = 99;
    char* block = static_cast<char*>(
        QD_FileReadAll(&status, &length, (root_ / c.name).c_str(), c.largest));
    EXPECT_EQ(status, c.status);
    if (c.content == nullptr) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, strlen(c.content));
    EXPECT_GE(QD_MemSize(block), length + 1u);
    // Comparing length + 1 bytes takes in the terminating zero, which length does not count.
    EXPECT_EQ(std::string(block, length + 1), std::string(c.content, length + 1));
    QD_MemFree(block);
  }
  // A failing read frees the block and reports the error.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_READ, EIO, 0, 1), 0);
  QD_STATUS status = 0;
  // The length pointer may be null when the caller does not need the length.
  EXPECT_EQ(QD_FileReadAll(&status, nullptr, (root_ / "dez.txt").c_str(), 100), nullptr);
  EXPECT_EQ(status, QD_EIO);
}

TEST_F(PathTest, FullNamesAndCurrentDirectory) {
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end.
  char saved[4096];
  ASSERT_EQ(QD_PathGetCurrentDir(saved, sizeof saved), 0);
  ASSERT_EQ(QD_PathSetCurrentDir("/morvo/CONFIG"), 0);
  char buffer[4096];
  ASSERT_EQ(QD_PathGetCurrentDir(buffer, sizeof buffer), 0);
  // The directory was entered as CONFIG but is reported in the spelling on disk.
  EXPECT_EQ(std::string(buffer), root_ / "config");

  EXPECT_EQ(QD_PathGetFullName(buffer, sizeof buffer, "X.INI"), 0);
  EXPECT_EQ(std::string(buffer), root_ / "config/x.ini");
  EXPECT_EQ(QD_PathGetFullNameLocked(buffer, sizeof buffer, "..\\config\\.\\"), 0);
  EXPECT_EQ(std::string(buffer), root_ / "config");  // trailing separator removed
  // The root is the exception to the removal of trailing separators.
  EXPECT_EQ(QD_PathGetFullName(buffer, sizeof buffer, "/"), 0);
  EXPECT_STREQ(buffer, "/");
  // The name could be formed but does not exist.
  EXPECT_EQ(QD_PathGetFullName(buffer, sizeof buffer, "missing.ini"), QD_ENOENT);
  // The buffer is filled in spite of the error status, with the missing last component as it was
  // given.
  EXPECT_EQ(std::string(buffer), root_ / "config/missing.ini");
  // Too small: cut and terminated.
  char small[8];
  EXPECT_EQ(QD_PathGetFullName(small, sizeof small, "x.ini"), QD_ENAMETOOLONG);
  // Seven characters and the terminator fill the 8 bytes.
  EXPECT_EQ(std::string(small), (root_ / "config").substr(0, 7));
  char* alloc = nullptr;
  ASSERT_EQ(QD_PathGetFullNameAlloc(&alloc, "x.ini"), 0);
  EXPECT_EQ(std::string(alloc), root_ / "config/x.ini");
  QD_MemFree(alloc);
  // A non-null start value proves that the failing call itself sets the pointer to null.
  alloc = reinterpret_cast<char*>(1);
  EXPECT_EQ(QD_PathGetFullNameAlloc(&alloc, "missing"), QD_ENOENT);
  EXPECT_EQ(alloc, nullptr);

  // Unlike QD_PathGetFullName, a buffer that is too small is left as an empty string and not as a
  // cut path.
  EXPECT_EQ(QD_PathGetCurrentDir(small, 3), QD_ENAMETOOLONG);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(QD_PathGetCurrentDir(nullptr, 10), QD_EINVAL);
  EXPECT_EQ(QD_PathGetCurrentDir(small, 0), QD_EINVAL);
  EXPECT_EQ(QD_PathSetCurrentDir((root_ / "none").c_str()), QD_ENOENT);
  ASSERT_EQ(QD_PathSetCurrentDir(saved), 0);
}

TEST_F(PathTest, RenameFlags) {
  ASSERT_TRUE(WriteFile(root_ / "config/y.ini", "y"));
  const std::string x = root_ / "config/x.ini";
  const std::string y = root_ / "config/y.ini";
  // Flags 0 and 2 both refuse an existing target, and 1 replaces it. 1 and 2 together contradict
  // each other and give QD_EINVAL. The order matters: both files must survive the refusals before
  // the replacing call uses up x.
  EXPECT_EQ(QD_FileRenameEx(x.c_str(), y.c_str(), 2), QD_EEXIST);
  EXPECT_EQ(QD_FileRenameEx(x.c_str(), y.c_str(), 0), QD_EEXIST);
  EXPECT_EQ(ReadFile(y), "y");
  EXPECT_EQ(ReadFile(x), "abc");
  EXPECT_EQ(QD_FileRenameEx(x.c_str(), y.c_str(), 3), QD_EINVAL);
  EXPECT_EQ(QD_FileRenameEx(x.c_str(), y.c_str(), 1), 0);
  EXPECT_EQ(ReadFile(y), "abc");
  EXPECT_FALSE(Exists(x));
  EXPECT_EQ(QD_FileRenameEx(x.c_str(), y.c_str(), 1), QD_ENOENT);
  EXPECT_EQ(QD_FileRenameEx(y.c_str(), x.c_str(), 2), 0);
  EXPECT_EQ(ReadFile(x), "abc");
}

TEST_F(PathTest, RenameRidesOutTransientRefusals) {
  const std::string x = root_ / "config/x.ini";
  const std::string z = root_ / "config/z.ini";
  // Two refusals and then a success make the 3 calls expected below. Each PLAT_FaultSet starts the
  // count afresh, as the later totals of 8 and 1 show.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EACCES, 0, 2), 0);
  EXPECT_EQ(QD_FileRename(x.c_str(), z.c_str()), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 3u);
  EXPECT_EQ(ReadFile(z), "abc");

  // A refusal that persists: eight attempts over about two seconds, then 13.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EACCES, 0, 100), 0);
  auto start = std::chrono::steady_clock::now();
  CallRecorder recorder;
  EXPECT_EQ(QD_FileRename(z.c_str(), x.c_str()), QD_EACCES);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 8u);
  EXPECT_GT(seconds, 1.9);
  EXPECT_LT(seconds, 10.0);
  // Eight refused attempts leave a single trace, so the retries stay invisible to the handlers.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"rename"});  // traced once
  EXPECT_TRUE(Exists(z));

  // Other failures are not retried.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EIO, 0, 100), 0);
  EXPECT_EQ(QD_FileRename(z.c_str(), x.c_str()), QD_EIO);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 1u);
}

TEST_F(PathTest, DeleteFreesTheNameWhileAnotherProcessHoldsTheFile) {
  const std::string x = root_ / "config/x.ini";
  Child holder({"hold", x});
  ASSERT_TRUE(holder.started());
  // Waits until the other process reports the file open; without this the delete could run first
  // and the test would prove nothing.
  ASSERT_EQ(holder.ReadLine(), "open");
  ASSERT_EQ(QD_FileDelete("/morvo/config/X.ini"), 0);
  EXPECT_FALSE(Exists(x));
  // A new file of that name can be made at once.
  QD_FILE* file = nullptr;
  ASSERT_EQ(QD_FileOpen(&file, x.c_str(), 0x34, nullptr), 0);
  uint32_t count = 0;
  ASSERT_EQ(QD_FileWrite(&file, &count, "new", 3), 0);
  ASSERT_EQ(QD_FileClose(&file), 0);
  // The holder still reads the old data.
  holder.Send("read");
  // The open descriptor keeps the old inode alive after its name is gone, so the holder sees "abc"
  // while the path now leads to "new".
  EXPECT_EQ(holder.ReadLine(), "abc");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(ReadFile(x), "new");

  EXPECT_EQ(QD_FileDelete(x.c_str()), 0);
  EXPECT_EQ(QD_FileDelete(x.c_str()), QD_ENOENT);
  EXPECT_EQ(QD_FileDeleteEx((root_ / "config").c_str(), 1), QD_EISDIR);
}

TEST_F(PathTest, TemporaryNamesUseTheAlphabet) {
  const std::string alphabet = QD_TEMPNAME_ALPHABET;
  ASSERT_EQ(alphabet.size(), 63u);
  char a[33] = {0};
  char b[33] = {0};
  // The range ends before the 33rd byte, whose initial zero serves as the terminator for the
  // string checks. The return value is the end of the filled range.
  EXPECT_EQ(QD_TempNameFill(a, a + 32), a + 32);
  QD_TempNameFill(b, b + 32);
  EXPECT_EQ(std::string(a).find_first_not_of(alphabet), std::string::npos);
  EXPECT_EQ(strlen(a), 32u);
  EXPECT_STRNE(a, b);  // seeded anew on every call
}

TEST_F(PathTest, ClearAttributesGivesTheOwnerWritePermission) {
  const std::string x = root_ / "config/x.ini";
  ASSERT_EQ(chmod(x.c_str(), 0444), 0);
  // Returns 1 for success and 0 for failure, the reverse of the QD_STATUS calls, where 0 is
  // success.
  EXPECT_EQ(QD_FileClearAttributes("/MORVO/config/X.INI"), 1);
  struct stat st;
  ASSERT_EQ(stat(x.c_str(), &st), 0);
  // Only the owner's write bit is added: 0444 with 0200 gives 0644, and group and others stay
  // read-only.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(QD_FileClearAttributes((root_ / "none").c_str()), 0);
}

}  // namespace
