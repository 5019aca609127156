// The legacy and chunk mailslot codecs.
//
// Detection walks the length-prefixed piece records of the read buffer. Its position and
// sequence state live in the engine's frame record (priv[0] the next record to look at,
// priv[1] the continuation count or the chunk sequence state), which the engine zeroes for
// every frame; when a read stops half way the bytes stay buffered, and the next read walks
// them again from the start, so no state can go stale between reads. priv[2] marks a frame
// that passes over a piece of an over-long message.
#include "msgqueue_codec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qd_byteorder.h"

namespace {

enum class Kind { kLegacy, kChunk };

constexpr uint8_t kChunkMagic[3] = {0xFE, 0xFF, 0xFD};

QD_MSGQUEUE_CODEC *codec_of(GWP_Handle *h) {
  return static_cast<QD_MSGQUEUE_CODEC *>(GWP_GetUserData(h));
}

inline bool legacy_continuation(const uint8_t *d, uint32_t n) {
  return n >= 2 && d[0] == 0xFF && d[1] == 0xFF;
}

inline bool chunk_header_ok(const uint8_t *d, uint32_t n) {
  return n >= QD_MQCHUNK_HDR && memcmp(d, kChunkMagic, 3) == 0;
}

// A broken invariant of the writer: the bytes built do not add up. Never returns.
[[noreturn]] void codec_assert(const char *text, const char *file, int line) {
  fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, text);
  fflush(stderr);
  abort();
}

#define CODEC_ASSERT(cond, text) \
  do {                           \
    if (!(cond)) codec_assert((text), __FILE__, __LINE__); \
  } while (0)

QD_STATUS detect(Kind kind, GWP_Handle *h, GWP_FrameInfo *info, const uint8_t *bytes,
                 uint32_t len) {
  QD_MSGQUEUE_CODEC *c = codec_of(h);
  if (c == nullptr || info == nullptr || (len > 0 && bytes == nullptr)) return QD_EINVAL;
  const uint32_t maxlen = h->maxlen ? h->maxlen : GWP_DEFAULT_MAXLEN;
  uint32_t pos = info->priv[0];
  uint32_t state = info->priv[1];
  for (;;) {
    if (pos > len || len - pos < QD_MQREC_HDR) {
      info->priv[0] = pos;
      info->priv[1] = state;
      // Room for one more piece of the largest size behind what is buffered.
      info->needed = len + QD_MQREC_HDR + c->maxrecv + 1;
      return QD_EAGAIN;
    }
    const uint32_t n = QD_LoadUInt32Be(bytes + pos);
    if (n > len - pos - QD_MQREC_HDR) {  // the read hook stores whole pieces; be safe anyway
      info->priv[0] = pos;
      info->priv[1] = state;
      info->needed = pos + QD_MQREC_HDR + n;
      return QD_EAGAIN;
    }
    const uint8_t *d = bytes + pos + QD_MQREC_HDR;
    const uint32_t end = pos + QD_MQREC_HDR + n;
    if (c->skipping) {
      // One piece per frame until the over-long message's last piece has gone.
      const bool more = kind == Kind::kLegacy
                            ? legacy_continuation(d, n)
                            : chunk_header_ok(d, n) && d[3] == QD_MQCHUNK_MORE;
      if (!more) c->skipping = 0;
      info->framesize = end;
      info->msgoffset = 0;
      info->msgsize = 0;
      info->priv[0] = info->priv[1] = 0;
      info->priv[2] = 1;
      return 0;
    }
    bool more;
    if (kind == Kind::kLegacy) {
      more = (c->options & QD_MQCODEC_JOIN) && legacy_continuation(d, n);
      // A joined message ends with a piece that holds its first two bytes.
      if (!more && state > 0 && n < 2) return QD_EBADMSG;
    } else {
      if (!chunk_header_ok(d, n)) return QD_EBADMSG;
      const uint8_t t = d[3];
      if (t == QD_MQCHUNK_MORE)
        more = true;
      else if (t == QD_MQCHUNK_LAST || t == QD_MQCHUNK_ANNOUNCE || t == QD_MQCHUNK_ANSWER)
        more = false;
      else
        return QD_EBADMSG;
    }
    if (more) {
      state = kind == Kind::kLegacy ? state + 1 : QD_MQCHUNK_MORE;
      pos = end;
      if (pos > maxlen) {
        // Too long to keep: drop what came (the caller clears the read buffer on 74) and
        // pass over the rest of this message.
        c->skipping = 1;
        return QD_EBADMSG;
      }
      continue;
    }
    info->framesize = end;
    info->msgoffset = 0;
    info->msgsize = end;
    info->priv[0] = info->priv[1] = info->priv[2] = 0;
    return 0;
  }
}

// Copies into the caller's fixed buffer what fits; *cut is set when something did not.
void put(GWP_Buffer *dst, const uint8_t *p, uint32_t n, bool *cut) {
  const uint32_t room = GWP_BufferTailRoom(dst);
  const uint32_t k = n < room ? n : room;
  if (k) {
    memcpy(GWP_BufferTail(dst), p, k);
    GWP_BufferCommit(dst, k);
  }
  if (k < n) *cut = true;
}

// Frames that pass over pieces carry no message.
bool skip_frame(GWP_FrameInfo *info) {
  if (info->priv[2] == 0) return false;
  info->nomsg = 1;
  info->msgsize = 0;
  return true;
}

}  // namespace

extern "C" {

QD_STATUS QD_MsgQueueLegacyDetect(GWP_Handle *h, void *, GWP_FrameInfo *info,
                                  const uint8_t *bytes, uint32_t len) {
  return detect(Kind::kLegacy, h, info, bytes, len);
}

QD_STATUS QD_MsgQueueChunkDetect(GWP_Handle *h, void *, GWP_FrameInfo *info,
                                 const uint8_t *bytes, uint32_t len) {
  return detect(Kind::kChunk, h, info, bytes, len);
}

QD_STATUS QD_MsgQueueLegacyExtract(GWP_Handle *, void *user, GWP_Buffer *dst, GWP_Buffer *,
                                   GWP_Buffer *, GWP_FrameInfo *info, const uint8_t *data) {
  if (dst == nullptr || info == nullptr || data == nullptr) return QD_EINVAL;
  if (user) *static_cast<uint32_t *>(user) = QD_MQCTRL_DATA;
  if (skip_frame(info)) return 0;
  const uint32_t fs = info->framesize;
  // The last piece: its first two bytes begin the message.
  uint32_t pos = 0, last = 0, pieces = 0;
  while (pos + QD_MQREC_HDR <= fs) {
    last = pos;
    pos += QD_MQREC_HDR + QD_LoadUInt32Be(data + pos);
    ++pieces;
  }
  CODEC_ASSERT(pos == fs && pieces > 0, "f->framesize >= pos + rdsize - 2");
  const uint32_t lastn = QD_LoadUInt32Be(data + last);
  const uint8_t *lastd = data + last + QD_MQREC_HDR;
  bool cut = false;
  if (pieces == 1 && lastn <= 2) {
    put(dst, lastd, lastn, &cut);
    info->msgsize = lastn;
    return cut ? GWP_ETRUNCATED : 0;
  }
  CODEC_ASSERT(lastn >= 2, "f->framesize >= pos + rdsize - 2");
  uint32_t total = 2;
  put(dst, lastd, 2, &cut);
  for (pos = 0; pos < fs;) {
    const uint32_t n = QD_LoadUInt32Be(data + pos);
    put(dst, data + pos + QD_MQREC_HDR + 2, n - 2, &cut);
    total += n - 2;
    pos += QD_MQREC_HDR + n;
  }
  info->msgsize = total;
  return cut ? GWP_ETRUNCATED : 0;
}

QD_STATUS QD_MsgQueueChunkExtract(GWP_Handle *, void *user, GWP_Buffer *dst, GWP_Buffer *,
                                  GWP_Buffer *, GWP_FrameInfo *info, const uint8_t *data) {
  if (dst == nullptr || info == nullptr || data == nullptr) return QD_EINVAL;
  if (user) *static_cast<uint32_t *>(user) = QD_MQCTRL_DATA;
  if (skip_frame(info)) return 0;
  const uint32_t fs = info->framesize;
  bool cut = false;
  uint32_t total = 0, pos = 0;
  uint8_t type = 0;
  while (pos + QD_MQREC_HDR <= fs) {
    const uint32_t n = QD_LoadUInt32Be(data + pos);
    const uint8_t *d = data + pos + QD_MQREC_HDR;
    CODEC_ASSERT(n >= QD_MQCHUNK_HDR, "f->framesize >= 4");
    type = d[3];
    put(dst, d + QD_MQCHUNK_HDR, n - QD_MQCHUNK_HDR, &cut);
    total += n - QD_MQCHUNK_HDR;
    pos += QD_MQREC_HDR + n;
  }
  CODEC_ASSERT(pos == fs, "buffersize >= pos + rdsize");
  if (user) {
    *static_cast<uint32_t *>(user) = type == QD_MQCHUNK_ANNOUNCE ? QD_MQCTRL_ANNOUNCE
                                     : type == QD_MQCHUNK_ANSWER ? QD_MQCTRL_ANSWER
                                                                 : QD_MQCTRL_DATA;
  }
  info->msgsize = total;
  return cut ? GWP_ETRUNCATED : 0;
}

QD_STATUS QD_MsgQueueLegacyWrap(GWP_Handle *h, void *, GWP_FrameInfo *, GWP_Buffer *out,
                                const GWP_Buffer *body) {
  QD_MSGQUEUE_CODEC *c = codec_of(h);
  if (c == nullptr || out == nullptr || body == nullptr) return QD_EINVAL;
  const uint32_t w = c->writesize;
  const uint32_t len = GWP_BufferDataLen(body);
  const uint8_t *b = GWP_BufferData(body);
  // Its first piece would be taken for a continuation by a joining reader.
  if (legacy_continuation(b, len)) return QD_EINVAL;
  if (len <= w) return GWP_BufferAppend(out, b, len);
  if (!(c->options & QD_MQCODEC_SPLIT)) return GWP_EKEPT;
  if (w <= 2) return QD_EINVAL;
  const uint32_t payload = w - 2;
  const uint32_t before = GWP_BufferDataLen(out);
  const uint64_t total = uint64_t(len) + 2ull * ((len - w + payload - 1) / payload);
  if (total > 0x7FFFFFFFull) return QD_EMSGSIZE;
  QD_STATUS st = GWP_BufferEnsure(out, 0, uint32_t(total));
  if (st) return st;
  static const uint8_t kFF[2] = {0xFF, 0xFF};
  uint32_t p = 2;
  while (st == 0 && p + payload < len) {
    st = GWP_BufferAppend2(out, kFF, 2, b + p, payload);
    p += payload;
  }
  if (st == 0) st = GWP_BufferAppend2(out, b, 2, b + p, len - p);
  if (st) return st;
  CODEC_ASSERT(GWP_BufferDataLen(out) - before == total,
               "GWP_BufferDataLen (out) == msgsize + DIV_ROUND_UP(msgsize-splitsize, "
               "splitsize-hdrsize) * hdrsize");
  return 0;
}

QD_STATUS QD_MsgQueueChunkWrap(GWP_Handle *h, void *user, GWP_FrameInfo *, GWP_Buffer *out,
                               const GWP_Buffer *body) {
  QD_MSGQUEUE_CODEC *c = codec_of(h);
  if (c == nullptr || out == nullptr || body == nullptr) return QD_EINVAL;
  const uint32_t ctrl = user ? *static_cast<const uint32_t *>(user) : QD_MQCTRL_DATA;
  uint8_t final_type;
  switch (ctrl) {
    case QD_MQCTRL_DATA: final_type = QD_MQCHUNK_LAST; break;
    case QD_MQCTRL_ANNOUNCE: final_type = QD_MQCHUNK_ANNOUNCE; break;
    case QD_MQCTRL_ANSWER: final_type = QD_MQCHUNK_ANSWER; break;
    default: return QD_EINVAL;
  }
  if (c->writesize <= QD_MQCHUNK_HDR) return QD_EINVAL;
  const uint32_t payload = c->writesize - QD_MQCHUNK_HDR;
  const uint32_t len = GWP_BufferDataLen(body);
  const uint8_t *b = GWP_BufferData(body);
  const uint64_t chunks = len > payload ? (uint64_t(len) + payload - 1) / payload : 1;
  const uint64_t total = uint64_t(len) + chunks * QD_MQCHUNK_HDR;
  if (total > 0x7FFFFFFFull) return QD_EMSGSIZE;
  QD_STATUS st = GWP_BufferEnsure(out, 0, uint32_t(total));
  if (st) return st;
  uint8_t hdr[QD_MQCHUNK_HDR] = {kChunkMagic[0], kChunkMagic[1], kChunkMagic[2],
                                 QD_MQCHUNK_MORE};
  uint32_t p = 0;
  while (st == 0 && len - p > payload) {
    st = GWP_BufferAppend2(out, hdr, QD_MQCHUNK_HDR, b + p, payload);
    p += payload;
  }
  hdr[3] = final_type;
  if (st == 0) st = GWP_BufferAppend2(out, hdr, QD_MQCHUNK_HDR, b + p, len - p);
  return st;
}

}  // extern "C"
