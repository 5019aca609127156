/* plat_pipe: the stand-in for a one-instance, inbound named pipe.
 *
 * The reader (server) creates the pipe by its system name ("\\.\pipe\..."); one writer
 * (client) opens it and writes a byte stream. Underneath it is an AF_UNIX SOCK_STREAM socket in
 * the IPC directory (plat_ipcdir.h), with the reader's lock on "<socket>.lock" as for
 * mailslots: a second reader of the name gets EEXIST, the socket of a dead reader is taken
 * over. The pipe has one instance: while a writer is connected, or waits to be accepted,
 * another writer gets EBUSY; with no reader a writer gets ENOENT. Once its writer has gone the
 * pipe stays broken (EPIPE); it does not accept a new writer.
 *
 * Functions return 0 or a Linux errno number; after a failure PLAT_IpcLastError gives the
 * reason. A writer's writes wait at most the send time-out (ETIMEDOUT). */
#ifndef PLAT_PIPE_H
#define PLAT_PIPE_H

#include <stddef.h>
#include <stdint.h>

#include "plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_PIPE_BUFFER 0x20000       /* socket buffer size, both ways */
#define PLAT_PIPE_SEND_TIMEOUT 5000    /* default send time-out, ms */

typedef struct PLAT_PIPE PLAT_PIPE;

/* Reader: creates the pipe and waits for its writer without blocking. EEXIST when a live reader
 * holds the name; the errors of PLAT_IpcPath. */
int PLAT_PipeCreate(PLAT_PIPE **out, const char *sysname);

/* Writer: connects. ENOENT without reader, EBUSY when the instance is taken. */
int PLAT_PipeOpen(PLAT_PIPE **out, const char *sysname);

/* Reader, without waiting: accepts the writer. 0 when connected (also when it already was),
 * EAGAIN while no writer has come. */
int PLAT_PipeAccept(PLAT_PIPE *pipe);

/* Reader, without waiting: reads up to size bytes. 0 with *count > 0; EAGAIN when nothing is
 * there; EPIPE when the writer has gone and everything was read; ENOTCONN before the writer was
 * accepted. */
int PLAT_PipeRead(PLAT_PIPE *pipe, void *buf, size_t size, size_t *count);

/* Reader: waits until the writer can be accepted or bytes can be read (0), the interrupt is set
 * (EINTR; reset by the wait), or ms passed (ETIMEDOUT; ms < 0 for ever). */
int PLAT_PipeWait(PLAT_PIPE *pipe, PLAT_EVENT *interrupt, int32_t ms);

/* Writer: writes all len bytes. *count gets what was written (less on failure): ETIMEDOUT when
 * the reader took nothing for the send time-out, EPIPE when it has gone. */
int PLAT_PipeWrite(PLAT_PIPE *pipe, const void *bytes, size_t len, size_t *count);

/* Writer: the send time-out in ms (> 0). */
int PLAT_PipeSetSendTimeout(PLAT_PIPE *pipe, int32_t ms);

/* Closes the handle; a reader removes its socket and releases its lock. Null is ignored. */
int PLAT_PipeClose(PLAT_PIPE *pipe);

/* 1 for a reader handle, 0 for a writer. */
int PLAT_PipeIsReader(const PLAT_PIPE *pipe);

#ifdef __cplusplus
}
#endif

#endif
