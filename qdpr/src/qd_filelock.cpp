// Non-blocking byte-range locks on open-file-description locks: see qd_filelock.h.
#include "qd_filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

#include "plat_fault.h"
#include "qd_path_internal.h"

namespace {

bool IsOpen(const QD_FILE* file) { return file != nullptr && file->tag == QD_FILE_TAG; }

// Open-file-description locks belong to the open file, not to the process: two handles of one
// process conflict, and closing one handle does not drop another handle's locks.
QD_STATUS SetLock(QD_FILE* file, int64_t offset, int64_t length, short type) {
  if (!IsOpen(file) || offset < 0 || length < 0) return QD_EINVAL;
  if (offset > INT64_MAX - length) return QD_EINVAL;
  if (length == 0) return 0;  // a length of 0 would mean "to the end of the file and beyond"
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_LOCK)) return QD_TRACE_FILE_ERR("fcntl", injected);
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  int result;
  do {
    result = fcntl(file->handle, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A range held elsewhere is refused at once with 13, whichever way the kernel says it.
    int error = (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
    return QD_TRACE_FILE_ERR("fcntl", error);
  }
  return 0;
}

}  // namespace

extern "C" {

QD_STATUS QD_FileObjLock(QD_FILE* file, int64_t offset, int64_t length, uint32_t flags) {
  return SetLock(file, offset, length, (flags & QD_LOCK_SHARED) ? F_RDLCK : F_WRLCK);
}

QD_STATUS QD_FileObjLockExclusive(QD_FILE* file, int64_t offset, int64_t length) {
  return QD_FileObjLock(file, offset, length, 0);
}

QD_STATUS QD_FileLockEx(QD_FILE** handle, int64_t offset, int64_t length, uint32_t flags) {
  return QD_FileObjLock(handle != nullptr ? *handle : nullptr, offset, length, flags);
}

QD_STATUS QD_FileLock(QD_FILE** handle, int64_t offset, int64_t length) {
  return QD_FileLockEx(handle, offset, length, 0);
}

QD_STATUS QD_FileObjUnlock(QD_FILE* file, int64_t offset, int64_t length) {
  return SetLock(file, offset, length, F_UNLCK);
}

QD_STATUS QD_FileUnlock(QD_FILE** handle, int64_t offset, int64_t length) {
  return QD_FileObjUnlock(handle != nullptr ? *handle : nullptr, offset, length);
}

}  // extern "C"
