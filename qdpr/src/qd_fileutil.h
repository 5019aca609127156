// qd_fileutil: files created under fresh unique names (write-then-rename updates, unique empty
// files), files written whole and flushed, file and directory copies, and clearing file
// attributes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qd_file.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Copies --------------------------------------------------------------------------------

// Copies the contents, permission bits and modification time. 17 when failIfExists is set and
// the target exists; 22 when source and target are one file. A copy that fails half way
// removes the target it created.
QD_STATUS QD_FileCopy(const char* source, const char* target, int failIfExists);

#define QD_COPY_FAIL_IF_EXISTS 1u
#define QD_COPY_DELETE_SOURCE 2u  // after a successful copy (the delete's status is ignored)

QD_STATUS QD_FileCopyEx(const char* source, const char* target, uint32_t flags);

// Copies a directory tree: directories recursively, files with QD_FileCopyEx flag 1. 1 when
// everything was copied; 0 at the first failing entry (an existing target file included), for
// a source that cannot be listed, or for paths longer than the system allows.
int QD_DirCopy(const char* source, const char* target);

// Gives the owner write permission (the "read-only" attribute cleared). 1 on success, else 0.
int QD_FileClearAttributes(const char* path);

// ---- Unique files --------------------------------------------------------------------------

#define QD_TEMPNAME_DEFAULT_COUNT 5u
#define QD_TEMPNAME_MAX_TRIES 238328u

// Creates and opens (mode 0x34) a new file named prefix + count random characters + suffix in
// `directory`, else next to `reference` (in its directory), else in "."; leaves the full name in
// `path`. A missing prefix or suffix counts as empty, count 0 as 5. 36 when the buffer cannot
// hold prefix + count + suffix + 3 bytes, or the full name. With a null record the file is
// closed again after its creation (only the name is wanted).
QD_STATUS QD_FileObjCreateTemp(QD_FILE* file, QD_FILE_ATTR** attr, char* path, size_t pathSize,
                               const char* directory, const char* reference, const char* prefix,
                               uint32_t count, const char* suffix);
// The same into a new heap record when a handle is given (cleared on failure).
QD_STATUS QD_FileCreateTemp(QD_FILE** handle, QD_FILE_ATTR** attr, char* path, size_t pathSize,
                            const char* directory, const char* reference, const char* prefix,
                            uint32_t count, const char* suffix);
// Creates the empty file prefix + 6 random characters and leaves its path in the buffer.
QD_STATUS QD_PathMakeTempName(char* path, size_t pathSize, const char* directory,
                              const char* reference, const char* prefix);
// The creation loop: fills [begin, end) inside `path` with random characters and opens with
// mode 0x34 until the name is new (at most 238,328 names; then 17).
QD_STATUS QD_FileObjOpenUnique(QD_FILE* file, char* path, char* begin, char* end,
                               QD_FILE_ATTR** attr);

// ---- Files written whole --------------------------------------------------------------------

#define QD_WRITE_SYNC 1u  // the bytes reach the disk before the file is closed

// Writes `size` bytes as a new private file (mode 0600) named prefix + 6 random characters in
// `directory` (else "."), and leaves its full name in `path`. With QD_WRITE_SYNC the bytes are
// flushed to the disk before it is closed. On failure no file is left and `path` is emptied.
QD_STATUS QD_FileWriteTemp(char* path, size_t pathSize, const char* directory, const char* prefix,
                           const void* data, uint32_t size, uint32_t flags);

// Replaces the whole content of `target`: the bytes go to a temporary file beside it, are
// flushed to the disk, and the file is renamed over the target (a link under that name is
// replaced, never followed); then the directory is flushed so that the name survives a crash
// too. Once this answers 0 the new content is on the disk under the target's name; a crash at
// any point leaves the former content or the new one, never a part. On failure the target keeps
// what it had and no temporary file is left.
QD_STATUS QD_FileWriteWhole(const char* target, const void* data, uint32_t size);

// Flushes a directory's entries (names created, renamed or removed in it) to the disk.
QD_STATUS QD_DirSync(const char* directory);

// Hooks around a creation next to a reference file, meant to carry its properties over to the
// new file; they carry nothing here and answer 0.
QD_STATUS QD_FileTempPreCreate(const char* reference, void* information);
QD_STATUS QD_FileTempPostCreate(QD_FILE* file, const char* path, void* information);

#ifdef __cplusplus
}
#endif
