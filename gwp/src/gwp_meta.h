/* GWP wire format: the frame, the tagged item and meta blocks.
 *
 * Frame:  0xFE 0xFF "[QD-GWP01]" <L in decimal> "[" <L bytes of body> "]"
 *         (the first 12 bytes are the magic; L is at most the handle's maximum length).
 * Item:   <n in decimal> "[" <t in decimal> "(" <t bytes of tag> ")" <value> "]"
 *         where n counts everything between "[" and the final "]"; n and t are at most
 *         GWP_ITEM_MAX. Example: tag "m", value "hello" is 9[1(m)hello].
 * A meta block is a GWP_Buffer holding a sequence of items with distinct tags; a value may
 * itself be a sequence of items (a nested block).
 *
 * In item mode a frame body is a sequence of items: "u" the user's meta block, "m" the message,
 * any other tag a control item of the engine (handshake: "handshake", "proto", "msgcripto" and
 * the cipher plug-ins' own items). */
#ifndef GWP_META_H
#define GWP_META_H

#include <stdint.h>

#include "gwp_buffer.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GWP_Handle GWP_Handle;

/* The GWP unit's own status codes. */
#define GWP_ENOTGWP 1401     /* not a GWP frame (the magic differs) */
#define GWP_ETRUNCATED 1402  /* the message did not fit the destination; its start was copied */
#define GWP_EKEPT 1403       /* as 1402, but the frame stays buffered (read flag 2) */
#define GWP_EREFUSED 1404    /* handshake refused: no common protocol or plug-in */
#define GWP_ENOTOPEN 1405    /* GWP_WillEncrypt on a handle that is not open */
#define GWP_ENOMESSAGE 1406  /* read flag 4: a frame without message was consumed */
#define GWP_CIPHER_ASIS 1602 /* answer of a cipher hook: leave the frame as it is */

#define GWP_MAGIC_LEN 12
#define GWP_DEFAULT_MAXLEN 0x400000u /* default maximum frame body length */
#define GWP_ITEM_MAX 0x400000u       /* largest item content and tag length */
#define GWP_LEN_NUL 0x7FFFFFFFu      /* length argument: the text runs up to its NUL */

/* The 12 bytes that begin every frame: 0xFE 0xFF "[QD-GWP01]". */
extern const uint8_t GWP_FrameMagic[GWP_MAGIC_LEN];

/* Filled by a frame-detect hook and read by a frame-extract hook. The engine zero-fills it
 * before the first detect call of every frame and keeps it across the calls for that frame. */
typedef struct GWP_FrameInfo {
  uint32_t framesize; /* bytes of the whole frame in the read buffer */
  uint32_t msgoffset; /* offset of the message (or body) from the start of the read buffer */
  uint32_t msgsize;   /* its length; an extract hook leaves here the message's full length.
                         From a detect hook, msgoffset + msgsize must lie within framesize */
  uint32_t needed;    /* with answer 11: total bytes the read buffer must hold to go on */
  uint32_t nomsg;     /* set by an extract hook when the frame carried no message */
  uint32_t priv[3];   /* the detector's private state */
} GWP_FrameInfo;

/* Spans of one parsed item. */
typedef struct GWP_ItemSpans {
  const uint8_t *item;  /* the whole item */
  uint32_t itemlen;
  const uint8_t *tag;
  uint32_t taglen;
  const uint8_t *value;
  uint32_t valuelen;
} GWP_ItemSpans;

/* ---- Frame codec: the engine's default framing hooks ---------------------------------- */

/* 0 when a whole frame is buffered (info: framesize; msgoffset/msgsize describe the body);
 * 11 with info->needed when more bytes are needed; 1401 when the bytes are not the magic;
 * 74 for a malformed frame. h may be null (default maximum length). */
QD_STATUS GWP_FrameDetect(GWP_Handle *h, void *user, GWP_FrameInfo *info, const uint8_t *bytes,
                          uint32_t avail);

/* Appends magic, length, "[", body, "]" to out. 22 (nothing appended) when the body is longer
 * than the handle's maximum length. info is not used. */
QD_STATUS GWP_FrameWrap(GWP_Handle *h, void *user, GWP_FrameInfo *info, GWP_Buffer *out,
                        const GWP_Buffer *body);

/* Appends the item body: "u" (meta block given), "m" (message given, also an empty one), then
 * the control items as they are. 22 (nothing appended) when an item would be too long. */
QD_STATUS GWP_MessageBuild(GWP_Handle *h, void *user, void *reserved, GWP_Buffer *out,
                           const GWP_Buffer *msg, const GWP_Buffer *meta, const GWP_Buffer *ctrl);

/* Item-mode extract: parses the body's items ("m" the message, "u" loaded into meta when given,
 * others added to ctrl), then copies the message like GWP_DefaultFrameExtract. A body without
 * "m" delivers nothing and sets info->nomsg. 17 for a repeated tag (nothing delivered), 74 for
 * malformed items, 1402 when the message was cut to dst's room. On return info->msgsize holds
 * the message's full length. */
QD_STATUS GWP_FrameExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                           GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data);

/* Copies info->msgsize bytes from data + info->msgoffset into dst (a buffer attached to the
 * caller's memory); when they do not fit, copies what fits and returns 1402. */
QD_STATUS GWP_DefaultFrameExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                                  GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data);

/* ---- Items ---------------------------------------------------------------------------- */

/* Encoded size of an item with tag length t and value length v. */
uint32_t GWP_ItemSize(uint32_t taglen, uint32_t valuelen);

/* Parses the item at buf[*pos] (the data ends at buf[end]); fills the spans and moves *pos past
 * it. 301 at the end of the data, 74 for a malformed or truncated item. */
QD_STATUS GWP_ItemParse(uint32_t *pos, const uint8_t *buf, uint32_t end, GWP_ItemSpans *out);

/* ---- Meta blocks ------------------------------------------------------------------------
 * Tags and values are byte strings; a length of GWP_LEN_NUL means up to the terminating NUL. */

QD_STATUS GWP_MetaInit(GWP_Buffer *meta);
QD_STATUS GWP_MetaClear(GWP_Buffer *meta);
QD_STATUS GWP_MetaFree(GWP_Buffer *meta);

/* Pointer and length of the encoded items. */
QD_STATUS GWP_MetaGetData(const GWP_Buffer *meta, const uint8_t **data, uint32_t *len);

/* Value of the item with that tag; 2 when absent; 74 on malformed content. */
QD_STATUS GWP_MetaGet(const GWP_Buffer *meta, const void *tag, uint32_t taglen,
                      const uint8_t **value, uint32_t *valuelen);

/* Value of the sub-item `subtag` inside the value of `tag`; 2 when either is absent. */
QD_STATUS GWP_MetaGetNested(const GWP_Buffer *meta, const void *subtag, uint32_t subtaglen,
                            const void *tag, uint32_t taglen, const uint8_t **value,
                            uint32_t *valuelen);

/* One pass over the encoded items: for each requested tag the value of its item (null and 0
 * when absent). 0 at the end, 74 on malformed content. */
QD_STATUS GWP_MetaGetMany(const uint8_t **values, uint32_t *valuelens, const void *const *tags,
                          const uint32_t *taglens, uint32_t count, const void *items,
                          uint32_t itemslen);

/* Appends one item; 17 when the tag is present (nothing changes), 22 when the tag, the value or
 * the item is longer than GWP_ITEM_MAX. A null value with a length reserves that many zero
 * bytes of value. */
QD_STATUS GWP_MetaAdd(GWP_Buffer *meta, const void *tag, uint32_t taglen, const void *value,
                      uint32_t valuelen);

/* Appends all pairs after one reservation, without the duplicate check; 22 for an over-long
 * tag, value or item (nothing appended). */
QD_STATUS GWP_MetaAddMany(GWP_Buffer *meta, const void *const *values, const uint32_t *valuelens,
                          const void *const *tags, const uint32_t *taglens, uint32_t count);

/* Adds the sub-item inside the tag's value (creating the tag when absent; when present the
 * tag's item is removed and appended again with the enlarged value). 17 when the sub-tag is
 * already inside. */
QD_STATUS GWP_MetaAddNested(GWP_Buffer *meta, const void *tag, uint32_t taglen,
                            const void *subtag, uint32_t subtaglen, const void *value,
                            uint32_t valuelen);

/* Removes the item; 2 when absent. */
QD_STATUS GWP_MetaRemove(GWP_Buffer *meta, const void *tag, uint32_t taglen);

/* Removes the sub-item and stores the tag again with the reduced value; 2 when either is
 * absent. */
QD_STATUS GWP_MetaRemoveNested(GWP_Buffer *meta, const void *tag, uint32_t taglen,
                               const void *subtag, uint32_t subtaglen);

/* Checks that the bytes parse as items exactly to their end, then replaces the block's content
 * with them; on a parse failure returns its code (74) and leaves the block as it was. */
QD_STATUS GWP_MetaLoad(GWP_Buffer *meta, const void *items, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
