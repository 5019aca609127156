// Unique temporary files, copies and directory copies.
#include "qd_fileutil.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "plat_fault.h"

namespace {

using file_test::Child;
using file_test::Exists;
using file_test::List;
using file_test::ReadFile;
using file_test::ScratchRoot;
using file_test::WriteFile;

const std::string kAlphabet = QD_TEMPNAME_ALPHABET;

// True for an empty text as well, so callers check the length separately.
bool AllFromAlphabet(const std::string& text) {
  return text.find_first_not_of(kAlphabet) == std::string::npos;
}

// Works inside the scratch root so that the tests can use relative names. The current directory
// belongs to the process, so it is saved and put back before the root goes away.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(getcwd(saved_, sizeof saved_) != nullptr, true);
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    PLAT_FaultClear(-1);
  }
  void TearDown() override {
    PLAT_FaultClear(-1);
    ASSERT_EQ(chdir(saved_), 0);
  }
  ScratchRoot root_;
  char saved_[4096];
};

TEST_F(FileUtilTest, PathBufferMustHoldTheNameAndThreeBytes) {
  ASSERT_EQ(mkdir("tmp", 0755), 0);
  // "ini" + 6 + ".tmp" = 13 characters: 15 bytes are refused, nothing touches the disk.
  char path[64];
  // Together with the empty listing below, this shows that the length is checked before any name
  // is tried.
  unsigned long opens = PLAT_FaultCalls(PLAT_FAULT_OPEN);
  EXPECT_EQ(QD_FileObjCreateTemp(nullptr, nullptr, path, 15, "tmp", nullptr, "ini", 6, ".tmp"),
            QD_ENAMETOOLONG);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), opens);
  EXPECT_TRUE(List("tmp").empty());
  // 16 bytes hold "./" + name; a directory that does not fit is refused as well.
  EXPECT_EQ(QD_FileObjCreateTemp(nullptr, nullptr, path, 16, nullptr, nullptr, "ini", 6, ".tmp"),
            0);
  EXPECT_EQ(strlen(path), 15u);
  EXPECT_EQ(std::string(path, 5), "./ini");
  EXPECT_EQ(std::string(path + 11), ".tmp");
  EXPECT_TRUE(AllFromAlphabet(std::string(path + 5, 6)));
  EXPECT_TRUE(Exists(path));
  // "tmp/" needs 4 + 13 + 1 = 18 bytes, so the same buffer is too small.
  EXPECT_EQ(QD_FileObjCreateTemp(nullptr, nullptr, path, 16, "tmp", nullptr, "ini", 6, ".tmp"),
            QD_ENAMETOOLONG);
  EXPECT_TRUE(List("tmp").empty());
}

TEST_F(FileUtilTest, MakeTempNameInADirectory) {
  ASSERT_EQ(mkdir("tmp", 0755), 0);
  char path[256];
  // The directory is found although its case differs, and the returned path keeps the caller's
  // spelling. The call also creates the empty file, which reserves the name.
  ASSERT_EQ(QD_PathMakeTempName(path, sizeof path, "/morvo/TMP", nullptr, "arq"), 0);
  std::string made = path;
  ASSERT_EQ(made.size(), strlen("/morvo/TMP/arq") + 6);
  EXPECT_EQ(made.substr(0, 14), "/morvo/TMP/arq");
  EXPECT_TRUE(AllFromAlphabet(made.substr(14)));
  std::vector<std::string> names = List("tmp");
  ASSERT_EQ(names.size(), 1u);
  // The first 11 characters are "/morvo/TMP/"; the remainder is the name on the disk.
  EXPECT_EQ(names[0], made.substr(11));
  EXPECT_EQ(ReadFile(root_ / ("tmp/" + names[0])), "");
}

TEST_F(FileUtilTest, NextToAReferenceFileInAnotherDirectory) {
  ASSERT_EQ(mkdir("config", 0755), 0);
  ASSERT_TRUE(WriteFile("config/morvo.ini", "[x]"));
  char path[256];
  QD_FILE* file = nullptr;
  // With no directory given, the one of the reference file is used, so the new file ends up beside
  // it.
  ASSERT_EQ(QD_FileCreateTemp(&file, nullptr, path, sizeof path, nullptr, "/MORVO/Config/morvo.ini",
                              "ini", 6, ".tmp"),
            0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(path).substr(0, 17), "/MORVO/Config/ini");
  uint32_t count = 0;
  ASSERT_EQ(QD_FileWrite(&file, &count, "new", 3), 0);
  ASSERT_EQ(QD_FileClose(&file), 0);
  std::vector<std::string> names = List("config");
  // "ini" sorts before "morvo.ini", so the new file comes first. Its name has 3 + 6 + 4 = 13
  // characters.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "morvo.ini");
  EXPECT_EQ(names[0].size(), 13u);
  EXPECT_EQ(ReadFile("config/" + names[0]), "new");

  // A reference without a directory puts the file in the current one; count 0 means 5.
  ASSERT_EQ(QD_FileCreateTemp(nullptr, nullptr, path, sizeof path, nullptr, "morvo.ini", "p",
                              0, nullptr),
            0);
  EXPECT_EQ(strlen(path), strlen("./p") + 5);
  EXPECT_TRUE(Exists(path));
}

TEST_F(FileUtilTest, TakenNamesAreDrawnAgain) {
  char path[64];
  QD_FILE file;
  // The first three opens report a taken name. The fourth passes, so the counter, which starts
  // anew with each PLAT_FaultSet, ends at 4.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_OPEN, EEXIST, 0, 3), 0);
  ASSERT_EQ(QD_FileObjCreateTemp(&file, nullptr, path, sizeof path, ".", nullptr, "t", 8,
                                 nullptr),
            0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 4u);
  EXPECT_EQ(QD_FileObjIsValid(&file), 1);
  QD_FileObjClose(&file);
  // Another failure ends the loop with its status.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_OPEN, EIO, 0, 1), 0);
  EXPECT_EQ(QD_FileObjCreateTemp(&file, nullptr, path, sizeof path, ".", nullptr, "t", 8,
                                 nullptr),
            QD_EIO);
  // Only a taken name is worth another draw; for any other error a retry could go on without end.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_OPEN), 1u);
}

TEST_F(FileUtilTest, TwoProcessesGetDistinctNames) {
  ASSERT_EQ(mkdir("tmp", 0755), 0);
  const int perChild = 20;
  Child first({"temp", root_ / "tmp", "ret", std::to_string(perChild)});
  Child second({"temp", root_ / "tmp", "ret", std::to_string(perChild)});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  // Both children are running before either is told to start, so that they draw their names at the
  // same time.
  first.Send("go");
  second.Send("go");
  std::set<std::string> names;
  for (Child* child : {&first, &second}) {
    for (int i = 0; i < perChild; ++i) {
      std::string line = child->ReadLine();
      // A search from the right that may only match at 0 tests whether the line starts with the
      // prefix.
      ASSERT_EQ(line.rfind(root_ / "tmp/ret", 0), 0u) << line;
      names.insert(line);
    }
    EXPECT_EQ(child->Wait(), 0);
  }
  // The set drops duplicates, so 40 entries mean that no name was given out twice.
  EXPECT_EQ(names.size(), 2u * perChild);
  EXPECT_EQ(List("tmp").size(), 2u * perChild);
}

TEST_F(FileUtilTest, CopyFlags) {
  ASSERT_TRUE(WriteFile("source", "source data"));
  ASSERT_TRUE(WriteFile("target", "target data"));
  ASSERT_EQ(chmod("source", 0640), 0);
  // Flags of 3 refuse an existing target and otherwise delete the source after copying. The
  // refusal must leave the source alone, or its data would be lost.
  EXPECT_EQ(QD_FileCopyEx("source", "target", 3), QD_EEXIST);
  EXPECT_EQ(ReadFile("source"), "source data");
  EXPECT_EQ(ReadFile("target"), "target data");

  EXPECT_EQ(QD_FileCopyEx("source", "target", 0), 0);
  EXPECT_EQ(ReadFile("target"), "source data");
  struct stat a, b;
  ASSERT_EQ(stat("source", &a), 0);
  ASSERT_EQ(stat("target", &b), 0);
  // The copy takes over permissions and modification time, the latter down to the nanosecond.
  EXPECT_EQ(b.st_mode & 0777, 0640u);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);

  EXPECT_EQ(QD_FileCopyEx("source", "/morvo/MOVED", 3), 0);  // copy, then delete the source
  EXPECT_FALSE(Exists("source"));
  EXPECT_EQ(ReadFile("MOVED"), "source data");

  // Onto itself: refused instead of truncating the file.
  EXPECT_EQ(QD_FileCopy("target", "/MORVO/TARGET", 0), QD_EINVAL);
  // The two names differ as text but lead to one file, so comparing the strings would not be
  // enough to notice it.
  EXPECT_EQ(ReadFile("target"), "source data");
  EXPECT_EQ(QD_FileCopy("missing", "other", 0), QD_ENOENT);
  EXPECT_FALSE(Exists("other"));
}

TEST_F(FileUtilTest, FailedCopyLeavesNoHalfTarget) {
  std::string big(200000, 'b');
  ASSERT_TRUE(WriteFile("big", big));
  // The first write passes and the second fails, so part of the target already exists when the
  // error comes. The copy has to remove it.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, ENOSPC, 1, 1), 0);
  EXPECT_EQ(QD_FileCopy("big", "copy", 1), QD_ENOSPC);
  EXPECT_FALSE(Exists("copy"));
  EXPECT_EQ(ReadFile("big"), big);
  EXPECT_EQ(QD_FileCopy("big", "copy", 1), 0);
  EXPECT_EQ(ReadFile("copy"), big);
}

TEST_F(FileUtilTest, DirectoryCopy) {
  ASSERT_EQ(QD_DirCreate("src/sub/deeper", 1), 0);
  ASSERT_TRUE(WriteFile("src/a.ini", "a"));
  ASSERT_TRUE(WriteFile("src/sub/b.ini", "b"));
  ASSERT_TRUE(WriteFile("src/sub/deeper/c.ini", "c"));
  // Directory copies return 1 for success and 0 for failure, unlike the status codes elsewhere.
  // The parent "dst" does not exist yet and is created on the way.
  EXPECT_EQ(QD_DirCopy("src", "dst/copy"), 1);
  EXPECT_EQ(List("dst/copy"), (std::vector<std::string>{"a.ini", "sub"}));
  EXPECT_EQ(ReadFile("dst/copy/a.ini"), "a");
  EXPECT_EQ(ReadFile("dst/copy/sub/b.ini"), "b");
  EXPECT_EQ(ReadFile("dst/copy/sub/deeper/c.ini"), "c");
  // Existing target files are not replaced: the copy reports failure.
  ASSERT_TRUE(WriteFile("dst/copy/a.ini", "changed"));
  EXPECT_EQ(QD_DirCopy("src/", "dst/copy/"), 0);
  EXPECT_EQ(ReadFile("dst/copy/a.ini"), "changed");
  EXPECT_EQ(QD_DirCopy("missing", "dst/other"), 0);
  // 5,000 characters exceed the Linux path limit of 4,096; the answer must be a plain failure.
  std::string deep(5000, 'd');
  EXPECT_EQ(QD_DirCopy(deep.c_str(), "dst/x"), 0);
}

// ---- Files written whole -------------------------------------------------------------------

mode_t ModeOf(const char* path) {
  // Uses lstat so that a symbolic link is reported as a link and not as the file behind it. A
  // failed call gives 0, which is no regular file.
  struct stat st;
  return lstat(path, &st) == 0 ? st.st_mode : 0;
}

TEST_F(FileUtilTest, WriteTempLeavesAPrivateFileWrittenWhole) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  const std::string data(100000, 'f');
  char path[64];
  // Clearing a fault point also resets its call counter, which makes the absolute counts below
  // valid.
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  ASSERT_EQ(QD_FileWriteTemp(path, sizeof path, "d", "frm", data.data(),
                             static_cast<uint32_t>(data.size()), 0),
            0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 0u);
  EXPECT_EQ(std::string(path, 5), "d/frm");
  EXPECT_EQ(strlen(path), 11u);
  EXPECT_EQ(ReadFile(path), data);
  EXPECT_EQ(ModeOf(path) & 0777, 0600u);
  ASSERT_EQ(QD_FileWriteTemp(path, sizeof path, "d", "frm", "x", 1, QD_WRITE_SYNC), 0);
  // One flush, for the file alone. QD_FileWriteWhole makes two, as it also flushes the directory.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 1u);
  EXPECT_EQ(ReadFile(path), "x");
  EXPECT_EQ(List("d").size(), 2u);
}

TEST_F(FileUtilTest, FailedWriteTempLeavesNoFile) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  struct Caso {
    int op;
    int error;
    uint32_t flags;
  } casos[] = {{PLAT_FAULT_WRITE, ENOSPC, 0},
               {PLAT_FAULT_FSYNC, EIO, QD_WRITE_SYNC},
               {PLAT_FAULT_CLOSE, EIO, 0}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.op);
    ASSERT_EQ(PLAT_FaultSet(caso.op, caso.error, 0, 1), 0);
    // Preset so that the empty string afterwards proves that the failed call cleared it; a caller
    // cannot then use the name of a removed file.
    char path[64] = "x";
    EXPECT_EQ(QD_FileWriteTemp(path, sizeof path, "d", "frm", "abc", 3, caso.flags), caso.error);
    EXPECT_STREQ(path, "");
    // This includes the close case, where all data was written already: the file is still removed,
    // as its content cannot be relied on.
    EXPECT_TRUE(List("d").empty());
    PLAT_FaultClear(-1);
  }
}

TEST_F(FileUtilTest, WriteWholeReplacesTheTargetOnTheDisk) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_TRUE(WriteFile("d/rec", "former content, longer than the new"));
  ASSERT_EQ(chmod("d/rec", 0644), 0);
  // The file, then the directory that names it, are flushed before the answer.
  PLAT_FaultClear(PLAT_FAULT_FSYNC);
  ASSERT_EQ(QD_FileWriteWhole("d/rec", "new", 3), 0);
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_FSYNC), 2u);
  EXPECT_EQ(ReadFile("d/rec"), "new");
  // 0600 instead of the former 0644 shows that a new private file took the place of the old one,
  // whose permissions are not carried over.
  EXPECT_EQ(ModeOf("d/rec") & 0777, 0600u);
  EXPECT_EQ(List("d"), std::vector<std::string>{"rec"});
  // A new name, and an empty content.
  ASSERT_EQ(QD_FileWriteWhole("d/other", "", 0), 0);
  EXPECT_EQ(ReadFile("d/other"), "");
  // A link under the target's name is replaced, not written through.
  ASSERT_TRUE(WriteFile("victim", "untouched"));
  // The link's text is resolved from the directory that holds it, so "../victim" inside "d" is the
  // file created above.
  ASSERT_EQ(symlink("../victim", "d/link"), 0);
  ASSERT_EQ(QD_FileWriteWhole("d/link", "rec", 3), 0);
  EXPECT_EQ(ReadFile("victim"), "untouched");
  EXPECT_TRUE(S_ISREG(ModeOf("d/link")));
  EXPECT_EQ(ReadFile("d/link"), "rec");
}

TEST_F(FileUtilTest, FailedWriteWholeKeepsTheFormerContent) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_TRUE(WriteFile("d/rec", "former"));
  // These three steps come before the new name is in place, so a failure in any of them must leave
  // the old content and no temporary file.
  for (int op : {PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(PLAT_FaultSet(op, EIO, 0, 1), 0);
    EXPECT_EQ(QD_FileWriteWhole("d/rec", "new", 3), QD_EIO);
    EXPECT_EQ(ReadFile("d/rec"), "former");
    EXPECT_EQ(List("d"), std::vector<std::string>{"rec"});
    PLAT_FaultClear(-1);
  }
  // A directory that cannot be flushed is a failure too, though the name is already in place.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_FSYNC, EIO, 1, 1), 0);
  // The file's own flush passes and the directory's fails. The rename has happened by then, so
  // after this error a caller cannot assume that the former content is still there, and the test
  // does not check it.
  EXPECT_EQ(QD_FileWriteWhole("d/rec", "new", 3), QD_EIO);
  EXPECT_EQ(List("d"), std::vector<std::string>{"rec"});
  EXPECT_EQ(QD_FileWriteWhole("missing/rec", "new", 3), QD_ENOENT);
}

}  // namespace
