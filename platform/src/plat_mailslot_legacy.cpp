// Legacy split and join over a mailslot handle.
#include "plat_mailslot_legacy.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "plat_ipcdir.h"

namespace {

constexpr size_t kPiece = PLAT_LEGACY_PIECE;
constexpr size_t kPayload = kPiece - 2;  // message bytes in a 0xFF 0xFF piece

inline bool continuation(const uint8_t *p, size_t n) {
  return n >= 2 && p[0] == 0xFF && p[1] == 0xFF;
}

// A growable block that wipes every byte it lets go of.
struct Gather {
  uint8_t *data = nullptr;
  size_t len = 0;
  size_t cap = 0;

  ~Gather() { release(); }
  void release() {
    if (data != nullptr) {
      explicit_bzero(data, cap);
      free(data);
    }
    data = nullptr;
    len = cap = 0;
  }
  // Room for n more bytes; false without memory. Moves by hand so no stale copy is left.
  bool reserve(size_t n) {
    if (cap - len >= n) return true;
    size_t want = cap ? cap : kPiece + 1;
    while (want - len < n) want *= 2;
    uint8_t *block = static_cast<uint8_t *>(malloc(want));
    if (block == nullptr) return false;
    if (len) memcpy(block, data, len);
    if (data != nullptr) {
      explicit_bzero(data, cap);
      free(data);
    }
    data = block;
    cap = want;
    return true;
  }
};

// Waits for and takes the next piece into g at g.len; *n gets its length.
int next_piece(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, Gather *g, size_t *n) {
  for (;;) {
    if (!g->reserve(kPiece)) return PLAT_IpcFail(ENOMEM, "no memory to join a message");
    int rc = PLAT_MailslotReceive(slot, g->data + g->len, g->cap - g->len, n);
    if (rc != EAGAIN) return rc;
    rc = PLAT_MailslotWait(slot, interrupt, -1);
    if (rc != 0) return rc;
  }
}

// Takes and drops pieces until the last piece of a message has gone.
void skip_rest(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt) {
  uint8_t piece[kPiece];
  for (;;) {
    size_t n = 0;
    int rc = PLAT_MailslotReceive(slot, piece, sizeof piece, &n);
    if (rc == EAGAIN) {
      if (PLAT_MailslotWait(slot, interrupt, -1) != 0) break;
      continue;
    }
    if (rc != 0 && rc != EBADMSG) break;
    const bool more = rc == 0 && continuation(piece, n);
    explicit_bzero(piece, n < sizeof piece ? n : sizeof piece);
    if (!more) break;
  }
}

}  // namespace

extern "C" int PLAT_MailslotLegacyWrite(PLAT_MAILSLOT *slot, const void *msg, size_t len,
                                        PLAT_LEGACY_WRITE_FAILURE *failure) {
  PLAT_LEGACY_WRITE_FAILURE dummy;
  if (failure == nullptr) failure = &dummy;
  failure->piece = PLAT_LEGACY_SINGLE;
  failure->error = 0;
  failure->written = 0;
  if (slot == nullptr || (len > 0 && msg == nullptr)) return EINVAL;
  const uint8_t *m = static_cast<const uint8_t *>(msg);
  if (continuation(m, len)) {
    failure->error = PLAT_IpcFail(EINVAL, "a message beginning 0xFF 0xFF cannot be sent");
    return EINVAL;
  }
  if (len <= kPiece) {
    int rc = PLAT_MailslotSend(slot, m, len);
    failure->error = rc;
    return rc;
  }
  // Pieces are built in a block of this call's own, so concurrent writers never share one.
  uint8_t *piece = static_cast<uint8_t *>(malloc(kPiece));
  if (piece == nullptr) return PLAT_IpcFail(ENOMEM, "no memory to split a message");
  int rc = PLAT_MailslotSendLock(slot);
  if (rc != 0) {
    free(piece);
    failure->error = rc;
    return rc;
  }
  size_t pos = 2;
  while (len - pos > kPayload) {
    piece[0] = 0xFF;
    piece[1] = 0xFF;
    memcpy(piece + 2, m + pos, kPayload);
    rc = PLAT_MailslotSend(slot, piece, kPiece);
    if (rc != 0) {
      failure->piece = PLAT_LEGACY_FRAGMENT;
      break;
    }
    pos += kPayload;
  }
  if (rc == 0) {
    piece[0] = m[0];
    piece[1] = m[1];
    memcpy(piece + 2, m + pos, len - pos);
    rc = PLAT_MailslotSend(slot, piece, len - pos + 2);
    if (rc != 0) failure->piece = PLAT_LEGACY_FINAL;
  }
  PLAT_MailslotSendUnlock(slot);
  explicit_bzero(piece, kPiece);
  free(piece);
  failure->error = rc;
  return rc;
}

extern "C" int PLAT_MailslotLegacyRead(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, void **msg,
                                       size_t *len) {
  if (msg != nullptr) *msg = nullptr;
  if (len != nullptr) *len = 0;
  if (slot == nullptr || msg == nullptr || len == nullptr) return EINVAL;
  Gather g;
  size_t n = 0;
  int rc = next_piece(slot, interrupt, &g, &n);
  if (rc != 0) return rc;
  g.len = n;
  bool more = continuation(g.data, n);
  while (more) {
    // The next piece lands right after the message; its first two bytes replace the
    // message's, and its bytes from offset 2 on move down to follow the message.
    rc = next_piece(slot, interrupt, &g, &n);
    if (rc == 0 && n < 2)
      rc = PLAT_IpcFail(EBADMSG, "a continuation piece was followed by a piece of %zu bytes",
                        n);
    if (rc != 0) break;
    uint8_t *p = g.data + g.len;
    more = continuation(p, n);
    g.data[0] = p[0];
    g.data[1] = p[1];
    memmove(p, p + 2, n - 2);
    explicit_bzero(p + n - 2, 2);
    g.len += n - 2;
    if (more && g.len > PLAT_LEGACY_JOIN_MAX) {
      rc = PLAT_IpcFail(EMSGSIZE, "a joined message passes %u bytes", PLAT_LEGACY_JOIN_MAX);
      skip_rest(slot, interrupt);
      break;
    }
  }
  if (rc != 0) return rc;  // g wipes what it gathered
  if (g.len > PLAT_LEGACY_JOIN_MAX)
    return PLAT_IpcFail(EMSGSIZE, "a joined message passes %u bytes", PLAT_LEGACY_JOIN_MAX);
  *msg = g.data;
  *len = g.len;
  g.data = nullptr;  // the caller owns it now
  g.len = g.cap = 0;
  return 0;
}

extern "C" void PLAT_MailslotLegacyFree(void *msg, size_t len) {
  if (msg == nullptr) return;
  explicit_bzero(msg, len);
  free(msg);
}
