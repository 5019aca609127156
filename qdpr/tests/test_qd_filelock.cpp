// Byte-range locks between processes and between handles of one process.
#include "qd_filelock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "file_test_util.h"
#include "plat_fault.h"

namespace {

using file_test::Child;
using file_test::ScratchRoot;
using file_test::WriteFile;

// Holds the handles a test opens on one small file and closes those left over at the end. Tests
// that close a handle themselves leave null in its slot, which the cleanup skips.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    path_ = root_ / "espelho.log";
    ASSERT_TRUE(WriteFile(path_, "0123456789"));
    PLAT_FaultClear(-1);
  }
  void TearDown() override {
    for (QD_FILE*& file : files_) {
      if (file != nullptr) QD_FileClose(&file);
    }
    PLAT_FaultClear(-1);
  }
  // Adds a new handle on the same file and returns the address of its slot. It uses EXPECT because
  // ASSERT macros return without a value and so need a void function.
  QD_FILE** Open() {
    files_.push_back(nullptr);
    EXPECT_EQ(QD_FileOpen(&files_.back(), path_.c_str(), 0x66, nullptr), 0);
    return &files_.back();
  }
  ScratchRoot root_;
  std::string path_;
  std::deque<QD_FILE*> files_;  // stable addresses for the handles
};

TEST_F(FileLockTest, RangeHeldByAnotherProcessIsRefusedAtOnce) {
  Child holder({"lock", path_, "0", "10", "0"});
  ASSERT_TRUE(holder.started());
  // Waiting for this line ensures that the child holds bytes 0 to 9 before the first attempt.
  ASSERT_EQ(holder.ReadLine(), "locked");
  QD_FILE** file = Open();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QD_FileLock(file, 0, 1), QD_EACCES);
  // Bytes 9 to 13 share only byte 9 with the child's range, which is enough for a refusal.
  EXPECT_EQ(QD_FileLock(file, 9, 5), QD_EACCES);           // overlapping
  EXPECT_EQ(QD_FileLockEx(file, 3, 1, QD_LOCK_SHARED), QD_EACCES);
  // The calls must refuse rather than wait: the holder keeps its lock throughout, so a waiting
  // call would not return.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(QD_FileLock(file, 10, 5), 0);                  // beside it
  // Closing its input lets the child end. Waiting for the exit makes the next lock attempt certain
  // to come after the release.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(QD_FileLock(file, 0, 1), 0);  // released with the holder

  // And the other way round: the child is refused while this process holds the range.
  Child asker({"trylock", path_, "0", "1", "1"});
  ASSERT_TRUE(asker.started());
  // 13 is EACCES on Linux. The child asked for a shared lock, and byte 0 is held exclusively here.
  EXPECT_EQ(asker.ReadLine(), "13");
  EXPECT_EQ(asker.Wait(), 1);
}

TEST_F(FileLockTest, SharedLocksCoexistAcrossProcesses) {
  Child holder({"lock", path_, "0", "10", "1"});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(), "locked");
  QD_FILE** file = Open();
  EXPECT_EQ(QD_FileLockEx(file, 0, 10, QD_LOCK_SHARED), 0);
  QD_FILE** other = Open();
  // An exclusive request fails against shared holders, here the child and the first handle.
  EXPECT_EQ(QD_FileLock(other, 5, 1), QD_EACCES);
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

// Locks belong to the open handle, not to the process. Classic fcntl record locks would let both
// handles succeed.
TEST_F(FileLockTest, TwoHandlesOfOneProcessConflict) {
  QD_FILE** first = Open();
  QD_FILE** second = Open();
  ASSERT_EQ(QD_FileLock(first, 0, 1), 0);
  EXPECT_EQ(QD_FileLock(second, 0, 1), QD_EACCES);
  EXPECT_EQ(QD_FileLockEx(second, 0, 1, QD_LOCK_SHARED), QD_EACCES);
  ASSERT_EQ(QD_FileUnlock(first, 0, 1), 0);
  EXPECT_EQ(QD_FileLock(second, 0, 1), 0);
  EXPECT_EQ(QD_FileLock(first, 0, 1), QD_EACCES);

  // Two shared locks coexist; an exclusive one does not join them.
  QD_FILE** third = Open();
  QD_FILE** fourth = Open();
  EXPECT_EQ(QD_FileLockEx(third, 100, 10, QD_LOCK_SHARED), 0);
  EXPECT_EQ(QD_FileLockEx(fourth, 105, 10, QD_LOCK_SHARED), 0);
  // Byte 108 lies in both shared ranges, 100 to 109 and 105 to 114. Locks may lie beyond the end
  // of the ten-byte file.
  EXPECT_EQ(QD_FileLock(first, 108, 1), QD_EACCES);
}

TEST_F(FileLockTest, ClosingOneHandleLeavesAnothersLock) {
  QD_FILE** holder = Open();
  ASSERT_EQ(QD_FileLock(holder, 0, 1), 0);
  QD_FILE** passer = Open();
  // With classic fcntl locks, closing any descriptor of the file drops the locks of the whole
  // process. Here the holder's lock must survive.
  ASSERT_EQ(QD_FileClose(passer), 0);
  QD_FILE** asker = Open();
  EXPECT_EQ(QD_FileLock(asker, 0, 1), QD_EACCES);
  // Also as seen from another process.
  Child child({"trylock", path_, "0", "1", "0"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), "13");
  EXPECT_EQ(child.Wait(), 1);
  // Closing the holder without an unlock releases its range.
  ASSERT_EQ(QD_FileClose(holder), 0);
  EXPECT_EQ(QD_FileLock(asker, 0, 1), 0);
}

TEST_F(FileLockTest, BadRangesAreRefusedWithoutASystemCall) {
  QD_FILE** file = Open();
  unsigned long calls = PLAT_FaultCalls(PLAT_FAULT_LOCK);
  struct Case {
    int64_t offset;
    int64_t length;
  };
  // The third row is the overflow case: INT64_MAX + 1 does not fit in 64 bits, so the end of the
  // range cannot be computed.
  const Case cases[] = {{-1, 1}, {0, -1}, {INT64_MAX, 1}, {-5, -5}};
  for (const Case& c : cases) {
    EXPECT_EQ(QD_FileLock(file, c.offset, c.length), QD_EINVAL) << c.offset << " " << c.length;
    EXPECT_EQ(QD_FileUnlock(file, c.offset, c.length), QD_EINVAL);
  }
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_LOCK), calls);
  // A length of 0 locks nothing.
  EXPECT_EQ(QD_FileLock(file, 0, 0), 0);
  QD_FILE** other = Open();
  // To fcntl a length of 0 means up to the end of the file, however far it grows, so it needs its
  // own treatment. This lock from a second handle succeeds only if the first one took nothing.
  EXPECT_EQ(QD_FileLock(other, 0, 100), 0);
  QD_FILE* none = nullptr;
  EXPECT_EQ(QD_FileLock(&none, 0, 1), QD_EINVAL);
  EXPECT_EQ(QD_FileObjLockExclusive(nullptr, 0, 1), QD_EINVAL);
}

}  // namespace
