// qd_path: current directory, full names, status records, directory listings, directory
// creation and removal, renames and deletes. Every path goes through the platform resolver
// (plat_path.h): either separator, any case, "/morvo/..." taken under the product root.
// Failing system calls are traced at level 30 in category "qdpr/file" with the call's name and
// returned as their status.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qd_datetime.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Status record -------------------------------------------------------------------------

// Field bits of QD_STAT's valid-fields word and of the request word of the status queries.
#define QD_STAT_TYPE 0x0001u
#define QD_STAT_MTIME 0x0002u
#define QD_STAT_CTIME 0x0004u   // creation time
#define QD_STAT_ATIME 0x0008u
#define QD_STAT_SIZE 0x0010u
#define QD_STAT_NAME 0x0020u
#define QD_STAT_UTC 0x0040u      // times in UTC instead of local time
#define QD_STAT_IDENTITY 0x0080u
#define QD_STAT_ALLOCSIZE 0x0100u  // filled together with the size
#define QD_STAT_TIMES (QD_STAT_MTIME | QD_STAT_CTIME | QD_STAT_ATIME)
// Request word only: fresh query (cancels MERGE); merge: keep the fields already valid and
// query only what is missing.
#define QD_STAT_FRESH 0x4000u
#define QD_STAT_MERGE 0x8000u

// Values of QD_STAT's type.
#define QD_FILETYPE_REGULAR 1
#define QD_FILETYPE_DIRECTORY 2
#define QD_FILETYPE_OTHER 0x7FFFFFFC

#define QD_STAT_NAME_SIZE 261

// Only the fields whose bits are set in `valid` are meaningful.
typedef struct QD_STAT {
  uint64_t identity;      // from the device and inode; equal for two names of one file
  uint64_t size;          // bytes
  uint64_t allocatedSize; // the size rounded up to a multiple of 512
  uint32_t valid;         // bits of the fields filled, plus QD_STAT_UTC when times are UTC
  int32_t type;           // QD_FILETYPE_*
  QD_DATETIME modified;   // local time unless QD_STAT_UTC
  QD_DATETIME created;    // birth time where the file system records it, else change time
  QD_DATETIME accessed;
  char name[QD_STAT_NAME_SIZE];  // the last component as the directory holds it
} QD_STAT;

// ---- Start-up --------------------------------------------------------------------------------

// Creates the current-directory lock. Part of the process start-up initialiser (after
// QD_ProcessStartup, before the environment lock); later calls do nothing. Returns 0 or the
// status of the mutex creation. The functions below that need the lock take it also when the
// start-up did not run (the lock is then created on first use).
QD_STATUS QD_PathStartup(void);

// ---- Resolution ------------------------------------------------------------------------------

// The path to use on disk for `path` (product root, separators, case; plat_path.h), for code
// that hands a path to a library that opens it itself (SQLite). 36 when it does not fit or
// when MORVO_DIR is too long (traced); 22 for null arguments.
QD_STATUS QD_PathResolve(char* buffer, size_t size, const char* path);

// ---- Current directory and full names ------------------------------------------------------

QD_STATUS QD_PathSetCurrentDir(const char* path);
// 22 for a null buffer or size 0; 36 with an empty buffer when the directory does not fit.
QD_STATUS QD_PathGetCurrentDir(char* buffer, size_t size);
// The absolute name of `path`, formed lexically ("." and ".." removed, no symbolic link
// followed) from the resolved path; a trailing '/' is removed except for the root. 36 when it
// does not fit (the buffer cut and terminated at size-1); then the name must exist, else its
// status (2 for a missing path).
QD_STATUS QD_PathGetFullName(char* buffer, size_t size, const char* path);
// The same under the current-directory lock.
QD_STATUS QD_PathGetFullNameLocked(char* buffer, size_t size, const char* path);
// Under the lock, into a new heap text (QD_MemFree); on failure *out stays null.
QD_STATUS QD_PathGetFullNameAlloc(char** out, const char* path);

// ---- Existence and status ------------------------------------------------------------------

// 1 when the path exists, else 0; nothing traced.
int QD_PathExists(const char* path);
// Fills the requested fields (request word above). 0x4001 type, 0x4010 size, 0x4021 type and
// name are the words in use.
QD_STATUS QD_PathStat(QD_STAT* out, const char* path, uint32_t request);
// QD_PathStat with 0x4010.
QD_STATUS QD_PathGetSize(const char* path, uint64_t* size);

// ---- Directory listings -----------------------------------------------------------------------

// Pattern flags of QD_DirSetFilter.
#define QD_DIRFILTER_WILDCARD 1u  // '?' one character, '*' any run
#define QD_DIRFILTER_NOCASE 2u    // compare ignoring ASCII case

typedef struct QD_DIR {
  char* path;         // heap copy of the directory path
  char* pattern;      // heap copy, or null
  void* search;       // the system's directory stream, null before the first read
  const char* entry;  // name of the current entry, null before the first read
  uint32_t flags;     // QD_DIRFILTER_*
  int32_t notStarted; // 1 until the first read
} QD_DIR;

// Allocates and opens a listing of `path`; on failure *handle is cleared.
QD_STATUS QD_DirOpen(QD_DIR** handle, const char* path);
// The path must exist (traced status) and be a directory (else 20); copies it (12 without
// memory). The record is not started and has no pattern.
QD_STATUS QD_DirObjOpen(QD_DIR* dir, const char* path);
// Releases what QD_DirObjOpen and reading took; the record may be opened again.
QD_STATUS QD_DirObjClose(QD_DIR* dir);
// Only before the first read (22 afterwards or for a null record). Flags 0: pattern must be null
// or empty (else 22), drops the pattern. Otherwise flags must include 1 and the pattern must
// hold neither '\' nor '/' (else 22); 12 without memory.
QD_STATUS QD_DirSetFilter(QD_DIR** handle, uint32_t flags, const char* pattern);
// Moves to the next entry that passes the pattern: 0, 301 (QD_FINISHED) at the end, or another
// status. "." and ".." are entries like any other.
QD_STATUS QD_DirRead(QD_DIR** handle);
// The next entry without the pattern test; *name points into the record until the next read.
QD_STATUS QD_DirReadRaw(QD_DIR* dir, const char** name);
// Fills the requested fields from the current entry (type, size, times, name). A field the
// listing cannot fill (the identity) is then asked of QD_PathStat on the entry's full name,
// keeping the fields already filled, and its status returned; 12 when that name cannot be
// built. 2 before the first read.
QD_STATUS QD_DirStat(QD_DIR** handle, QD_STAT* out, uint32_t request);
// QD_DirOpen, then QD_DirSetFilter; a refused filter closes the listing again. The first
// failure.
QD_STATUS QD_DirOpenFilter(QD_DIR** handle, const char* path, uint32_t flags,
                           const char* pattern);
// QD_DirRead (301 at the end), then QD_DirStat of the entry read.
QD_STATUS QD_DirReadStat(QD_DIR** handle, QD_STAT* out, uint32_t request);
// 22 for a null handle address; ends the listing, frees the record and clears the handle.
QD_STATUS QD_DirClose(QD_DIR** handle);

// ---- Directories ---------------------------------------------------------------------------

// QD_DirCreateOne (an existing directory gives 17) or, with the flag, QD_DirCreateParents
// (existing directories are passed over; a component that is not a directory gives 20).
QD_STATUS QD_DirCreate(const char* path, int withParents);
QD_STATUS QD_DirCreateOne(const char* path);
QD_STATUS QD_DirCreateParents(const char* path);
// QD_DirRemoveOne or, with the flag, QD_DirRemoveParents: the directory, then its parents in
// turn until one cannot be removed because it is not empty or in use (success once at least
// one was removed).
QD_STATUS QD_DirRemove(const char* path, int withParents);
QD_STATUS QD_DirRemoveOne(const char* path);
QD_STATUS QD_DirRemoveParents(const char* path);

// ---- Files by name -------------------------------------------------------------------------

#define QD_RENAME_REPLACE 1u    // replace an existing target
#define QD_RENAME_NOREPLACE 2u  // refuse an existing target (17)

// Flags 1 and 2 together give 22. Access-denied failures are retried for about 2 s.
QD_STATUS QD_FileRenameEx(const char* oldPath, const char* newPath, uint32_t flags);
// QD_FileRenameEx with QD_RENAME_REPLACE.
QD_STATUS QD_FileRename(const char* oldPath, const char* newPath);
// Removes the name at once, also while other processes hold the file open (they keep reading
// the old data). 2 for a missing file. The flags are accepted for compatibility; 1 and 0 act
// alike.
QD_STATUS QD_FileDeleteEx(const char* path, uint32_t flags);
QD_STATUS QD_FileDelete(const char* path);

// ---- Temporary names -------------------------------------------------------------------------

// The 63 characters of temporary names: '_', '0'-'9', 'A'-'Z', 'a'-'z'.
#define QD_TEMPNAME_ALPHABET "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

// Fills [begin, end) with characters of the alphabet from a freshly seeded PCG32 generator;
// returns end.
char* QD_TempNameFill(char* begin, char* end);

#ifdef __cplusplus
}
#endif
