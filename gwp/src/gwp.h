/* The GWP engine: turns a byte transport into a message transport.
 *
 * A GWP_Handle owns a read buffer, a write buffer and six hooks: two transport hooks (read
 * bytes, write bytes) and four framing hooks (detect a frame, extract its message, build a
 * body, wrap it). The mode chooses the default framing:
 *
 *   90 'Z'  raw: no framing; the write hook gets the message, the read hook fills the caller's
 *           buffer.
 *   92 '\'  framed: a GWP frame whose body is the message (or the user's own codec as hooks).
 *   94 '^'  item: a GWP frame whose body is items "u", "m" and control items; handshake by role
 *           at start.
 *   96 '`'  mixed: the user's framing, and a GWP frame with items when control items are sent or
 *           the chosen plug-in enciphers; GWP frames are recognised first on input. An offer on
 *           request at any time.
 *   98 'b'  mixed with legacy offer: as 96; handshake by role at start, the offer also names
 *           "mimfalalegado".
 *  100 'd'  legacy peer: as 96, never deciphered; as responder answers every handshake with
 *           the legacy-peer answer.
 *
 * Modes 96, 98 and 100 need the user's own detect and wrap hooks.
 *
 * Lifecycle: cleared (0) -> GWP_SetMode -> armed (1) -> GWP_Start -> open (2) -> GWP_Cleanup.
 * Reading and writing need state 2, GWP_Feed state 1.
 *
 * Concurrency: without GWP_SetLocking one thread per direction at a time (the users ensure it).
 * With locking one reader and one writer may work at the same time and further readers or
 * writers wait. Transport and framing hooks always run without the handle's mutex. */
#ifndef GWP_H
#define GWP_H

#include <stdint.h>

#include "gwp_buffer.h"
#include "gwp_meta.h"
#include "qd_status.h"
#include "qd_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GWP_HANDLE_MAGIC 0x50574740u

/* Modes. */
#define GWP_MODE_RAW 90
#define GWP_MODE_FRAMED 92
#define GWP_MODE_ITEM 94
#define GWP_MODE_MIXED 96
#define GWP_MODE_MIXED_LEGACY 98
#define GWP_MODE_LEGACY_PEER 100

/* States (GWP_GetState; 100 for a null or inconsistent handle). */
#define GWP_STATE_CLEARED 0
#define GWP_STATE_ARMED 1
#define GWP_STATE_OPEN 2
#define GWP_STATE_INVALID 100

/* Options word of GWP_SetMode. */
#define GWP_OPT_RAWREAD_MASK 0xFFu /* raw read mode of mode 90 */
#define GWP_RAWREAD_EXACT 5        /* read exactly the requested length */
#define GWP_RAWREAD_SOME 6         /* return as soon as some bytes arrived */
#define GWP_OPT_RESERVED_MASK 0xF00u
#define GWP_OPT_ROLE_MASK 0xF000u
#define GWP_ROLE_NONE 0x0000u
#define GWP_ROLE_INITIATOR 0x3000u
#define GWP_ROLE_RESPONDER 0x5000u

/* GWP_Read flags. */
#define GWP_READ_PEEK 0x1u    /* the frame stays */
#define GWP_READ_KEEP 0x2u    /* keep a frame whose message does not fit (1403) */
#define GWP_READ_NOCTRL 0x4u  /* return 1406 after a frame without message instead of reading on */

/* GWP_Start flags. */
#define GWP_START_OFFER 0x1u  /* mode 96: send an offer */
#define GWP_START_LEGACY 0x2u /* send the legacy-peer answer */

/* Handle flags. */
#define GWP_HFLAG_OFFERSENT 0x1u /* an offer was sent and not yet answered */

/* Cipher plug-in flags (set by the plug-in itself once its keys are agreed). */
#define GWP_PLUGIN_DECRYPT 0x1u /* decipher received frames */
#define GWP_PLUGIN_ENCRYPT 0x2u /* encipher sent frames */

/* ---- Hooks: each gets the handle and the caller's user argument first ------------------- */

/* 0 with *count bytes placed in buf (0 = nothing arrived), 11 = would block, or an error. */
typedef QD_STATUS (*GWP_ReadHook)(GWP_Handle *h, void *user, uint32_t *count, void *buf,
                                  uint32_t size);
/* 0 with *count bytes written, 11 = would block, or an error. */
typedef QD_STATUS (*GWP_WriteHook)(GWP_Handle *h, void *user, uint32_t *count, const void *bytes,
                                   uint32_t len);
/* 0 frame complete, 11 more needed (info->needed set), 1401 not this framing, or an error. */
typedef QD_STATUS (*GWP_FrameDetectHook)(GWP_Handle *h, void *user, GWP_FrameInfo *info,
                                         const uint8_t *bytes, uint32_t len);
/* Appends the framed body to out. info: a zeroed record the hook may fill; the engine ignores
 * it. */
typedef QD_STATUS (*GWP_FrameWrapHook)(GWP_Handle *h, void *user, GWP_FrameInfo *info,
                                       GWP_Buffer *out, const GWP_Buffer *body);
/* Copies the message into dst (attached to the caller's memory, fixed size); 1402 when cut.
 * data is the start of the read buffer (or of the deciphered body). Leaves the message's full
 * length in info->msgsize and sets info->nomsg for a frame without message. */
typedef QD_STATUS (*GWP_FrameExtractHook)(GWP_Handle *h, void *user, GWP_Buffer *dst,
                                          GWP_Buffer *meta, GWP_Buffer *ctrl,
                                          GWP_FrameInfo *info, const uint8_t *data);
/* Appends the body built from the message, the meta block and the control items (each may be
 * null). */
typedef QD_STATUS (*GWP_MessageBuildHook)(GWP_Handle *h, void *user, void *reserved,
                                          GWP_Buffer *out, const GWP_Buffer *msg,
                                          const GWP_Buffer *meta, const GWP_Buffer *ctrl);

/* ---- Cipher plug-ins -------------------------------------------------------------------- */

typedef struct GWP_CipherPlugin GWP_CipherPlugin;
struct GWP_CipherPlugin {
  const char *name;       /* the name used in "msgcripto" */
  GWP_CipherPlugin *next; /* the handle's list */
  /* Called when the plug-in is removed from a handle (GWP_PluginRemove, GWP_Cleanup). */
  void (*release)(GWP_CipherPlugin *p);
  /* Optional; called before the plug-in offers or answers. */
  QD_STATUS (*init)(GWP_CipherPlugin *p, GWP_Handle *h);
  /* Reads the peer's control items; returns 11 to have `outgoing` sent as the answer, anything
   * else ends the negotiation with that status (0: no reply). */
  QD_STATUS (*answer)(GWP_CipherPlugin *p, GWP_Handle *h, const GWP_Buffer *received,
                      GWP_Buffer *outgoing);
  /* Adds the plug-in's own items to an offer. */
  QD_STATUS (*offer)(GWP_CipherPlugin *p, GWP_Buffer *outgoing);
  /* 0 with the result appended to out, or 1602 to leave the frame as it is. */
  QD_STATUS (*decrypt)(GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *bytes, uint32_t len,
                       uint32_t counterlow, uint32_t counterhigh);
  QD_STATUS (*encrypt)(GWP_CipherPlugin *p, GWP_Buffer *out, const uint8_t *bytes, uint32_t len,
                       uint32_t counterlow, uint32_t counterhigh);
  uint8_t flags; /* GWP_PLUGIN_DECRYPT, GWP_PLUGIN_ENCRYPT */
  /* The plug-in's own data may follow (embed this record first). */
};

/* The optional lock: a mutex, a condition, the waiter count and the two busy flags. */
typedef struct GWP_Lock GWP_Lock;

/* ---- The handle ------------------------------------------------------------------------- */

struct GWP_Handle {
  uint32_t magic; /* GWP_HANDLE_MAGIC while armed or open, 0 when cleared */
  GWP_ReadHook read;
  GWP_WriteHook write;
  GWP_FrameDetectHook detect;
  GWP_FrameWrapHook wrap;
  GWP_FrameExtractHook extract;
  GWP_MessageBuildHook build;
  GWP_Lock *lock;             /* null = no locking */
  GWP_CipherPlugin *plugin;   /* the chosen plug-in, null until a handshake chose one */
  GWP_CipherPlugin *plugins;  /* head of the handle's plug-in list */
  void *userdata;
  uint32_t maxlen;            /* largest frame body accepted (default GWP_DEFAULT_MAXLEN) */
  uint32_t pendprio;          /* reserved; 0 */
  GWP_Buffer rbuf;            /* read buffer */
  GWP_Buffer dbuf;            /* decipher buffer */
  GWP_Buffer wbuf;            /* write buffer: bytes pending for the write hook */
  GWP_Buffer sbuf;            /* scratch buffer */
  GWP_Buffer rctrl;           /* received control items, refilled for every frame read */
  GWP_Buffer wctrl;           /* outgoing control items: the last offer or answer built */
  uint64_t rcount;            /* frames received */
  uint64_t wcount;            /* frames sent */
  uint32_t mode;
  uint32_t state;
  uint32_t role;              /* options & 0xF000 */
  uint32_t rawmode;           /* options & 0xFF */
  uint32_t optreserved;       /* options & 0xF00 (kept, not used) */
  uint32_t flags;             /* GWP_HFLAG_* */
};

/* ---- Operations (22 for a null handle or one without the magic) ------------------------- */

/* Zero-fills the handle (cleared). */
QD_STATUS GWP_Init(GWP_Handle *h);
/* The state; 100 for a null handle or an inconsistent one. */
int32_t GWP_GetState(const GWP_Handle *h);
/* 22 when GWP_GetState gives 100; otherwise magic, state 1, mode, options, default hooks for
 * hooks still unset and the default maximum length. The mode is not checked. */
QD_STATUS GWP_SetMode(GWP_Handle *h, uint32_t mode, uint32_t options);

QD_STATUS GWP_SetReadHook(GWP_Handle *h, GWP_ReadHook hook);
QD_STATUS GWP_SetWriteHook(GWP_Handle *h, GWP_WriteHook hook);
QD_STATUS GWP_SetFrameDetectHook(GWP_Handle *h, GWP_FrameDetectHook hook);
QD_STATUS GWP_SetFrameWrapHook(GWP_Handle *h, GWP_FrameWrapHook hook);
QD_STATUS GWP_SetFrameExtractHook(GWP_Handle *h, GWP_FrameExtractHook hook);
QD_STATUS GWP_SetMessageBuildHook(GWP_Handle *h, GWP_MessageBuildHook hook);
QD_STATUS GWP_SetMaxLength(GWP_Handle *h, uint32_t maxlen);
QD_STATUS GWP_SetUserData(GWP_Handle *h, void *userdata);
/* The user data; null for an invalid handle. */
void *GWP_GetUserData(const GWP_Handle *h);
/* Wipe mode (1 or 0) of the read, write and scratch buffers. */
QD_STATUS GWP_SetWipe(GWP_Handle *h, int32_t wipe);
/* 1 creates the lock (12 without memory), 0 destroys it. */
QD_STATUS GWP_SetLocking(GWP_Handle *h, int32_t on);

/* Appends a plug-in; 17 when one of that name is listed. */
QD_STATUS GWP_PluginAdd(GWP_Handle *h, GWP_CipherPlugin *plugin);
/* Unlinks the plug-in of that name and calls its release hook; 2 when absent, 16 for the
 * plug-in a handshake chose (it stays until GWP_Cleanup). */
QD_STATUS GWP_PluginRemove(GWP_Handle *h, const char *name);
/* The plug-in of that name, or null. */
GWP_CipherPlugin *GWP_PluginFind(GWP_Handle *h, const char *name);

/* Opens the handle, running the handshake of the mode and role; flags GWP_START_*. */
QD_STATUS GWP_Start(GWP_Handle *h, void *user, uint32_t flags);

/* Reads one message into buf; *outlen gets the message's full length. meta (may be null)
 * receives the user's meta block of item-mode frames. flags GWP_READ_*. */
QD_STATUS GWP_Read(GWP_Handle *h, void *user, uint32_t *outlen, void *buf, uint32_t size,
                   GWP_Buffer *meta, uint32_t flags);

/* Writes one message (with the caller's meta block in modes 94 to 100). 0, 11 (the hook would
 * block: the rest stays pending and goes out ahead of the next frame), or the failure; on 0 and
 * 11 *count (may be null) is the message length. reserved must be 0. */
QD_STATUS GWP_Write(GWP_Handle *h, void *user, uint32_t *count, const void *msg, uint32_t len,
                    const GWP_Buffer *meta, uint32_t reserved);

/* 1405 when not open; *flag 0 in modes 90, 92 and 100; in 94, 96 and 98 whether the chosen
 * plug-in enciphers. */
QD_STATUS GWP_WillEncrypt(GWP_Handle *h, int32_t *flag);

/* State 1 only: appends bytes to the read buffer; in mode 92 then 74 when the buffered start
 * differs from the magic, 11 when fewer than 12 bytes are buffered, else 0. */
QD_STATUS GWP_Feed(GWP_Handle *h, const void *bytes, uint32_t len);

/* Appends pieces to the write buffer as they are; they go out with the next flush. *count (may
 * be null) gets the bytes appended. */
QD_STATUS GWP_WriteRaw(GWP_Handle *h, uint32_t *count, const GWP_BufferPiece *pieces,
                       uint32_t npieces);

/* Switches locking off, releases all buffers, removes every plug-in (release hooks run) and
 * zero-fills the handle. */
QD_STATUS GWP_Cleanup(GWP_Handle *h);

/* Level of the engine's trace records, process-wide (default 50). */
QD_STATUS GWP_SetTraceLevel(int32_t level);
int32_t GWP_GetTraceLevel(void);

/* ---- Trace records ---------------------------------------------------------------------
 * Category "GWP", the engine's level, empty text, the source location, and one of these
 * extensions. The frame bytes are whole frames (card and key data included) and exist only
 * during the dispatch: handlers that keep or print them must mask them. */

#define GWP_TRACE_RECEIVED 0
#define GWP_TRACE_SENT 1

typedef struct GWP_TraceMessage_Frame {
  QD_TRACEMSG_EXT hdr; /* kind GWP_TraceKindFrame() */
  GWP_Handle *handle;
  void *user;
  uint32_t direction; /* GWP_TRACE_RECEIVED or GWP_TRACE_SENT */
  const uint8_t *bytes;
  uint32_t len;
} GWP_TraceMessage_Frame;

typedef struct GWP_TraceMessage_ReadCallback {
  QD_TRACEMSG_EXT hdr; /* kind GWP_TraceKindReadCallback() */
  GWP_Handle *handle;
  void *user;
  QD_STATUS status;
  const uint8_t *bytes; /* the buffered bytes */
  uint32_t len;
  uint32_t needed;
} GWP_TraceMessage_ReadCallback;

const char *GWP_TraceKindFrame(void);        /* "GWP_TraceMessage_Frame" */
const char *GWP_TraceKindReadCallback(void); /* "GWP_TraceMessage_ReadCallback" */

#ifdef __cplusplus
}
#endif

#endif
