// Non-blocking byte-range locks on open-file-description locks: see qd_filelock.h.
#include "qd_filelock.h"

#include <errno.h>
#include <stdint.h>

#include "plat_fault.h"
#include "plat_lock.h"
#include "qd_path_internal.h"

namespace {

bool IsOpen(const QD_FILE* file) { return file != nullptr && file->tag == QD_FILE_TAG; }

enum class Lock { kExclusive, kShared, kRelease };

// Open-file-description locks belong to the open file, not to the process: two handles of one
// process conflict, and closing one handle does not drop another handle's locks.
QD_STATUS SetLock(QD_FILE* file, int64_t offset, int64_t length, Lock what) {
  if (!IsOpen(file) || offset < 0 || length < 0) return QD_EINVAL;
  if (offset > INT64_MAX - length) return QD_EINVAL;
  if (length == 0) return 0;  // a length of 0 would mean "to the end of the file and beyond"
  if (int injected = PLAT_FaultCheck(PLAT_FAULT_LOCK)) return QD_TRACE_FILE_ERR("fcntl", injected);
  int error = what == Lock::kRelease
                  ? PLAT_UnlockRange(file->handle, offset, length)
                  : PLAT_LockRange(file->handle, offset, length,
                                   what == Lock::kShared ? PLAT_LOCK_SHARED : 0);
  // A range held elsewhere is refused at once with 13.
  if (error != 0) return QD_TRACE_FILE_ERR("fcntl", error == EAGAIN ? EACCES : error);
  return 0;
}

}  // namespace

extern "C" {

QD_STATUS QD_FileObjLock(QD_FILE* file, int64_t offset, int64_t length, uint32_t flags) {
  return SetLock(file, offset, length, (flags & QD_LOCK_SHARED) ? Lock::kShared : Lock::kExclusive);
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
  return SetLock(file, offset, length, Lock::kRelease);
}

QD_STATUS QD_FileUnlock(QD_FILE** handle, int64_t offset, int64_t length) {
  return QD_FileObjUnlock(handle != nullptr ? *handle : nullptr, offset, length);
}

}  // extern "C"
