/* plat_ipcdir: where the stand-ins for mailslots and named pipes live.
 *
 * A mailslot or named pipe is named by its system name, "\\.\mailslot\Morvo\queues\pdvrd.7d"
 * or "\\.\pipe\...". Here each one is an AF_UNIX socket inside the IPC directory: the system
 * name after "\\.\", with '\' and '/' turned into '/' and ASCII letters lower-cased, so the
 * socket of that mailslot is "<ipc>/mailslot/morvo/queues/pdvrd.7d" whichever way the name was
 * written.
 *
 * The IPC directory is MORVO_IPC_DIR when set and not empty, else "<product root>/tmp/ipc". It
 * is created with mode 0700 when missing, and refused unless it is a directory owned by the
 * effective user and closed to group and others: a queue carries card data, and another user
 * able to enter the directory could read it or inject messages.
 *
 * Functions return 0 or a Linux errno number. After a failure PLAT_IpcLastError gives a text
 * that says what was refused and why, for the caller's trace. */
#ifndef PLAT_IPCDIR_H
#define PLAT_IPCDIR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a socket path with its NUL (the size of sun_path): at most 107 bytes of path. */
#define PLAT_IPC_PATH_MAX 108

/* Environment variable naming the IPC directory. */
#define PLAT_IPC_ENV "MORVO_IPC_DIR"

/* The IPC directory, created when missing and checked (see above). EACCES when it belongs to
 * another user or is open to group or others, ENOTDIR when it is not a directory,
 * ENAMETOOLONG when it does not fit `size`, or the error of the failing call. */
int PLAT_IpcDir(char *out, size_t size);

/* The socket path of a system name beginning "\\.\" (either separator). EINVAL for another
 * prefix, for an empty name, or for a name with an empty, "." or ".." component; ENAMETOOLONG
 * when the path passes 107 bytes (or does not fit `size`); the errors of PLAT_IpcDir. With
 * `create` set, the directories between the IPC directory and the socket are made (0700). */
int PLAT_IpcPath(const char *sysname, int create, char *out, size_t size);

/* Text describing the calling thread's last failure of a PLAT_Ipc*, PLAT_Mailslot* or
 * PLAT_Pipe* function; empty when none. */
const char *PLAT_IpcLastError(void);

/* The reader's lock on "<socket path>.lock": an open-file-description write lock, held until
 * the descriptor is closed (or the process ends, so a dead reader never blocks the name).
 * 0 with *fd; EEXIST when another handle, of this process or another, holds it. The holder
 * writes its process id into the file (decimal, then a newline), so that a writer can watch
 * for the reader's end (PLAT_IpcLockOwner). */
int PLAT_IpcLockTake(const char *sockpath, int *fd);

/* The process id that the holder of the socket path's lock wrote: 0 with *pid; ENOENT when no
 * reader holds the lock or none was written (*pid is 0). Takes no lock itself. */
int PLAT_IpcLockOwner(const char *sockpath, int *pid);

/* 1 when a reader holds the lock of the socket path, else 0. Takes no lock itself, so it never
 * disturbs a reader that is taking the name at the same moment. */
int PLAT_IpcLockHeld(const char *sockpath);

/* Sets the calling thread's failure text (printf format) and returns `error`; for the
 * mailslot and pipe units. */
int PLAT_IpcFail(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
