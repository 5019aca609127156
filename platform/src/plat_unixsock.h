/* plat_unixsock: what the mailslot and pipe stand-ins share about their AF_UNIX sockets.
 *
 * Both bind a reader's socket inside the IPC directory under the reader's lock, give writers a
 * send time-out and wait for a reader's descriptor together with an interrupt event. Functions
 * return 0 or a Linux errno number and, on failure, set the text of PLAT_IpcLastError. */
#ifndef PLAT_UNIXSOCK_H
#define PLAT_UNIXSOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>

#include "plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills an AF_UNIX address with `path`; ENAMETOOLONG when it does not fit sun_path. */
int PLAT_UnixAddr(struct sockaddr_un *addr, const char *path);

/* Sets the send time-out of a socket to `ms` milliseconds. */
int PLAT_UnixSetSendTimeout(int fd, int32_t ms);

/* The reader's side of a name: its socket path (directories made) into `path`, the reader's
 * lock into *lockfd, any socket file a dead reader left at the path removed, and a non-blocking
 * socket of `type` (SOCK_DGRAM or SOCK_STREAM) bound there into *fd. `what` ("mailslot",
 * "pipe") names the kind in the failure text. On failure nothing stays open or bound: *fd and
 * *lockfd are -1 and `path` is empty, so no socket file of another reader is ever removed. */
int PLAT_UnixBindReader(const char *sysname, int type, const char *what, char *path,
                        size_t size, int *lockfd, int *fd);

/* Waits up to `ms` milliseconds (< 0: no limit) for `fd` to be readable, to hang up or to
 * fail, or for `interrupt` (may be NULL) to be set. 0 when `fd` has news, EINTR when the
 * interrupt was set (and consumed; it wins over news on `fd`), ETIMEDOUT, EPIPE when `fd` is
 * -1 and the wait has nothing to watch but the interrupt, or poll's error. `what` and `path`
 * name the handle in the failure text. */
int PLAT_UnixWaitReadable(int fd, PLAT_EVENT *interrupt, int32_t ms, const char *what,
                          const char *path);

#ifdef __cplusplus
}
#endif

#endif
