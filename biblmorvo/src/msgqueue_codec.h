/* msgqueue_codec: the two mailslot codecs, as framing hooks of the GWP engine.
 *
 * A mailslot carries messages of at most 16,384 bytes, one per write. Longer messages travel
 * as several mailslot messages ("pieces"), cut and joined by one of two codecs; the two ends
 * of a queue must use the same one. W is the queue's write size (16,384, halved by the write
 * retry of msgqueue).
 *
 * Legacy codec. A message of at most W bytes is one piece holding exactly its bytes. A longer
 * one (with the split option) is k pieces: pieces 1 .. k-1 are 0xFF 0xFF followed by W - 2
 * message bytes (the message from its third byte on, in order); the last piece is the
 * message's own bytes 0 and 1 followed by the rest (at most W - 2 bytes). A reader with the
 * join option takes a piece beginning 0xFF 0xFF as a continuation, so no message may begin
 * with those two bytes: the writer refuses one (22), whatever its length.
 *
 * Chunk codec. Every piece is a chunk: FE FF FD, a type byte (FA last or only chunk of a data
 * message, FB more follow, FC announce, FD answer), then at most W - 4 payload bytes. A message
 * is chunks of type FB carrying exactly W - 4 bytes while more than W - 4 remain, then one
 * final chunk of type FA (data), FC or FD (control) with the rest; an empty message is one
 * 4-byte chunk.
 *
 * The transport read hook puts each received piece into the engine's read buffer as a record:
 * its length as a 32-bit big-endian number, then its bytes. The detect hooks walk these
 * records; the extract hooks rebuild the message into the caller's buffer (1402 when it does
 * not fit: what fits is delivered). Malformed input gives 74 from detect; a message that grows
 * past the engine's maximum length gives 74 too, and its remaining pieces are then passed over
 * as frames without message until its last piece.
 *
 * The engine's user data must point to the queue's QD_MSGQUEUE_CODEC. The user argument of the
 * engine calls is a uint32_t *: on writing, the control type to send (chunk codec: 0 data,
 * 1 announce, 2 answer; another value gives 22); on reading, it receives the control type of
 * the message read (0 for data and for the legacy codec). */
#ifndef MSGQUEUE_CODEC_H
#define MSGQUEUE_CODEC_H

#include <stdint.h>

#include "gwp.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codec options. */
#define QD_MQCODEC_SPLIT 0x1u /* legacy writer: split messages longer than W (else 1403) */
#define QD_MQCODEC_JOIN 0x2u  /* legacy reader: join continuation pieces */

/* Control types of the user argument. */
#define QD_MQCTRL_DATA 0u
#define QD_MQCTRL_ANNOUNCE 1u /* chunk type FC */
#define QD_MQCTRL_ANSWER 2u   /* chunk type FD */

/* Chunk header. */
#define QD_MQCHUNK_HDR 4u
#define QD_MQCHUNK_LAST 0xFAu
#define QD_MQCHUNK_MORE 0xFBu
#define QD_MQCHUNK_ANNOUNCE 0xFCu
#define QD_MQCHUNK_ANSWER 0xFDu

/* Bytes in front of each piece in the read buffer. */
#define QD_MQREC_HDR 4u

typedef struct QD_MSGQUEUE_CODEC {
  uint32_t writesize; /* W: the largest single write */
  uint32_t maxrecv;   /* the largest piece read (16,384) */
  uint32_t options;   /* QD_MQCODEC_* */
  uint32_t skipping;  /* reader: the rest of an over-long message is being passed over */
  void *owner;        /* the queue record that holds this codec */
} QD_MSGQUEUE_CODEC;

QD_STATUS QD_MsgQueueLegacyDetect(GWP_Handle *h, void *user, GWP_FrameInfo *info,
                                  const uint8_t *bytes, uint32_t len);
QD_STATUS QD_MsgQueueLegacyExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                                   GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data);
QD_STATUS QD_MsgQueueLegacyWrap(GWP_Handle *h, void *user, GWP_FrameInfo *info, GWP_Buffer *out,
                                const GWP_Buffer *body);

QD_STATUS QD_MsgQueueChunkDetect(GWP_Handle *h, void *user, GWP_FrameInfo *info,
                                 const uint8_t *bytes, uint32_t len);
QD_STATUS QD_MsgQueueChunkExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                                  GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data);
QD_STATUS QD_MsgQueueChunkWrap(GWP_Handle *h, void *user, GWP_FrameInfo *info, GWP_Buffer *out,
                               const GWP_Buffer *body);

#ifdef __cplusplus
}
#endif

#endif
