// File locks between descriptors of one process: conflicts, release, waiting, and the two kinds
// of lock side by side.
#include "plat_lock.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "morvo_test_files.h"
#include "morvo_test_syscall.h"

namespace {

using morvo_test::ScratchRoot;
using morvo_test::WaitInSyscall;
using morvo_test::WriteFile;

// Exercises range locks and whole-file locks on one scratch file, with a holder and an asker that
// are separate opens within the same process. The fixture writes ten bytes, hands out descriptors
// through Open and records them, so that TearDown closes whatever a test left open. Conflicts come
// back as EAGAIN, while a waiting request sleeps in its own thread until the holder closes. The
// lock-file test at the end uses its own scratch directory instead of the fixture.
class Lock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    path_ = root_ / "registros.dat";
    ASSERT_TRUE(WriteFile(path_, "0123456789"));
  }
  void TearDown() override {
    // Plain close, because Close would erase from the vector while this loop walks it.
    for (int fd : fds_) close(fd);
  }
  // A new open file of the one path: its own description, so its own locks.
  int Open() {
    int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // An ASSERT would return without a value, which a function returning int cannot do, so a
    // failed open is reported and -1 handed back.
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void Close(int fd) {
    close(fd);
    // The number must be forgotten here: the kernel may give it to a later open, and TearDown
    // would then close it twice.
    std::erase(fds_, fd);
  }
  ScratchRoot root_;
  std::string path_;
  std::vector<int> fds_;
};

TEST_F(Lock, RangesConflictBetweenOpenFilesOfOneProcess) {
  constexpr unsigned kExclusive = 0, kShared = PLAT_LOCK_SHARED;
  // A range of offset 0 and length 10 covers bytes 0 to 9. Asking for 9 and 5 meets it at byte 9,
  // while 10 and 5 starts just past it. Length 0 means no upper end, so a lock from byte 4 also
  // covers byte 1000000 of a ten-byte file.
  struct Case {
    const char* name;
    unsigned held_flags;
    int64_t held_offset, held_length;
    unsigned asked_flags;
    int64_t asked_offset, asked_length;
    int expected;
  } cases[] = {
      {"exclusive inside exclusive", kExclusive, 0, 10, kExclusive, 5, 1, EAGAIN},
      {"shared overlapping exclusive", kExclusive, 0, 10, kShared, 9, 5, EAGAIN},
      {"exclusive inside shared", kShared, 0, 10, kExclusive, 3, 1, EAGAIN},
      {"shared with shared", kShared, 0, 10, kShared, 0, 10, 0},
      {"exclusive beside exclusive", kExclusive, 0, 10, kExclusive, 10, 5, 0},
      {"past the end of a lock to the end", kExclusive, 4, 0, kExclusive, 1000000, 1, EAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int holder = Open();
    int asker = Open();
    ASSERT_EQ(PLAT_LockRange(holder, c.held_offset, c.held_length, c.held_flags), 0);
    // The query must foretell the attempt that follows: 1 exactly where the lock is then refused.
    // Starting at -1 exposes a call that succeeds without writing its answer.
    int held = -1;
    ASSERT_EQ(PLAT_LockRangeHeld(asker, c.asked_offset, c.asked_length, c.asked_flags, &held), 0);
    EXPECT_EQ(held, c.expected == EAGAIN ? 1 : 0);
    EXPECT_EQ(PLAT_LockRange(asker, c.asked_offset, c.asked_length, c.asked_flags), c.expected);
    // The holder's own locks never stand in its way.
    held = -1;
    ASSERT_EQ(PLAT_LockRangeHeld(holder, c.held_offset, c.held_length, c.held_flags, &held), 0);
    EXPECT_EQ(held, 0);
    Close(holder);
    Close(asker);
  }
}

TEST_F(Lock, RangesAreReleasedByUnlockAndByClosingTheOpenFile) {
  int holder = Open();
  int asker = Open();
  ASSERT_EQ(PLAT_LockRange(holder, 0, 10, 0), 0);
  EXPECT_EQ(PLAT_LockRange(asker, 0, 1, 0), EAGAIN);
  // Splits the held range: bytes 0 to 4 become free and 5 to 9 stay locked, so the asker gets the
  // first half and is refused at byte 5.
  ASSERT_EQ(PLAT_UnlockRange(holder, 0, 5), 0);
  EXPECT_EQ(PLAT_LockRange(asker, 0, 5, 0), 0);
  EXPECT_EQ(PLAT_LockRange(asker, 5, 1, 0), EAGAIN);
  // A duplicate shares the open file: the lock stays until the last descriptor goes.
  int copy = dup(holder);
  ASSERT_GE(copy, 0);
  Close(holder);
  EXPECT_EQ(PLAT_LockRange(asker, 5, 1, 0), EAGAIN);
  close(copy);
  EXPECT_EQ(PLAT_LockRange(asker, 5, 5, 0), 0);
}

TEST_F(Lock, WholeFileLocks) {
  struct Case {
    const char* name;
    unsigned held_flags, asked_flags;
    int expected;
  } cases[] = {
      {"exclusive against exclusive", 0, 0, EAGAIN},
      {"shared against exclusive", 0, PLAT_LOCK_SHARED, EAGAIN},
      {"exclusive against shared", PLAT_LOCK_SHARED, 0, EAGAIN},
      {"shared with shared", PLAT_LOCK_SHARED, PLAT_LOCK_SHARED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int holder = Open();
    int asker = Open();
    ASSERT_EQ(PLAT_LockWholeFile(holder, c.held_flags), 0);
    EXPECT_EQ(PLAT_LockWholeFile(asker, c.asked_flags), c.expected);
    Close(holder);
    // In the shared pair the asker already has its lock, and asking again for the same one also
    // returns 0.
    EXPECT_EQ(PLAT_LockWholeFile(asker, c.asked_flags), 0);  // released with the open file
    Close(asker);
  }
}

// Linux keeps flock and fcntl locks apart on a local file, so both sides must use the same kind to
// exclude each other.
TEST_F(Lock, WholeFileAndRangeLocksDoNotMeet) {
  int whole = Open();
  int ranged = Open();
  ASSERT_EQ(PLAT_LockWholeFile(whole, 0), 0);
  EXPECT_EQ(PLAT_LockRange(ranged, 0, 1, 0), 0);
  EXPECT_EQ(PLAT_LockRange(whole, 0, 1, 0), EAGAIN);  // refused by the range lock alone
  EXPECT_EQ(PLAT_LockWholeFile(ranged, 0), EAGAIN);  // refused by the whole-file lock alone
}

TEST_F(Lock, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  struct Case {
    const char* name;
    long call;
    int (*hold)(int fd);
    int (*wait)(int fd);
  } cases[] = {
      {"range", SYS_fcntl, [](int fd) { return PLAT_LockRange(fd, 0, 1, 0); },
       [](int fd) { return PLAT_LockRange(fd, 0, 1, PLAT_LOCK_WAIT); }},
      {"whole file", SYS_flock, [](int fd) { return PLAT_LockWholeFile(fd, 0); },
       [](int fd) { return PLAT_LockWholeFile(fd, PLAT_LOCK_WAIT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int holder = Open();
    int waiter = Open();
    ASSERT_EQ(c.hold(holder), 0);
    // Zero means the thread has not started yet, as no thread has that id; the loop below spins
    // until the real one is published.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    // Needs no atomic: the thread writes it and this one reads it only after the join.
    int rc = -1;
    std::thread thread([&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      rc = c.wait(waiter);
      done = true;
    });
    while (tid.load() == 0) std::this_thread::yield();
    // It sleeps in the call instead of coming back busy, and gets the lock once it is free.
    EXPECT_TRUE(WaitInSyscall(tid, c.call, waiter, done));
    // Must come before the join, since this close is what frees the lock; the other way round the
    // two threads would wait for each other forever.
    Close(holder);
    thread.join();
    EXPECT_EQ(rc, 0);
    Close(waiter);
  }
}

TEST_F(Lock, NegativeOffsetsAndLengthsAreRefused) {
  int fd = Open();
  int held = 0;
  EXPECT_EQ(PLAT_LockRange(fd, -1, 1, 0), EINVAL);
  EXPECT_EQ(PLAT_LockRange(fd, 0, -1, 0), EINVAL);
  EXPECT_EQ(PLAT_UnlockRange(fd, -1, 1), EINVAL);
  EXPECT_EQ(PLAT_LockRangeHeld(fd, 0, -1, 0, &held), EINVAL);
}

}  // namespace

namespace {

TEST(LockFile, IsCreatedPrivateAndHeldUntilReleased) {
  ScratchRoot root;
  const std::string path = root / "geral.trava";
  int first = -1, second = -1;
  ASSERT_EQ(PLAT_LockFileAcquire(path.c_str(), 0, &first), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PLAT_LockFileAcquire(path.c_str(), 0, &second), EAGAIN);
  EXPECT_EQ(second, -1);
  PLAT_LockFileRelease(first);
  ASSERT_EQ(PLAT_LockFileAcquire(path.c_str(), PLAT_LOCK_WAIT, &second), 0);
  PLAT_LockFileRelease(second);
  // The variable still holds the released number, so the -1 below shows that a failed acquire
  // overwrites it.
  EXPECT_EQ(PLAT_LockFileAcquire((root / "no/such/dir/x").c_str(), 0, &first), ENOENT);
  EXPECT_EQ(first, -1);
}

}  // namespace
