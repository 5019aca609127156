/* plat_path: the one door through which the system names files on disk.
 *
 * Paths handed to the system come from configuration, built-in texts and other programs, with
 * either separator and in any case ("\morvo\config\x.ini", "/Morvo/Config/X.INI"). Every open,
 * status query, listing, rename, delete and directory call goes through the resolver below,
 * which turns such a name into the path to use here:
 *  1. every '\' becomes '/'; runs of separators collapse into one and "." components are
 *     dropped (".." components are kept: the kernel decides what they mean);
 *  2. an absolute path whose first component is "morvo" in any case is rebased onto the
 *     product root (MORVO_DIR, else "/Morvo"), unless it already lies under that root;
 *  3. when the path so formed does not exist, each missing component is looked up in its
 *     directory ignoring ASCII case: an entry of the exact case wins, else the first match in
 *     byte order; a component that still does not exist keeps the case given, so a new file
 *     gets that name inside the directory so resolved.
 *
 * All functions return 0 or a Linux errno number (the runtime's status codes are those
 * numbers). A path that does not fit PLAT_PATH_MAX bytes, before or after resolution, gives
 * ENAMETOOLONG before any system call; so does a MORVO_DIR that leaves no room for a path
 * (it is never silently replaced by the default). After a failure, PLAT_PathFailedCall names
 * the call that failed ("open", "renameat2", or "MORVO_DIR" when the root was refused), so that
 * the caller's trace can say so. Descriptors are always opened close-on-exec. */
#ifndef PLAT_PATH_H
#define PLAT_PATH_H

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

struct statx; /* <sys/stat.h> declares it with _GNU_SOURCE */

/* Room for a path with its NUL (the system's PATH_MAX). */
#define PLAT_PATH_MAX 4096

/* Default product root when MORVO_DIR is unset or empty. */
#define PLAT_DEFAULT_ROOT "/Morvo"

/* Flags of PLAT_PathRename. */
#define PLAT_RENAME_REPLACE 0   /* an existing target is replaced */
#define PLAT_RENAME_NOREPLACE 1 /* an existing target gives EEXIST and stays */

/* The product root (MORVO_DIR, else "/Morvo"), without trailing separators; a relative
 * MORVO_DIR is taken relative to the current directory at the time it is first seen. ENAMETOOLONG
 * when it does not fit `size` or leaves no room in PLAT_PATH_MAX for a path below it; EINVAL
 * for a null or empty buffer. */
int PLAT_PathGetRoot(char *out, size_t size);

/* Resolves `path` (rules above) into `out`. EINVAL for a null argument; ENAMETOOLONG as above
 * (out then holds an empty text). Directory read errors during case matching are not errors:
 * the component keeps the case given and the real call reports what is wrong. */
int PLAT_PathResolve(char *out, size_t size, const char *path);

/* Name of the call that made the calling thread's last PLAT_Path* function fail. */
const char *PLAT_PathFailedCall(void);

/* The system calls, on resolved paths. Each consults the fault-injection hook (plat_fault.h)
 * first. */
int PLAT_PathOpen(const char *path, int flags, unsigned mode, int *fd);
/* statx of the path (following symbolic links) with the given mask. */
int PLAT_PathStatx(const char *path, unsigned mask, struct statx *out);
/* 1 when the path exists (following symbolic links), else 0. */
int PLAT_PathExists(const char *path);
int PLAT_PathOpenDir(const char *path, DIR **dir);
int PLAT_PathRename(const char *from, const char *to, int flags);
int PLAT_PathUnlink(const char *path);
int PLAT_PathMkdir(const char *path, unsigned mode);
int PLAT_PathRmdir(const char *path);
int PLAT_PathChdir(const char *path);
/* Adds the given permission bits to the file's mode. */
int PLAT_PathAddMode(const char *path, unsigned bits);
/* Sets the file's permission bits to `mode` (07777 of it), e.g. 0600 for a file that holds
 * keys. */
int PLAT_PathSetMode(const char *path, unsigned mode);

#ifdef __cplusplus
}
#endif

#endif
