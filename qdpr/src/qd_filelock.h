// qd_filelock: non-blocking byte-range locks. Locks belong to the open file (not the process):
// they conflict also between two handles of one process, and closing one handle leaves another
// handle's locks in place. A range held by someone else fails at once with 13 (QD_EACCES);
// callers that need the range poll. Offsets and lengths are 64-bit and must not be negative
// (22 without a system call); a length of 0 locks nothing and succeeds.
#pragma once

#include <stdint.h>

#include "qd_file.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_LOCK_SHARED 1u  // shared (read) lock; without it the lock is exclusive

QD_STATUS QD_FileObjLock(QD_FILE* file, int64_t offset, int64_t length, uint32_t flags);
QD_STATUS QD_FileObjLockExclusive(QD_FILE* file, int64_t offset, int64_t length);
QD_STATUS QD_FileLockEx(QD_FILE** handle, int64_t offset, int64_t length, uint32_t flags);
QD_STATUS QD_FileLock(QD_FILE** handle, int64_t offset, int64_t length);
QD_STATUS QD_FileObjUnlock(QD_FILE* file, int64_t offset, int64_t length);
QD_STATUS QD_FileUnlock(QD_FILE** handle, int64_t offset, int64_t length);

#ifdef __cplusplus
}
#endif
