// File locks: open-file-description byte-range locks and flock. See plat_lock.h.
#include "plat_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "plat_path.h"

namespace {

// A range as fcntl takes it; false for a negative offset or length.
bool Range(int64_t offset, int64_t length, short type, struct flock *lock) {
  // fcntl would read a negative length as the bytes before the offset, so it is refused here.
  if (offset < 0 || length < 0) return false;
  memset(lock, 0, sizeof *lock);  // l_pid must be 0 for open-file-description locks
  lock->l_type = type;
  lock->l_whence = SEEK_SET;
  lock->l_start = static_cast<off_t>(offset);
  lock->l_len = static_cast<off_t>(length);
  return true;
}

// Only the shared bit counts here: flags 3 (shared and wait) gives F_RDLCK, flags 2 gives F_WRLCK.
short LockType(unsigned flags) { return (flags & PLAT_LOCK_SHARED) ? F_RDLCK : F_WRLCK; }

// Issues the command again after a signal, so a waiting lock does not end with EINTR.
int Fcntl(int fd, int command, struct flock *lock) {
  while (fcntl(fd, command, lock) != 0) {
    if (errno == EINTR) continue;
    // The kernel may say "held elsewhere" either way.
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

extern "C" {

int PLAT_LockRange(int fd, int64_t offset, int64_t length, unsigned flags) {
  struct flock lock;
  if (!Range(offset, length, LockType(flags), &lock)) return EINVAL;
  return Fcntl(fd, (flags & PLAT_LOCK_WAIT) ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
}

int PLAT_UnlockRange(int fd, int64_t offset, int64_t length) {
  struct flock lock;
  if (!Range(offset, length, F_UNLCK, &lock)) return EINVAL;
  // Releasing a range never conflicts with another lock, so the command that does not wait is
  // enough.
  return Fcntl(fd, F_OFD_SETLK, &lock);
}

int PLAT_LockRangeHeld(int fd, int64_t offset, int64_t length, unsigned flags, int *held) {
  if (held == nullptr) return EINVAL;
  *held = 0;
  struct flock lock;
  if (!Range(offset, length, LockType(flags), &lock)) return EINVAL;
  // The kernel overwrites `lock`: l_type becomes F_UNLCK when the lock could be granted, else the
  // structure describes a conflicting one.
  if (int rc = Fcntl(fd, F_OFD_GETLK, &lock)) return rc;
  *held = lock.l_type != F_UNLCK;
  return 0;
}

int PLAT_LockWholeFile(int fd, unsigned flags) {
  int operation = (flags & PLAT_LOCK_SHARED) ? LOCK_SH : LOCK_EX;
  if ((flags & PLAT_LOCK_WAIT) == 0) operation |= LOCK_NB;
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;  // EWOULDBLOCK is EAGAIN
  }
  return 0;
}

int PLAT_LockFileAcquire(const char *path, unsigned flags, int *fd) {
  if (fd == nullptr) return EINVAL;
  *fd = -1;
  if (path == nullptr) return EINVAL;
  int aberto = -1;
  if (int rc = PLAT_PathOpen(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600, &aberto)) return rc;
  if (int rc = PLAT_LockWholeFile(aberto, flags)) {
    // rc already holds the lock's error, so nothing close does to errno changes what the caller
    // gets.
    close(aberto);
    return rc;
  }
  *fd = aberto;
  return 0;
}

// Closes the file without deleting it, so processes that open the path later lock the same file.
void PLAT_LockFileRelease(int fd) {
  if (fd >= 0) close(fd);
}

}  // extern "C"
