// The IPC directory: name mapping, creation and the owner and mode checks.
#include "plat_ipcdir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ipc_fixture.h"

namespace {

using IpcDir = IpcTest;

// The prefix, the separators and the letter case may differ, yet all spellings must give one path,
// or a reader and a writer using different ones would not meet.
TEST_F(IpcDir, NamesInEitherFormMapToOneLowerCasePath) {
  const char *names[] = {
      "\\\\.\\mailslot\\Morvo\\queues\\pdvrd.7d",
      "//./mailslot/Morvo/queues/pdvrd.7d",
      "\\\\.\\MAILSLOT\\morvo/QUEUES\\PdvRd.7D",
  };
  for (const char *name : names) {
    char path[PLAT_IPC_PATH_MAX];
    ASSERT_EQ(PLAT_IpcPath(name, 0, path, sizeof path), 0) << name;
    EXPECT_EQ(std::string(path), ipc_ + "/mailslot/morvo/queues/pdvrd.7d") << name;
  }
}

TEST_F(IpcDir, BadNamesAreRefused) {
  struct Case {
    const char *name;
    int error;
  } cases[] = {
      {"mailslot\\Morvo\\x", EINVAL},            // no "\\.\" prefix
      {"\\\\.\\", EINVAL},                       // nothing after it
      {"\\\\.\\mailslot\\\\x", EINVAL},          // empty component
      {"\\\\.\\mailslot\\x\\", EINVAL},          // empty last component
      {"\\\\.\\mailslot\\..\\..\\etc", EINVAL},  // climbing out
      {"\\\\.\\mailslot\\.\\x", EINVAL},
  };
  for (const Case &c : cases) {
    // Starts non-empty so that the check below proves that a refused name clears the buffer.
    char path[PLAT_IPC_PATH_MAX] = "x";
    EXPECT_EQ(PLAT_IpcPath(c.name, 1, path, sizeof path), c.error) << c.name;
    EXPECT_STREQ(path, "") << c.name;
    EXPECT_STRNE(PLAT_IpcLastError(), "") << c.name;
  }
  char path[PLAT_IPC_PATH_MAX];
  EXPECT_EQ(PLAT_IpcPath(nullptr, 0, path, sizeof path), EINVAL);
}

TEST_F(IpcDir, SocketPathLimitIs107Bytes) {
  // "<ipc>/mailslot/" + a last component filling the path up to exactly n bytes.
  const std::string head = ipc_ + "/mailslot/";
  // The prefix becomes head, so n - head.size() letters bring the whole path to n bytes: with the
  // fixture's 29-byte head, 107 takes 78 letters.
  auto name_for = [&](size_t n) {
    return "\\\\.\\mailslot\\" + std::string(n - head.size(), 'a');
  };
  char path[PLAT_IPC_PATH_MAX];
  EXPECT_EQ(PLAT_IpcPath(name_for(107).c_str(), 0, path, sizeof path), 0);
  EXPECT_EQ(strlen(path), 107u);
  // On Linux sun_path has 108 bytes, so a path of 108 leaves no room for the terminator.
  EXPECT_EQ(PLAT_IpcPath(name_for(108).c_str(), 0, path, sizeof path), ENAMETOOLONG);
}

TEST_F(IpcDir, CreatedWithMode0700AndSubdirectoriesOnDemand) {
  // With the umask cleared, the modes checked below come from the call itself and not from the
  // user's settings. It is put back before the first assertion, so a failure cannot leave it
  // changed for later tests.
  const mode_t old = umask(0);
  char path[PLAT_IPC_PATH_MAX];
  int rc = PLAT_IpcPath("\\\\.\\mailslot\\Morvo\\queues\\q1", 1, path, sizeof path);
  umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(ipc_.c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits; the subdirectories are only checked for
  // bits of group and others.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((ipc_ + "/mailslot/morvo/queues").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Without create, nothing below the IPC directory is made.
  ASSERT_EQ(PLAT_IpcPath("\\\\.\\pipe\\x", 0, path, sizeof path), 0);
  EXPECT_NE(stat((ipc_ + "/pipe").c_str(), &st), 0);
}

TEST_F(IpcDir, DefaultIsUnderTheProductRoot) {
  // The fixture sets this variable; without it the directory is derived from MORVO_DIR, and the
  // missing "tmp" level has to be made as well.
  unsetenv("MORVO_IPC_DIR");
  char dir[4096];
  ASSERT_EQ(PLAT_IpcDir(dir, sizeof dir), 0) << PLAT_IpcLastError();
  EXPECT_EQ(std::string(dir), root_ + "/tmp/ipc");
  struct stat st;
  ASSERT_EQ(stat(dir, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(IpcDir, OpenToGroupOrOthersIsRefused) {
  ASSERT_EQ(mkdir(ipc_.c_str(), 0700), 0);
  // Each mode keeps the owner's full access and adds something for group or others; 0720 grants no
  // more than group write. The call refuses such a directory instead of correcting its mode, and
  // accepts it again after the chmod to 0700 below.
  for (mode_t mode : {0750, 0705, 0777, 0720}) {
    ASSERT_EQ(chmod(ipc_.c_str(), mode), 0);
    char dir[4096];
    EXPECT_EQ(PLAT_IpcDir(dir, sizeof dir), EACCES) << std::oct << mode;
    EXPECT_NE(std::string(PLAT_IpcLastError()).find("group or others"), std::string::npos)
        << PLAT_IpcLastError();
  }
  ASSERT_EQ(chmod(ipc_.c_str(), 0700), 0);
  char dir[4096];
  EXPECT_EQ(PLAT_IpcDir(dir, sizeof dir), 0);
}

TEST_F(IpcDir, OwnedByAnotherUserIsRefused) {
  ASSERT_EQ(mkdir(ipc_.c_str(), 0700), 0);
  // Has to differ from the caller: root gives the directory to 65534, anyone else tries user 0.
  const uid_t other = geteuid() == 0 ? 65534 : 0;
  // Changing the owner normally needs privileges, so an ordinary user skips the test here. A group
  // of -1 leaves the group as it is.
  if (chown(ipc_.c_str(), other, (gid_t)-1) != 0) GTEST_SKIP() << "cannot give the directory away";
  char dir[4096];
  EXPECT_EQ(PLAT_IpcDir(dir, sizeof dir), EACCES);
  EXPECT_NE(std::string(PLAT_IpcLastError()).find("owned by user"), std::string::npos)
      << PLAT_IpcLastError();
  char path[PLAT_IPC_PATH_MAX];
  // The path call passes on the refusal of the directory instead of creating anything in it.
  EXPECT_EQ(PLAT_IpcPath("\\\\.\\mailslot\\x", 1, path, sizeof path), EACCES);
}

TEST_F(IpcDir, AFileInItsPlaceIsRefused) {
  FILE *f = fopen(ipc_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  char dir[4096];
  EXPECT_EQ(PLAT_IpcDir(dir, sizeof dir), ENOTDIR);
}

TEST_F(IpcDir, LockIsExclusiveAndSeenWithoutTakingIt) {
  const std::string sock = base_ + "/s";
  EXPECT_EQ(PLAT_IpcLockHeld(sock.c_str()), 0);
  int pid = -1;
  EXPECT_EQ(PLAT_IpcLockOwner(sock.c_str(), &pid), ENOENT);
  // pid started at -1, so the 0 shows that the call writes it even when it finds no owner.
  EXPECT_EQ(pid, 0);
  int fd1 = -1, fd2 = -1;
  // PLAT_UnixBindReader takes this lock before it unlinks a leftover socket, so the exclusion
  // tested here keeps a second reader from removing the socket of a live one.
  ASSERT_EQ(PLAT_IpcLockTake(sock.c_str(), &fd1), 0);
  EXPECT_EQ(PLAT_IpcLockHeld(sock.c_str()), 1);
  // The holder names itself.
  EXPECT_EQ(PLAT_IpcLockOwner(sock.c_str(), &pid), 0);
  EXPECT_EQ(pid, getpid());
  // A second handle, even in this process, is refused.
  EXPECT_EQ(PLAT_IpcLockTake(sock.c_str(), &fd2), EEXIST);
  EXPECT_EQ(fd2, -1);
  // Closing the descriptor is what releases the lock; the same path can then be locked again, as
  // the last step shows.
  close(fd1);
  EXPECT_EQ(PLAT_IpcLockHeld(sock.c_str()), 0);
  // The id a gone holder left names nobody.
  EXPECT_EQ(PLAT_IpcLockOwner(sock.c_str(), &pid), ENOENT);
  ASSERT_EQ(PLAT_IpcLockTake(sock.c_str(), &fd2), 0);
  close(fd2);
}

}  // namespace
