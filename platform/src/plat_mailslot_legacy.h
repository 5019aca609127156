/* plat_mailslot_legacy: the legacy split and join of long messages, over plat_mailslot.
 *
 * A message of up to 16,384 bytes is one mailslot message, unchanged. A longer one is cut into
 * fragments: pieces of exactly 16,384 bytes that begin 0xFF 0xFF followed by 16,382 message
 * bytes (the message from its third byte on, in order), then a last piece holding the
 * message's own first two bytes and the rest (1 to 16,382 bytes). A reader joins the pieces
 * back: the first two bytes of the last piece, then bytes 2 on of every piece in order.
 *
 * So no message may begin 0xFF 0xFF: its first (or only) piece would be taken for a
 * continuation. The writer refuses such a message (EINVAL), whatever its length, and sends
 * nothing.
 *
 * These are the plain functions beside the mailslot for programs that speak the legacy layout
 * without the GWP engine. Functions return 0 or a Linux errno number. */
#ifndef PLAT_MAILSLOT_LEGACY_H
#define PLAT_MAILSLOT_LEGACY_H

#include <stddef.h>

#include "plat_event.h"
#include "plat_mailslot.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_LEGACY_PIECE 16384u       /* a piece, and the longest message sent whole */
#define PLAT_LEGACY_JOIN_MAX 0x400000u /* longest message a reader joins */

/* Which write failed, for the caller's report. */
#define PLAT_LEGACY_SINGLE 0   /* the only piece of a message of up to 16,384 bytes */
#define PLAT_LEGACY_FRAGMENT 1 /* a 0xFF 0xFF piece */
#define PLAT_LEGACY_FINAL 2    /* the last piece of a split message */

typedef struct PLAT_LEGACY_WRITE_FAILURE {
  int piece;      /* PLAT_LEGACY_SINGLE, _FRAGMENT or _FINAL */
  int error;      /* the failing send's status */
  size_t written; /* bytes of that piece that went out (0: a piece goes whole or not at all) */
} PLAT_LEGACY_WRITE_FAILURE;

/* Writes one message, split when longer than 16,384 bytes; the pieces of one message leave
 * the handle back to back. 0 when every piece was sent. On a failed send returns its status at
 * once and, when `failure` is given, says which piece failed; pieces already sent stay in the
 * mailslot. EINVAL (nothing sent) for a message beginning 0xFF 0xFF. */
int PLAT_MailslotLegacyWrite(PLAT_MAILSLOT *slot, const void *msg, size_t len,
                             PLAT_LEGACY_WRITE_FAILURE *failure);

/* Reads one message, waiting as long as it takes, and joins its pieces. 0 with *msg a new
 * block of *len bytes (at least 1 byte is allocated; free it with PLAT_MailslotLegacyFree).
 * On any failure *msg is null, *len 0, and whatever was gathered is wiped and dropped, the
 * pieces already taken with it: a continuation piece followed by a piece of fewer than 2 bytes
 * gives EBADMSG; a joined message longer than PLAT_LEGACY_JOIN_MAX gives EMSGSIZE (its pieces
 * are dropped until its last one, so the next read starts on a fresh message); the interrupt
 * event (may be null) gives EINTR; the errors of PLAT_MailslotReceive and
 * PLAT_MailslotWait. */
int PLAT_MailslotLegacyRead(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, void **msg,
                            size_t *len);

/* Wipes and frees a block from PLAT_MailslotLegacyRead. Null is ignored. */
void PLAT_MailslotLegacyFree(void *msg, size_t len);

#ifdef __cplusplus
}
#endif

#endif
