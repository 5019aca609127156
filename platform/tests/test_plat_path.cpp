// The path resolver: product root, separators and case, through every path-taking call.
#include "plat_fault.h"
#include "plat_path.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Checks how a product path becomes a real one: a leading /morvo gives way to the root taken from
// MORVO_DIR, separators and "." are normalised, and existing names are matched whatever their
// case. The fixture builds a temporary root with one small file, and the tests compare the
// resolver's text, or the effect of its open, rename and delete calls, with what plain system
// calls find on disk. Environment, current directory and injected faults outlast a single call, so
// tests that change them depend on the restoring steps at their end or in TearDown. Permission
// bits are tested apart, without the fixture.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Goes to the system directly, not through the resolver, so a test sees what is really on disk
// under that exact name. One read of up to 256 bytes is enough for the tiny files written here,
// and the marker texts let a missing file be checked with a plain comparison.
std::string ReadAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
}

// Must return void, because a fatal gtest check leaves the function with a bare return. Such a
// failure ends this helper only; the calling test carries on.
void WriteFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Sorted because readdir promises no order. A directory that cannot be opened gives an empty list,
// the same as one with no entries.
std::vector<std::string> List(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A product root of the test's own: MORVO_DIR points at a fresh directory holding config/x.ini.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/plat_path_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    ASSERT_EQ(setenv("MORVO_DIR", root_.c_str(), 1), 0);
    ASSERT_EQ(mkdir((root_ + "/config").c_str(), 0755), 0);
    WriteFile(root_ + "/config/x.ini", "x");
    PLAT_FaultClear(-1);
  }
  void TearDown() override {
    // A fault still armed when a test stops early would otherwise strike calls made after it.
    PLAT_FaultClear(-1);
    // FTW_DEPTH visits the contents before their directory, which remove() can delete only once it
    // is empty. FTW_PHYS keeps the walk from following links out of the tree.
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    unsetenv("MORVO_DIR");
  }
  // Turns a failure into text, such as "error 2", so that one comparison covers both the path and
  // the result code.
  std::string Resolve(const char* path) {
    char out[PLAT_PATH_MAX];
    int error = PLAT_PathResolve(out, sizeof out, path);
    return error == 0 ? std::string(out) : "error " + std::to_string(error);
  }
  std::string OpenRead(const char* path) {
    int fd = -1;
    int error = PLAT_PathOpen(path, O_RDONLY, 0, &fd);
    if (error != 0) return "error " + std::to_string(error);
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // A failed read gives an empty string here, the same as an empty file; only a failed open is
    // reported as an error.
    return std::string(buffer, static_cast<size_t>(n > 0 ? n : 0));
  }
  std::string root_;
};

TEST_F(ResolverTest, BuiltInNamesInAnyFormReachTheFileUnderTheRoot) {
  const char* names[] = {"/Morvo/Config/X.INI", "\\morvo\\config\\x.ini", "/morvo/./config/x.ini",
                         "//MORVO//config/./X.ini", "/morvo/config/x.ini"};
  for (const char* name : names) {
    EXPECT_EQ(Resolve(name), root_ + "/config/x.ini") << name;
    EXPECT_EQ(OpenRead(name), "x") << name;
  }
}

TEST_F(ResolverTest, NewFileKeepsItsCaseInsideTheResolvedDirectory) {
  int fd = -1;
  ASSERT_EQ(PLAT_PathOpen("/morvo/CONFIG/New.ini", O_WRONLY | O_CREAT | O_EXCL, 0644, &fd), 0);
  close(fd);
  EXPECT_EQ(List(root_ + "/config"), (std::vector<std::string>{"New.ini", "x.ini"}));
  // CONFIG was matched to the existing directory; had its case been kept, a second directory would
  // be listed here.
  EXPECT_EQ(List(root_), (std::vector<std::string>{"config"}));
  // Opened again in another case it is the same file, so an exclusive create refuses it.
  EXPECT_EQ(PLAT_PathOpen("\\MORVO\\config\\NEW.INI", O_WRONLY | O_CREAT | O_EXCL, 0644, &fd),
            EEXIST);
  EXPECT_STREQ(PLAT_PathFailedCall(), "open");
}

TEST_F(ResolverTest, ExactCaseWinsElseFirstInByteOrder) {
  ASSERT_EQ(mkdir((root_ + "/log").c_str(), 0755), 0);
  // The two names differ only in case, so this needs a case-sensitive file system under /tmp;
  // elsewhere the second write would replace the first.
  WriteFile(root_ + "/log/A.LOG", "upper");
  WriteFile(root_ + "/log/a.log", "lower");
  EXPECT_EQ(OpenRead("/morvo/log/A.LOG"), "upper");
  EXPECT_EQ(OpenRead("/morvo/log/a.log"), "lower");
  // The directory needs matching too: an exact component still wins inside it.
  EXPECT_EQ(OpenRead("/MORVO/LOG/a.log"), "lower");
  EXPECT_EQ(OpenRead("/MORVO/Log/A.LOG"), "upper");
  // Neither exact: the first in byte order ("A.LOG" < "a.log").
  EXPECT_EQ(OpenRead("/morvo/log/A.log"), "upper");
}

TEST_F(ResolverTest, StatListingRenameAndDeleteResolveTheSameWay) {
  struct statx st;
  ASSERT_EQ(PLAT_PathStatx("/MORVO/CONFIG/X.INI", STATX_SIZE, &st), 0);
  EXPECT_EQ(st.stx_size, 1u);
  EXPECT_EQ(PLAT_PathExists("\\Morvo\\Config\\x.INI"), 1);
  EXPECT_EQ(PLAT_PathExists("/morvo/config/none.ini"), 0);
  // A link exists when what it names does: a dangling one does not.
  EXPECT_EQ(PLAT_PathExists("/morvo/config/x.ini"), 1);
  // Link targets are relative to the directory of the link: liga.ini reaches x.ini, while
  // solta.ini names a file that is not there.
  ASSERT_EQ(symlink("x.ini", (root_ + "/config/liga.ini").c_str()), 0);
  ASSERT_EQ(symlink("none.ini", (root_ + "/config/solta.ini").c_str()), 0);
  EXPECT_EQ(PLAT_PathExists("/morvo/config/liga.ini"), 1);
  EXPECT_EQ(PLAT_PathExists("/morvo/config/solta.ini"), 0);
  // Both links go before the exact listings further down, which would otherwise contain them.
  ASSERT_EQ(unlink((root_ + "/config/liga.ini").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/config/solta.ini").c_str()), 0);

  DIR* dir = nullptr;
  ASSERT_EQ(PLAT_PathOpenDir("/morvo/CONFIG", &dir), 0);
  int entries = 0;
  while (struct dirent* entry = readdir(dir)) entries += std::string(entry->d_name) == "x.ini";
  closedir(dir);
  EXPECT_EQ(entries, 1);

  // The source is matched to x.ini on disk. No entry matches the target in any case, so it is
  // created as spelled, Y.ini.
  ASSERT_EQ(PLAT_PathRename("/morvo/Config/X.ini", "/MORVO/config/Y.ini", PLAT_RENAME_REPLACE), 0);
  EXPECT_EQ(List(root_ + "/config"), (std::vector<std::string>{"Y.ini"}));
  ASSERT_EQ(PLAT_PathUnlink("/morvo/CONFIG/y.INI"), 0);
  EXPECT_TRUE(List(root_ + "/config").empty());

  ASSERT_EQ(PLAT_PathMkdir("/Morvo/Config/Sub", 0755), 0);
  EXPECT_EQ(List(root_ + "/config"), (std::vector<std::string>{"Sub"}));
  // SUB is matched to the existing Sub, so the system is asked to create a name already taken
  // instead of a second directory beside it.
  EXPECT_EQ(PLAT_PathMkdir("/morvo/config/SUB", 0755), EEXIST);
  EXPECT_EQ(PLAT_PathRmdir("/morvo/config/sub"), 0);
  EXPECT_EQ(PLAT_PathUnlink("/morvo/config/sub"), ENOENT);
  EXPECT_STREQ(PLAT_PathFailedCall(), "unlink");
}

TEST_F(ResolverTest, RenameNoReplaceRefusesAnExistingTarget) {
  WriteFile(root_ + "/config/y.ini", "y");
  // Y.INI is matched to y.ini before the rename, which is what makes the two collide; taken
  // literally, the name would be free.
  EXPECT_EQ(PLAT_PathRename("/morvo/config/x.ini", "/morvo/config/Y.INI", PLAT_RENAME_NOREPLACE),
            EEXIST);
  EXPECT_EQ(ReadAll(root_ + "/config/y.ini"), "y");
  EXPECT_EQ(ReadAll(root_ + "/config/x.ini"), "x");
  EXPECT_EQ(PLAT_PathRename("/morvo/config/x.ini", "/morvo/config/Y.INI", PLAT_RENAME_REPLACE), 0);
  // The contents of x.ini now sit under y.ini: a replaced target keeps the spelling it had on
  // disk.
  EXPECT_EQ(ReadAll(root_ + "/config/y.ini"), "x");
  EXPECT_EQ(ReadAll(root_ + "/config/x.ini"), "<missing>");
}

TEST_F(ResolverTest, PathsOutsideTheProductNameAreOnlyNormalised) {
  // Case matching applies outside /morvo as well; what such a path does not get is the change of
  // root.
  EXPECT_EQ(Resolve((root_ + "/CONFIG/X.INI").c_str()), root_ + "/config/x.ini");
  EXPECT_EQ(Resolve((root_ + "\\config\\.\\x.ini").c_str()), root_ + "/config/x.ini");
  // A trailing separator stays; ".." stays for the kernel to interpret.
  EXPECT_EQ(Resolve((root_ + "/CONFIG/").c_str()), root_ + "/config/");
  EXPECT_EQ(Resolve((root_ + "/config/../config/x.ini").c_str()),
            root_ + "/config/../config/x.ini");
  // A lone "." has to stay, though it is dropped inside a longer path: without it the current
  // directory would turn into an empty path.
  EXPECT_EQ(Resolve("."), ".");
  EXPECT_EQ(Resolve(""), "");
  // A missing component keeps its case and so does everything after it.
  EXPECT_EQ(Resolve("/morvo/Config/NoDir/New.INI"), root_ + "/config/NoDir/New.INI");
}

TEST_F(ResolverTest, RelativePathsMatchCaseInTheCurrentDirectory) {
  char saved[PLAT_PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(PLAT_PathChdir("/morvo/CONFIG"), 0);
  EXPECT_EQ(Resolve("X.INI"), "x.ini");
  EXPECT_EQ(Resolve("./X.INI"), "x.ini");
  // The ".." leads from config back to the root, and Config is then looked up there, so matching
  // follows the real directories and not just the text.
  EXPECT_EQ(Resolve("..\\Config\\X.ini"), "../config/x.ini");
  // The current directory belongs to the whole process; left as it is, later tests would start
  // inside a directory that TearDown removes.
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(ResolverTest, PathAlreadyUnderARootNamedMorvoIsNotRebasedTwice) {
  // Only compared lexically here: nothing is created outside the test directory.
  ASSERT_EQ(setenv("MORVO_DIR", "/morvo/plat_path_test_root", 1), 0);
  std::string resolved = Resolve("/MORVO/plat_path_test_root/config/x.ini");
  EXPECT_EQ(resolved.find("plat_path_test_root/plat_path_test_root"), std::string::npos)
      << resolved;
  // Compares lengths and not text, since the case in which /MORVO comes back depends on the
  // machine's own root directory; rebasing a second time would make the path longer.
  EXPECT_EQ(resolved.size(), std::string("/MORVO/plat_path_test_root/config/x.ini").size());
  // A built-in path that is not under it is rebased.
  EXPECT_EQ(Resolve("/morvo/config/x.ini").substr(6), "/plat_path_test_root/config/x.ini");
}

TEST_F(ResolverTest, RootComesFromMorvoDirElseTheDefault) {
  char root[PLAT_PATH_MAX];
  ASSERT_EQ(PLAT_PathGetRoot(root, sizeof root), 0);
  EXPECT_EQ(std::string(root), root_);

  ASSERT_EQ(setenv("MORVO_DIR", (root_ + "//").c_str(), 1), 0);
  ASSERT_EQ(PLAT_PathGetRoot(root, sizeof root), 0);
  // Trailing separators are taken off the root, so joining it with "/config" gives no doubled one.
  EXPECT_EQ(std::string(root), root_);

  unsetenv("MORVO_DIR");
  ASSERT_EQ(PLAT_PathGetRoot(root, sizeof root), 0);
  EXPECT_STREQ(root, PLAT_DEFAULT_ROOT);
  ASSERT_EQ(setenv("MORVO_DIR", "", 1), 0);
  ASSERT_EQ(PLAT_PathGetRoot(root, sizeof root), 0);
  EXPECT_STREQ(root, PLAT_DEFAULT_ROOT);
  EXPECT_EQ(PLAT_PathGetRoot(root, 3), ENAMETOOLONG);
  // A root that does not fit leaves an empty string, not a shortened path that could name some
  // other directory.
  EXPECT_STREQ(root, "");
}

TEST_F(ResolverTest, RelativeRootIsFixedWhenFirstSeen) {
  char saved[PLAT_PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  ASSERT_EQ(setenv("MORVO_DIR", "config", 1), 0);
  // The relative "config" is taken against the directory current at this point, root_, which makes
  // the root root_ + "/config".
  EXPECT_EQ(Resolve("/morvo/X.INI"), root_ + "/config/x.ini");
  // The start-up makes the root current; the root does not move with it.
  ASSERT_EQ(chdir("config"), 0);
  // Worked out again from the new current directory, the root would be config/config, which does
  // not exist.
  EXPECT_EQ(Resolve("/morvo/X.INI"), root_ + "/config/x.ini");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(ResolverTest, OverlongRootIsRefusedNotReplaced) {
  std::string longRoot = "/" + std::string(PLAT_PATH_MAX, 'r');
  ASSERT_EQ(setenv("MORVO_DIR", longRoot.c_str(), 1), 0);
  char out[PLAT_PATH_MAX];
  EXPECT_EQ(PLAT_PathResolve(out, sizeof out, "/morvo/config/x.ini"), ENAMETOOLONG);
  // The failed step is named after the variable, since no system call was reached.
  EXPECT_STREQ(PLAT_PathFailedCall(), "MORVO_DIR");
  EXPECT_EQ(PLAT_PathGetRoot(out, sizeof out), ENAMETOOLONG);
  int fd = -1;
  // Snapshot of the open counter; finding it unchanged below shows that the path was refused
  // before any open was tried.
  unsigned long opens = PLAT_FaultCalls(PLAT_FAULT_OPEN);
  EXPECT_EQ(PLAT_PathOpen("/morvo/config/x.ini", O_RDONLY, 0, &fd), ENAMETOOLONG);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), opens);
  // Paths that do not need the root still work.
  EXPECT_EQ(OpenRead((root_ + "/config/x.ini").c_str()), "x");
}

TEST_F(ResolverTest, OverlongPathsFailBeforeAnySystemCall) {
  std::string fits = root_ + "/" + std::string(200, 'a');
  std::string longPath = "/tmp";
  while (longPath.size() < PLAT_PATH_MAX) longPath += "/" + std::string(100, 'b');
  unsigned long opens = PLAT_FaultCalls(PLAT_FAULT_OPEN);
  int fd = -1;
  EXPECT_EQ(PLAT_PathOpen(longPath.c_str(), O_RDONLY, 0, &fd), ENAMETOOLONG);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), opens);
  // The rebased form may grow past the limit even when the given path fits.
  std::string grows = "/morvo";
  while (grows.size() - 6 + root_.size() < PLAT_PATH_MAX) grows += "/c";
  // The temporary root has 21 characters against 6 for "/morvo", so rebasing adds 15. The loop
  // stops as soon as the rebased form reaches PLAT_PATH_MAX, when the given path is still 14 or 15
  // characters below it.
  ASSERT_LT(grows.size(), static_cast<size_t>(PLAT_PATH_MAX));
  EXPECT_EQ(PLAT_PathOpen(grows.c_str(), O_RDONLY, 0, &fd), ENAMETOOLONG);
  char small[8];
  // Here the limit is the caller's 8 bytes and not PLAT_PATH_MAX: the path has 21 + 1 + 200 = 222
  // characters.
  EXPECT_EQ(PLAT_PathResolve(small, sizeof small, fits.c_str()), ENAMETOOLONG);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(PLAT_PathResolve(nullptr, 10, "x"), EINVAL);
  EXPECT_EQ(PLAT_PathResolve(small, sizeof small, nullptr), EINVAL);
}

TEST_F(ResolverTest, DescriptorsAreCloseOnExec) {
  int fd = -1;
  ASSERT_EQ(PLAT_PathOpen("/morvo/config/x.ini", O_RDONLY, 0, &fd), 0);
  // The caller passed O_RDONLY alone, so the flag is set by the call itself. Without it, a program
  // started through exec would inherit the descriptor.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

TEST_F(ResolverTest, InjectedFailuresHitTheChosenCallOnly) {
  WriteFile(root_ + "/config/a", "a");
  WriteFile(root_ + "/config/b", "b");
  // The third argument is how many calls pass first, the fourth how many then fail. With 1 and 1
  // the first rename works, the second gets EACCES and the third works again.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_RENAME, EACCES, 1, 1), 0);
  EXPECT_EQ(PLAT_PathRename("/morvo/config/a", "/morvo/config/a2", 0), 0);
  EXPECT_EQ(PLAT_PathRename("/morvo/config/b", "/morvo/config/b2", 0), EACCES);
  EXPECT_STREQ(PLAT_PathFailedCall(), "rename");
  EXPECT_EQ(ReadAll(root_ + "/config/b"), "b");
  EXPECT_EQ(PLAT_PathRename("/morvo/config/b", "/morvo/config/b2", 0), 0);
  // The failed call is counted with the other two, hence 3.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_RENAME), 3u);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_UNLINK), 0u);

  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_OPEN, EIO, 0, 2), 0);
  // 5 is EIO on Linux. With 0 passing and 2 failing, the third open goes through.
  EXPECT_EQ(OpenRead("/morvo/config/x.ini"), "error 5");
  EXPECT_EQ(OpenRead("/morvo/config/x.ini"), "error 5");
  EXPECT_EQ(OpenRead("/morvo/config/x.ini"), "x");

  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_UNLINK, EBUSY, 0, 5), 0);
  // Clearing one operation drops the failures still pending for it, so the unlink that follows
  // succeeds.
  PLAT_FaultClear(PLAT_FAULT_UNLINK);
  EXPECT_EQ(PLAT_PathUnlink("/morvo/config/a2"), 0);

  EXPECT_EQ(PLAT_FaultSet(PLAT_FAULT_OP_COUNT, EIO, 0, 1), EINVAL);
  EXPECT_EQ(PLAT_FaultSet(PLAT_FAULT_OPEN, 0, 0, 1), EINVAL);
}

}  // namespace

TEST(PlatPathMode, SetModeReplacesThePermissionBits) {
  char templ[] = "/tmp/morvo_plat_mode_XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string arquivo = std::string(templ) + "/chaves.emv";
  int fd = open(arquivo.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    // Starting from 0644, the steps remove bits (0600), add one (0640), then do both at once
    // (0700), so a call that only added or only removed bits would fail.
    unsigned mode;
  } cases[] = {{0600}, {0640}, {0700}};
  for (const Case &c : cases) {
    ASSERT_EQ(PLAT_PathSetMode(arquivo.c_str(), c.mode), 0);
    struct stat st;
    ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so one of those set by
    // mistake would show.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  EXPECT_EQ(PLAT_PathSetMode((std::string(templ) + "/falta").c_str(), 0600), ENOENT);
  unlink(arquivo.c_str());
  rmdir(templ);
}
