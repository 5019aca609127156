/* msgqueue: named one-way message queues between processes on one machine.
 *
 * The reader creates a queue by name and reads whole messages from it; any number of writers
 * open it by the same name and write whole messages into it. A queue is a mailslot (the normal
 * case; the PDV queues "Morvo/queues/pdvwr." and "pdvrd." plus a number, the driver queues) or,
 * when asked, a one-instance named pipe (plat_mailslot.h, plat_pipe.h).
 *
 * The queue object is a GWP engine in framed mode whose transport hooks talk to the mailslot or
 * pipe. A mailslot queue frames its messages with one of the two mailslot codecs
 * (msgqueue_codec.h); a pipe carries GWP frames.
 *
 * Open flags:
 *   0x01        mailslot; clear: named pipe
 *   0x41        mailslot with the chunk codec (0x02 and 0x04 are then ignored)
 *   0x01|0x04   legacy codec, the writer splits messages longer than 16,384 bytes
 *   0x01|0x02   legacy codec, the reader joins continuation pieces
 *   0x01        legacy codec without split or join
 *   0x20        pipe only, without 0x10: keep the rest of a message longer than the read
 *               buffer for the following reads
 * The system uses 0x41 on every queue of its 6.x builds, and in its 5.x builds 3 (the module's
 * request reader), 5 (its reply writer) and 7 (the driver queues). Other bits give 22.
 *
 * System names: a mailslot is "\\.\mailslot\" + the name with every '/' turned into '\'; a pipe
 * is "\\.\pipe\quillonardextro:" + the name with every '/' and '\' turned into ':'. A name
 * holding one of < > " : | ? * or giving a system name longer than 64 characters gives 22.
 *
 * Concurrency: one reading thread per reader handle; QD_MsgQueueInterrupt and QD_MsgQueueClose
 * may come from another thread. A writer handle is used by one thread at a time. */
#ifndef MSGQUEUE_H
#define MSGQUEUE_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define QD_MSGQUEUE_MAILSLOT 0x01u
#define QD_MSGQUEUE_JOIN 0x02u
#define QD_MSGQUEUE_SPLIT 0x04u
#define QD_MSGQUEUE_NOKEEP 0x10u
#define QD_MSGQUEUE_KEEP 0x20u
#define QD_MSGQUEUE_CHUNK 0x41u

/* Codes of QD_MsgQueueWriteControl. */
#define QD_MSGQUEUE_ANNOUNCE 4096u /* chunk type FC: the link is up */
#define QD_MSGQUEUE_ANSWER 8192u   /* chunk type FD: the answer to an announce */

/* Longest system name. */
#define QD_MSGQUEUE_SYSNAME_MAX 64

/* The largest message a mailslot carries in one piece, and the first write size. */
#define QD_MSGQUEUE_PIECE 0x4000u

/* The record behind a queue handle (private to msgqueue.cpp). */
typedef struct QD_i_MSGQUEUE QD_i_MSGQUEUE;

/* Creates the queue for reading. 0; 12; 22 (bad name or flags); 17 when it already has a
 * reader; or the mapped system error (13 for a refused IPC directory, 36 for a socket path
 * that is too long). *handle is null on failure. */
QD_STATUS QD_MsgQueueCreate(QD_i_MSGQUEUE **handle, const char *name, uint32_t flags);

/* Opens an existing queue for writing. 2 while its reader has not created it (or has gone);
 * 16 for a pipe whose one instance is taken; otherwise as QD_MsgQueueCreate. *handle is null on
 * failure. */
QD_STATUS QD_MsgQueueOpen(QD_i_MSGQUEUE **handle, const char *name, uint32_t flags);

/* Reads one message into buf, waiting as long as it takes. 0 with *outlen its length;
 * 305 for an announce (chunk type FC; *outlen its payload length); answers (FD) are passed
 * over; 90 when the message is longer than size (the first size bytes are delivered, *outlen is
 * size; with the keep option the rest comes with the following reads, the last of them
 * answering 0); 74 for input the codec refuses (the offending pieces are dropped and the next
 * read goes on with the next message); 4 when interrupted; 95 on a writer handle; the
 * transport's failure otherwise (32 once a pipe's writer has gone). */
QD_STATUS QD_MsgQueueRead(QD_i_MSGQUEUE **handle, void *buf, uint32_t size, uint32_t *outlen);

/* Writes one message. 0; 22 for a legacy message beginning 0xFF 0xFF (nothing sent); 1403 for
 * a legacy message longer than 16,384 bytes without the split option; 110 when the reader took
 * nothing for the send time-out; 111 when the reader has gone; 95 on a reader handle. A failed
 * write leaves nothing of its message behind to go out later. */
QD_STATUS QD_MsgQueueWrite(QD_i_MSGQUEUE **handle, const void *msg, uint32_t len);

/* Writes up to QD_MSGQUEUE_MANY_MAX data messages as QD_MsgQueueWrite does, in order, but builds
 * (and traces) every one before any leaves, calls before_send (when given and at least one was
 * built), then sends them. *sent is the number of messages wholly sent, from the first; the
 * status is that of the first failure (a refused message ends the batch, those before it still
 * go; a failed send drops it and every message after it). 22 for more than the maximum. */
#define QD_MSGQUEUE_MANY_MAX 16u
QD_STATUS QD_MsgQueueWriteMany(QD_i_MSGQUEUE **handle, const void *const *msgs,
                               const uint32_t *lens, uint32_t count,
                               void (*before_send)(void *context), void *context,
                               uint32_t *sent);

/* Sends a control message with the payload: code 4096 announce (FC), 8192 answer (FD).
 * 22 for another code, 38 when the queue does not use the chunk codec, 95 on a reader. */
QD_STATUS QD_MsgQueueWriteControl(QD_i_MSGQUEUE **handle, const void *payload, uint32_t len,
                                  uint32_t code);

/* Makes the reader's current wait, or its next one, return 4; one interrupt ends one wait.
 * 38 on a writer handle. */
QD_STATUS QD_MsgQueueInterrupt(QD_i_MSGQUEUE **handle);

/* Closes the queue and frees the record; from another thread it first interrupts the reader
 * and waits until the reader has left. Returns the first close failure. The handle variable
 * is left as it was and must not be used again. */
QD_STATUS QD_MsgQueueClose(QD_i_MSGQUEUE **handle);

/* Writer of a mailslot queue: a descriptor that becomes readable (POLLIN) once the process that
 * read the queue when this handle was opened has ended, so that a writer learns of its reader's
 * end when it happens rather than at its next write; the caller owns and closes it. 0; 3 when
 * that process has ended already or another reader holds the name now; 2 when the reader's
 * process is not known; 38 on a reader handle or a pipe queue. */
QD_STATUS QD_MsgQueueReaderEndFd(QD_i_MSGQUEUE **handle, int *fd);

/* The system name of a queue name under the given flags (name rules above), NUL-terminated
 * into out. 22 for a bad name; 36 when out is too small. */
QD_STATUS QD_MsgQueueSystemName(char *out, uint32_t size, const char *name, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
