/* File locks, in the two kinds the system uses.
 *
 * Byte-range locks are open-file-description locks: they belong to the open file, not to the
 * process, so two descriptors of one process that opened the file separately conflict, and a
 * lock goes away with the last descriptor of its open file. A shared lock needs the file open
 * for reading, an exclusive one for writing.
 *
 * Whole-file locks (flock) are for files that other programs lock with flock themselves. They
 * also belong to the open file, and they neither see nor disturb byte-range locks on the same
 * file.
 *
 * Interrupted calls are retried. Functions return 0, EAGAIN when another open file holds a
 * conflicting lock and the call was not asked to wait, or the errno of the failed call. */
#ifndef PLAT_LOCK_H
#define PLAT_LOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_LOCK_SHARED 1u /* a shared (read) lock; without it the lock is exclusive */
#define PLAT_LOCK_WAIT 2u   /* wait while a conflicting lock is held, instead of EAGAIN */

/* Locks `length` bytes from `offset`; a length of 0 reaches from the offset to the end of the
 * file and past it. A lock over a range this open file holds already replaces that part.
 * EINVAL for a negative offset or length. */
int PLAT_LockRange(int fd, int64_t offset, int64_t length, unsigned flags);
/* Releases the range (what this open file does not hold is ignored). */
int PLAT_UnlockRange(int fd, int64_t offset, int64_t length);
/* *held = 1 when another open file holds a lock on the range that would refuse a lock with
 * `flags` (PLAT_LOCK_SHARED or 0), else 0. */
int PLAT_LockRangeHeld(int fd, int64_t offset, int64_t length, unsigned flags, int *held);

/* Locks the whole file with flock; released when the open file is closed. */
int PLAT_LockWholeFile(int fd, unsigned flags);

/* A lock file beside the data it guards, for read-modify-write cycles of files that several
 * processes rewrite whole (an ini file rewritten by each of them): opens the file at `path`
 * (product-root rules of plat_path.h), creating it with mode 0600 when missing, and takes a
 * whole-file lock with `flags`. *fd gets the open file (-1 on failure); the lock lasts until
 * PLAT_LockFileRelease. 0, or the errno of the open or of the lock. */
int PLAT_LockFileAcquire(const char *path, unsigned flags, int *fd);
/* Closes the lock file (which releases its lock); a negative fd is ignored. */
void PLAT_LockFileRelease(int fd);

#ifdef __cplusplus
}
#endif

#endif
