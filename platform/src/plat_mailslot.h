/* plat_mailslot: one-way message slots between processes, by name.
 *
 * A mailslot has one reader, which creates it, and any number of writers, which open it by the
 * same name. Each send is one message of at most 16,384 bytes; message boundaries are kept and
 * the messages of one writer arrive in the order sent.
 *
 * Underneath, the mailslot is an AF_UNIX SOCK_DGRAM socket in the IPC directory (plat_ipcdir.h)
 * and one datagram is one message:
 *  - the reader binds the socket and holds, for its whole life, a lock on "<socket>.lock": a
 *    second reader of the name is refused (EEXIST) while the first lives, and the socket of a
 *    reader that died is taken over by the next one;
 *  - a writer connects to the socket; ENOENT while no reader exists (also for the socket of a
 *    dead reader);
 *  - the kernel holds only a handful of datagrams for a socket. A reading thread that waits
 *    for a message is woken by it and receives it from the socket itself; whenever no thread
 *    waits, the reader's drain thread moves arriving datagrams at once into a memory queue of
 *    its own (at most PLAT_MAILSLOT_QUEUE_MAX bytes), which the next reads empty first. Writers
 *    wait only when that queue is full, and then at most their send time-out (ETIMEDOUT), so
 *    no writer blocks for ever on a stuck reader.
 *
 * Functions return 0 or a Linux errno number; after a failure PLAT_IpcLastError gives the
 * reason. A reader handle has one reading thread; PLAT_MailslotWait's interrupt event may be
 * set from any thread. A writer handle may be shared by threads: sends are serialised. */
#ifndef PLAT_MAILSLOT_H
#define PLAT_MAILSLOT_H

#include <stddef.h>
#include <stdint.h>

#include "plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_MAILSLOT_MSG_MAX 16384u                   /* largest message */
#define PLAT_MAILSLOT_QUEUE_MAX (16u * 1024u * 1024u)  /* a reader's memory queue, bytes */
#define PLAT_MAILSLOT_SEND_TIMEOUT 5000                /* default send time-out, ms */

typedef struct PLAT_MAILSLOT PLAT_MAILSLOT;

/* Creates the mailslot of the system name ("\\.\mailslot\...") for reading. EEXIST when a live
 * reader holds the name; the errors of PLAT_IpcPath; *out is null on failure. */
int PLAT_MailslotCreate(PLAT_MAILSLOT **out, const char *sysname);

/* Opens the mailslot of the system name for writing. ENOENT while it has no reader; *out is
 * null on failure. */
int PLAT_MailslotOpen(PLAT_MAILSLOT **out, const char *sysname);

/* Writer: sends one message. EMSGSIZE above PLAT_MAILSLOT_MSG_MAX (nothing sent), ETIMEDOUT
 * when the reader's queue stayed full for the send time-out, ECONNREFUSED when the reader has
 * gone, EBADF on a reader handle. */
int PLAT_MailslotSend(PLAT_MAILSLOT *slot, const void *bytes, size_t len);

/* Writer: holds the handle's send lock (recursive), so that several sends of the calling
 * thread leave back to back, as the pieces of a split message must; sends of other threads on
 * the handle wait meanwhile. EBADF on a reader handle. */
int PLAT_MailslotSendLock(PLAT_MAILSLOT *slot);
int PLAT_MailslotSendUnlock(PLAT_MAILSLOT *slot);

/* Writer: a descriptor that becomes readable (POLLIN) once the process that read the mailslot
 * when this handle was opened has ended, so that a writer learns of its reader's end when it
 * happens rather than at its next send; the caller owns and closes it. ESRCH when that process
 * has ended already or another reader holds the name now; ENOENT when the reader's process is
 * not known; EBADF on a reader handle. A reader that only closes the mailslot and lives on is
 * not an end: the handle's next send says so (ECONNREFUSED). */
int PLAT_MailslotReaderEndFd(PLAT_MAILSLOT *slot, int *fd);

/* Writer: the send time-out in ms (> 0). EINVAL otherwise. */
int PLAT_MailslotSetSendTimeout(PLAT_MAILSLOT *slot, int32_t ms);

/* Reader, without waiting: takes the next message into buf. 0 with *len its length; EAGAIN
 * when none is queued; EMSGSIZE when it does not fit `size` (*len is its length, the message
 * stays queued); EBADMSG for a datagram longer than PLAT_MAILSLOT_MSG_MAX, which a writer
 * other than PLAT_MailslotSend sent and which was dropped (*len is its length); EBADF on a
 * writer handle. */
int PLAT_MailslotReceive(PLAT_MAILSLOT *slot, void *buf, size_t size, size_t *len);

/* Reader: length of the next queued message; EAGAIN when none. */
int PLAT_MailslotNextSize(PLAT_MAILSLOT *slot, size_t *len);

/* Reader: waits until a message is there (0), the interrupt event is set (EINTR; the event is
 * reset, so one set ends one wait), or ms passed (ETIMEDOUT; ms < 0 waits for ever, 0 only
 * looks). The interrupt may be null; an event named by a wait stays watched by the handle
 * until a wait names another or the event is destroyed. After 0 the next PLAT_MailslotReceive
 * takes the message, from the socket or, should the drain thread have queued it meanwhile,
 * from the memory queue. */
int PLAT_MailslotWait(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, int32_t ms);

/* Reader: a wait in place of a PLAT_MailslotReceive that is expected to find nothing, for a
 * reader whose messages come one at a time (it saves that empty receive). As
 * PLAT_MailslotWait, except that a message already there wins over a set interrupt, which
 * stays set for the next wait: the outcome of a receive made before the wait. When prompt is
 * not null, *prompt is 1 when the wait ended without sleeping (messages are waiting: receive
 * first next time), else 0. */
int PLAT_MailslotWaitToReceive(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, int32_t ms,
                               int *prompt);

/* Closes the handle: a reader stops its drain thread, removes its socket, releases the
 * lock and wipes what was still queued. Null is ignored. Returns the first failure. */
int PLAT_MailslotClose(PLAT_MAILSLOT *slot);

/* 1 for a reader handle, 0 for a writer. */
int PLAT_MailslotIsReader(const PLAT_MAILSLOT *slot);

#ifdef __cplusplus
}
#endif

#endif
