// The GWP wire format: frame codec, tagged items and meta blocks.
//
// Every length in the format is decimal ASCII. One parser reads both length headers, the
// frame's (after the 12-byte magic, delimiters "[" and "]") and the item's (delimiters "[" and
// "]" for the item, "(" and ")" for its tag). Input is never trusted: every count is checked
// against the bytes present before it is used.

#include "gwp_meta.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "gwp.h"
#include "gwp_internal.h"
#include "qd_mem.h"

// Encodes and decodes length-prefixed frames and the tagged items inside them, and edits blocks
// made of such items. On input GWP_FrameDetect finds the bounds of a frame and fills the info
// record, then GWP_FrameExtract walks the body and hands the "u" value to the meta block, the "m"
// value to the destination and other items to the control block. On output GWP_MessageBuild makes
// the body and GWP_FrameWrap encloses it. Items are read through GWP_ItemParse and written by
// put_item, which needs its room reserved beforehand. Lookups return pointers into the searched
// block, so a change to that block can make them stale.
extern "C" const uint8_t GWP_FrameMagic[GWP_MAGIC_LEN] = {0xFE, 0xFF, '[', 'Q', 'D', '-',
                                                          'G',  'W',  'P', '0', '1', ']'};

namespace {

// The delimiter may stand after at most 30 length characters.
constexpr uint32_t kMaxDigits = 30;

// The offsets count from p, not from p + scan, so for a frame total is the size of the whole frame
// with its magic.
struct Header {
  uint32_t content_off;  // offset of the content (after the opening delimiter)
  uint32_t content_len;  // the announced length
  uint32_t total;        // offset just after the closing delimiter
};

// Reads an unsigned decimal with an optional leading "+"; false for an empty digit run, any
// other character or a value above the limit.
bool parse_decimal(const uint8_t *p, uint32_t n, uint64_t limit, uint64_t *out) {
  uint32_t i = 0;
  if (i < n && p[i] == '+') ++i;
  if (i == n) return false;
  const char *first = reinterpret_cast<const char *>(p) + i;
  const char *last = reinterpret_cast<const char *>(p) + n;
  uint64_t v = 0;
  // For an unsigned type std::from_chars takes no sign and skips no spaces, so "-1", " 1" and a
  // second "+" fail. The test of read.ptr refuses trailing characters, as in "12x", and an
  // overflowing number comes back as an error in read.ec.
  const auto read = std::from_chars(first, last, v);
  if (read.ec != std::errc() || read.ptr != last || v > limit) return false;
  *out = v;
  return true;
}

// Parses "<digits><open><content of that length><close>" at p + scan (p holds avail bytes).
// 0 with the header filled; 11 with *needed (total bytes wanted from p) when more input is
// needed; 74 when malformed. `overhead` is added to a partial length to estimate what is
// needed before the delimiter has arrived.
QD_STATUS parse_header(const uint8_t *p, uint32_t avail, uint32_t scan, uint8_t open,
                       uint8_t close, uint64_t limit, uint32_t overhead, Header *h,
                       uint32_t *needed) {
  const uint32_t rest = avail - scan;
  // The search covers at most 31 bytes, 30 length characters and the delimiter, so long input
  // without a delimiter is refused after a short scan.
  const uint32_t window = rest < kMaxDigits + 1 ? rest : kMaxDigits + 1;
  const void *q = window ? std::memchr(p + scan, open, window) : nullptr;
  if (!q) {
    if (rest > kMaxDigits) return QD_EBADMSG;
    uint64_t v = 0;
    uint64_t want = (uint64_t)avail + 1;
    // When a frame has arrived up to "100" after the magic, avail is 15 and want is 14 + 100 =
    // 114. That is a lower bound, as the digits are not counted and more may follow; a later call
    // gives the exact figure. Text that is no number within the limit asks for one byte more.
    if (parse_decimal(p + scan, rest, limit, &v) && overhead + v > want) want = overhead + v;
    *needed = want > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)want;
    return QD_EAGAIN;
  }
  const uint32_t k = (uint32_t)(static_cast<const uint8_t *>(q) - (p + scan));
  uint64_t v = 0;
  if (!parse_decimal(p + scan, k, limit, &v)) return QD_EBADMSG;
  const uint64_t coff = (uint64_t)scan + k + 1;
  // For a frame whose magic is followed by "12[", scan is 12 and k is 2, so coff is 15, closepos
  // 27 and total 28. The 64-bit sum keeps a large announced length from wrapping to a position
  // inside the input.
  const uint64_t closepos = coff + v;
  if (closepos + 1 > avail) {
    *needed = closepos + 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)(closepos + 1);
    return QD_EAGAIN;
  }
  if (p[closepos] != close) return QD_EBADMSG;
  h->content_off = (uint32_t)coff;
  h->content_len = (uint32_t)v;
  h->total = (uint32_t)(closepos + 1);
  return 0;
}

// A null handle, or one without the handle magic, gets the default limit, so the frame calls work
// without a handle.
uint32_t max_length(const GWP_Handle *h) {
  return (h && h->magic == GWP_HANDLE_MAGIC) ? h->maxlen : GWP_DEFAULT_MAXLEN;
}

// Resolves a GWP_LEN_NUL length. False for a null text with such a length or a text too long.
bool resolve_len(const void *p, uint32_t *len) {
  // An explicit length passes through untested, even with a null pointer, so testing that pair is
  // a separate step for the caller.
  if (*len != GWP_LEN_NUL) return true;
  if (!p) return false;
  size_t n = std::strlen(static_cast<const char *>(p));
  if (n > GWP_ITEM_MAX) return false;
  *len = (uint32_t)n;
  return true;
}

bool same(const uint8_t *a, uint32_t alen, const void *b, uint32_t blen) {
  return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

// Length of the header "<n>[<t>(" of an item; 0 when the item would be too long.
uint64_t item_size_checked(uint64_t t, uint64_t v) {
  if (t > GWP_ITEM_MAX || v > GWP_ITEM_MAX) return 0;
  // n counts what stands between the square brackets. Tag "m" with value "HELLO" gives 1 + 1 + 2 +
  // 5 = 9, and the item "9[1(m)HELLO]" takes 9 + 1 + 2 = 12 bytes.
  const uint64_t n = t + GWP_i_Digits(t) + 2 + v;
  if (n > GWP_ITEM_MAX) return 0;
  return n + GWP_i_Digits(n) + 2;
}

// Writes one item at the tail of b, which must already have the room. A null value with a
// length writes that many zero bytes.
void put_item(GWP_Buffer *b, const void *tag, uint32_t t, const void *value, uint32_t v) {
  const uint32_t sztot = GWP_ItemSize(t, v);
  char hdr[32];
  const int szprint = std::snprintf(hdr, sizeof hdr, "%u[%u(", (unsigned)(t + GWP_i_Digits(t) + 2 + v),
                                    (unsigned)t);
  // Ties the printed header to GWP_ItemSize, so the two formulas have to change together. For
  // "9[1(m)HELLO]" it compares 4 + 1 + 1 + 5 + 1 with 12.
  GWP_ASSERT(szprint > 0 && (uint32_t)szprint + t + 1 + v + 1 == sztot,
             "szprint + tagsize + 1 + messagesize + 1 == sztot");
  GWP_ASSERT(GWP_BufferTailRoom(b) >= sztot, "GWP_BufferTailRoom (b) >= sztot");
  uint8_t *w = GWP_BufferTail(b);
  std::memcpy(w, hdr, (size_t)szprint);
  w += szprint;
  if (t) std::memcpy(w, tag, t);
  w += t;
  *w++ = ')';
  if (v) {
    if (value)
      std::memcpy(w, value, v);
    else
      std::memset(w, 0, v);
  }
  w += v;
  *w = ']';
  // Until this commit the bytes lie beyond end and are not part of the data. It cannot run out of
  // room, as the assertion above has tested the same size.
  GWP_BufferCommit(b, sztot);
}

// Appends one item after checking its size; 22 when too long.
QD_STATUS append_item(GWP_Buffer *b, const void *tag, uint32_t t, const void *value, uint32_t v) {
  const uint64_t sz = item_size_checked(t, v);
  if (sz == 0) return QD_EINVAL;
  QD_STATUS st = GWP_BufferEnsure(b, 0, (uint32_t)sz);
  if (st) return st;
  put_item(b, tag, t, value, v);
  return 0;
}

// Finds the item with that tag among the encoded items; 0 with its spans and its offset,
// 2 when absent, 74 on malformed content.
QD_STATUS find_item(const uint8_t *data, uint32_t len, const void *tag, uint32_t taglen,
                    GWP_ItemSpans *sp, uint32_t *offset) {
  uint32_t pos = 0;
  for (;;) {
    // GWP_ItemParse moves pos past the item, so its start is saved first. The offset counts from
    // the first data byte, just as the position given to GWP_BufferErase does.
    const uint32_t at = pos;
    QD_STATUS st = GWP_ItemParse(&pos, data, len, sp);
    if (st == QD_FINISHED) return QD_ENOENT;
    if (st) return st;
    if (same(sp->tag, sp->taglen, tag, taglen)) {
      if (offset) *offset = at;
      return 0;
    }
  }
}

// Replaces the item at `offset` (itemlen bytes) with a new item for `tag` holding `value`,
// appended at the end. The room is made before anything is removed, so a failure leaves the
// block as it was.
QD_STATUS replace_item(GWP_Buffer *meta, uint32_t offset, uint32_t itemlen, const void *tag,
                       uint32_t taglen, const GWP_Buffer *value) {
  const uint32_t vlen = GWP_BufferDataLen(value);
  const uint64_t sz = item_size_checked(taglen, vlen);
  if (sz == 0) return QD_EINVAL;
  // Making room may move the data, so pointers found in meta earlier are stale from here on;
  // offset is relative to the data and stays right.
  QD_STATUS st = GWP_BufferEnsure(meta, 0, (uint32_t)sz);
  if (st) return st;
  st = GWP_BufferErase(meta, offset, itemlen);
  if (st) return st;
  // The erase does not shrink the tail room, so the room reserved above is still there. The new
  // item lands at the end, whatever place the old one had.
  put_item(meta, tag, taglen, GWP_BufferData(value), vlen);
  return 0;
}

// Checks that the bytes are a sequence of items to their very end.
QD_STATUS check_items(const uint8_t *data, uint32_t len) {
  uint32_t pos = 0;
  GWP_ItemSpans sp;
  for (;;) {
    QD_STATUS st = GWP_ItemParse(&pos, data, len, &sp);
    if (st == QD_FINISHED) return 0;
    if (st) return st;
  }
}

// A temporary buffer with the wipe mode of `like`, freed on scope exit.
struct TempBuffer {
  // A zeroed record is a wiping buffer, so the constructor has to carry over just the non-wiping
  // mode. Values copied out of a wiping block are therefore wiped as well when the temporary goes.
  GWP_Buffer b{};
  explicit TempBuffer(const GWP_Buffer *like) {
    if (like && (like->flags & GWP_BUF_NOWIPE)) b.flags |= GWP_BUF_NOWIPE;
  }
  ~TempBuffer() { GWP_BufferFree(&b); }
  TempBuffer(const TempBuffer &) = delete;
  TempBuffer &operator=(const TempBuffer &) = delete;
};

}  // namespace

extern "C" {

/* ---- Frame codec ------------------------------------------------------------------------ */

QD_STATUS GWP_FrameDetect(GWP_Handle *h, void *user, GWP_FrameInfo *info, const uint8_t *bytes,
                          uint32_t avail) {
  (void)user;
  if (!info || (avail && !bytes)) return QD_EINVAL;
  if (avail < GWP_MAGIC_LEN) {
    // A short input is compared as far as it goes, so foreign data is refused at its first wrong
    // byte instead of after the whole magic.
    if (avail && std::memcmp(bytes, GWP_FrameMagic, avail) != 0) return GWP_ENOTGWP;
    // A lower bound: the shortest frame, the magic followed by "0[]", takes 15 bytes.
    info->needed = GWP_MAGIC_LEN + 2;
    return QD_EAGAIN;
  }
  if (std::memcmp(bytes, GWP_FrameMagic, GWP_MAGIC_LEN) != 0) return GWP_ENOTGWP;
  Header hd;
  uint32_t needed = 0;
  QD_STATUS st = parse_header(bytes, avail, GWP_MAGIC_LEN, '[', ']', max_length(h),
                              GWP_MAGIC_LEN + 2, &hd, &needed);
  if (st == QD_EAGAIN) {
    info->needed = needed;
    return st;
  }
  if (st) return st;
  info->framesize = hd.total;
  info->msgoffset = hd.content_off;
  info->msgsize = hd.content_len;
  info->needed = 0;
  return 0;
}

QD_STATUS GWP_FrameWrap(GWP_Handle *h, void *user, GWP_FrameInfo *info, GWP_Buffer *out,
                        const GWP_Buffer *body) {
  (void)user;
  (void)info;
  if (!out) return QD_EINVAL;
  // A null body counts as length 0 and gives a frame that ends in "0[]".
  const uint32_t len = GWP_BufferDataLen(body);
  // Never build a frame the peer must refuse.
  if (len > max_length(h)) return QD_EINVAL;
  char hdr[16];
  const int n = std::snprintf(hdr, sizeof hdr, "%u[", (unsigned)len);
  const GWP_BufferPiece pieces[4] = {{GWP_FrameMagic, GWP_MAGIC_LEN},
                                     {hdr, (uint32_t)n},
                                     {GWP_BufferData(body), len},
                                     {"]", 1}};
  // The parts go in with a single append, so a failure leaves no partial frame in out.
  return GWP_BufferAppendPieces(out, pieces, 4);
}

QD_STATUS GWP_MessageBuild(GWP_Handle *h, void *user, void *reserved, GWP_Buffer *out,
                           const GWP_Buffer *msg, const GWP_Buffer *meta,
                           const GWP_Buffer *ctrl) {
  (void)h;
  (void)user;
  (void)reserved;
  if (!out) return QD_EINVAL;
  uint64_t total = 0;
  uint64_t usz = 0, msz = 0;
  // A null meta or msg leaves its item out, while an empty one is still written, as "4[1(m)]" for
  // a message. This lets GWP_FrameExtract tell an empty message from none.
  if (meta) {
    usz = item_size_checked(1, GWP_BufferDataLen(meta));
    if (usz == 0) return QD_EINVAL;
    total += usz;
  }
  if (msg) {
    msz = item_size_checked(1, GWP_BufferDataLen(msg));
    if (msz == 0) return QD_EINVAL;
    total += msz;
  }
  const uint32_t clen = ctrl ? GWP_BufferDataLen(ctrl) : 0;
  // The control bytes are copied as they stand, so they must already be encoded items. A "u" or
  // "m" among them that repeats one written here makes GWP_FrameExtract fail with QD_EEXIST.
  total += clen;
  if (total > 0x7FFFFFFFu) return QD_EINVAL;
  // One reservation for the whole body satisfies the room assertion in put_item and means that a
  // failure leaves out without a partial body.
  QD_STATUS st = GWP_BufferEnsure(out, 0, (uint32_t)total);
  if (st) return st;
  if (meta) put_item(out, "u", 1, GWP_BufferData(meta), GWP_BufferDataLen(meta));
  if (msg) put_item(out, "m", 1, GWP_BufferData(msg), GWP_BufferDataLen(msg));
  if (clen) {
    std::memcpy(GWP_BufferTail(out), GWP_BufferData(ctrl), clen);
    GWP_BufferCommit(out, clen);
  }
  return 0;
}

// Expects info as GWP_FrameDetect filled it and rewrites msgoffset and msgsize to describe the
// message value instead of the body, so a second call on the same frame needs a fresh detection.
QD_STATUS GWP_FrameExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                           GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data) {
  if (!info || (info->msgsize && !data)) return QD_EINVAL;
  // Just meta is emptied at the start. ctrl keeps what it holds, and an incoming item with a tag
  // already in it ends the call with QD_EEXIST.
  if (meta) GWP_MetaClear(meta);
  const uint8_t *body = data ? data + info->msgoffset : nullptr;
  const uint32_t blen = info->msgsize;
  const uint8_t *m = nullptr;
  uint32_t mlen = 0;
  bool have_m = false, have_u = false;
  uint32_t pos = 0;
  GWP_ItemSpans sp;
  QD_STATUS st = 0;
  for (;;) {
    st = GWP_ItemParse(&pos, body, blen, &sp);
    if (st == QD_FINISHED) {
      st = 0;
      break;
    }
    if (st) break;
    if (same(sp.tag, sp.taglen, "m", 1)) {
      if (have_m) {
        st = QD_EEXIST;
        break;
      }
      have_m = true;
      // The message is noted here and copied after the loop, so an error in a later item leaves
      // dst untouched.
      m = sp.value;
      mlen = sp.valuelen;
    } else if (same(sp.tag, sp.taglen, "u", 1)) {
      // A second "u" is refused even when the caller passes no meta block.
      if (have_u) {
        st = QD_EEXIST;
        break;
      }
      have_u = true;
      if (meta) {
        st = GWP_MetaLoad(meta, sp.value, sp.valuelen);
        if (st) break;
      }
    } else if (ctrl) {
      // Without a control block, items with other tags are passed over.
      st = GWP_MetaAdd(ctrl, sp.tag, sp.taglen, sp.value, sp.valuelen);
      if (st) break;
    }
  }
  if (st) {
    // A body that breaks the format delivers nothing.
    if (meta) GWP_MetaClear(meta);
    if (ctrl) GWP_MetaClear(ctrl);
    info->nomsg = 1;
    info->msgsize = 0;
    return st;
  }
  if (!have_m) {
    info->nomsg = 1;
    info->msgsize = 0;
    return 0;
  }
  info->nomsg = 0;
  // The offset now counts from data to the message itself: with the body at 15 and the item
  // "9[1(m)HELLO]", it becomes 15 + 6 = 21 and msgsize becomes 5.
  info->msgoffset = (uint32_t)(m - data);
  info->msgsize = mlen;
  return GWP_DefaultFrameExtract(h, user, dst, nullptr, nullptr, info, data);
}

QD_STATUS GWP_DefaultFrameExtract(GWP_Handle *h, void *user, GWP_Buffer *dst, GWP_Buffer *meta,
                                  GWP_Buffer *ctrl, GWP_FrameInfo *info, const uint8_t *data) {
  (void)h;
  (void)user;
  (void)meta;
  (void)ctrl;
  if (!dst || !info || (info->msgsize && !data)) return QD_EINVAL;
  const uint32_t n = info->msgsize;
  if (n == 0) return 0;
  const uint8_t *src = data + info->msgoffset;
  // A failed append leaves the data and the tail room as they were, so the code below can fill
  // that room with the head of the message. With 4 bytes of room and a message of 10, 4 bytes
  // arrive and the result is GWP_ETRUNCATED.
  if (GWP_BufferAppend(dst, src, n) == 0) return 0;
  const uint32_t room = GWP_BufferTailRoom(dst);
  const uint32_t k = room < n ? room : n;
  if (k) {
    std::memcpy(GWP_BufferTail(dst), src, k);
    GWP_BufferCommit(dst, k);
  }
  return GWP_ETRUNCATED;
}

/* ---- Items ------------------------------------------------------------------------------ */

uint32_t GWP_ItemSize(uint32_t taglen, uint32_t valuelen) {
  // The result is narrowed to 32 bits without a limit test, so lengths have to pass
  // item_size_checked before this value is relied on.
  const uint64_t t = taglen, v = valuelen;
  const uint64_t n = t + GWP_i_Digits(t) + 2 + v;
  return (uint32_t)(n + GWP_i_Digits(n) + 2);
}

// Reads the item at *pos and moves *pos past it, which lets callers walk a block by repeating the
// call until QD_FINISHED. On an error both *pos and *out stay unchanged.
QD_STATUS GWP_ItemParse(uint32_t *pos, const uint8_t *buf, uint32_t end, GWP_ItemSpans *out) {
  if (!pos || !out || (end && !buf)) return QD_EINVAL;
  if (*pos >= end) return QD_FINISHED;
  const uint8_t *p = buf + *pos;
  const uint32_t avail = end - *pos;
  Header outer, tag;
  uint32_t needed = 0;
  // Inside a complete block a missing byte means the item lies about its length.
  QD_STATUS st = parse_header(p, avail, 0, '[', ']', GWP_ITEM_MAX, 2, &outer, &needed);
  if (st) return QD_EBADMSG;
  const uint8_t *content = p + outer.content_off;
  // The tag header is parsed within outer.content_len, so a tag cannot reach beyond its item. For
  // "9[1(m)HELLO]" the content starts at 2 and has 9 bytes, the tag part ends at 4 within it, and
  // the remaining 9 - 4 = 5 bytes are the value.
  st = parse_header(content, outer.content_len, 0, '(', ')', GWP_ITEM_MAX, 2, &tag, &needed);
  if (st) return QD_EBADMSG;
  out->item = p;
  out->itemlen = outer.total;
  out->tag = content + tag.content_off;
  out->taglen = tag.content_len;
  out->value = content + tag.total;
  out->valuelen = outer.content_len - tag.total;
  *pos += outer.total;
  return 0;
}

/* ---- Meta blocks ------------------------------------------------------------------------ */

QD_STATUS GWP_MetaInit(GWP_Buffer *meta) { return GWP_BufferInit(meta); }
QD_STATUS GWP_MetaClear(GWP_Buffer *meta) { return GWP_BufferClear(meta); }
QD_STATUS GWP_MetaFree(GWP_Buffer *meta) { return GWP_BufferFree(meta); }

QD_STATUS GWP_MetaGetData(const GWP_Buffer *meta, const uint8_t **data, uint32_t *len) {
  if (!meta) return QD_EINVAL;
  if (data) *data = GWP_BufferData(meta);
  if (len) *len = GWP_BufferDataLen(meta);
  return 0;
}

QD_STATUS GWP_MetaGet(const GWP_Buffer *meta, const void *tag, uint32_t taglen,
                      const uint8_t **value, uint32_t *valuelen) {
  // A null tag with length 0 is accepted and matches an item with an empty tag; a null tag with
  // GWP_LEN_NUL is refused.
  if (!meta || !resolve_len(tag, &taglen) || (taglen && !tag)) return QD_EINVAL;
  GWP_ItemSpans sp;
  QD_STATUS st =
      find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &sp, nullptr);
  if (st) return st;
  if (value) *value = sp.value;
  if (valuelen) *valuelen = sp.valuelen;
  return 0;
}

// The subtag comes before the tag here, the reverse of GWP_MetaAddNested and GWP_MetaRemoveNested.
QD_STATUS GWP_MetaGetNested(const GWP_Buffer *meta, const void *subtag, uint32_t subtaglen,
                            const void *tag, uint32_t taglen, const uint8_t **value,
                            uint32_t *valuelen) {
  if (!meta || !resolve_len(tag, &taglen) || !resolve_len(subtag, &subtaglen)) return QD_EINVAL;
  if ((taglen && !tag) || (subtaglen && !subtag)) return QD_EINVAL;
  GWP_ItemSpans outer, inner;
  QD_STATUS st =
      find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &outer, nullptr);
  if (st) return st;
  // The outer value is itself a block of items, so the same search runs on it. QD_ENOENT does not
  // tell which of the two levels was missing.
  st = find_item(outer.value, outer.valuelen, subtag, subtaglen, &inner, nullptr);
  if (st) return st;
  if (value) *value = inner.value;
  if (valuelen) *valuelen = inner.valuelen;
  return 0;
}

QD_STATUS GWP_MetaGetMany(const uint8_t **values, uint32_t *valuelens, const void *const *tags,
                          const uint32_t *taglens, uint32_t count, const void *items,
                          uint32_t itemslen) {
  if (count && (!values || !valuelens || !tags || !taglens)) return QD_EINVAL;
  if (itemslen && !items) return QD_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    // A null entry means not found yet, and it remains as the sign of an absent tag, since the
    // call then still returns 0. An item found with an empty value has a non-null pointer and
    // length 0.
    values[i] = nullptr;
    valuelens[i] = 0;
  }
  const uint8_t *data = static_cast<const uint8_t *>(items);
  uint32_t pos = 0;
  GWP_ItemSpans sp;
  for (;;) {
    QD_STATUS st = GWP_ItemParse(&pos, data, itemslen, &sp);
    if (st == QD_FINISHED) return 0;
    if (st) return st;
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i]) continue;  // the first item of a tag counts
      uint32_t tl = taglens[i];
      if (!resolve_len(tags[i], &tl)) return QD_EINVAL;
      // The inner loop goes on after a match, so a tag asked for twice fills both entries.
      if (same(sp.tag, sp.taglen, tags[i], tl)) {
        values[i] = sp.value;
        valuelens[i] = sp.valuelen;
      }
    }
  }
}

QD_STATUS GWP_MetaAdd(GWP_Buffer *meta, const void *tag, uint32_t taglen, const void *value,
                      uint32_t valuelen) {
  if (!meta || !resolve_len(tag, &taglen) || (taglen && !tag)) return QD_EINVAL;
  if (valuelen == GWP_LEN_NUL && !resolve_len(value, &valuelen)) return QD_EINVAL;
  if (taglen > GWP_ITEM_MAX || valuelen > GWP_ITEM_MAX) return QD_EINVAL;
  GWP_ItemSpans sp;
  // A new tag is accepted after a walk over the whole block, so malformed content is reported
  // instead of being added to.
  QD_STATUS st =
      find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &sp, nullptr);
  if (st == 0) return QD_EEXIST;
  if (st != QD_ENOENT) return st;
  // A null value with an explicit length gets this far and is stored as that many zero bytes.
  return append_item(meta, tag, taglen, value, valuelen);
}

// Works in two passes: the first resolves and checks each length and sums the sizes, the second
// writes. A bad entry or a lack of memory therefore leaves the block without any of the new items.
// Tags already present are not looked up.
QD_STATUS GWP_MetaAddMany(GWP_Buffer *meta, const void *const *values, const uint32_t *valuelens,
                          const void *const *tags, const uint32_t *taglens, uint32_t count) {
  if (!meta || (count && (!values || !valuelens || !tags || !taglens))) return QD_EINVAL;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tl = taglens[i], vl = valuelens[i];
    if (!resolve_len(tags[i], &tl) || (tl && !tags[i])) return QD_EINVAL;
    if (vl == GWP_LEN_NUL && !resolve_len(values[i], &vl)) return QD_EINVAL;
    const uint64_t sz = item_size_checked(tl, vl);
    if (sz == 0) return QD_EINVAL;
    total += sz;
  }
  if (total > 0x7FFFFFFFu) return QD_EINVAL;
  QD_STATUS st = GWP_BufferEnsure(meta, 0, (uint32_t)total);
  if (st) return st;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tl = taglens[i], vl = valuelens[i];
    // Lengths are resolved again because the first pass keeps just their sum. The texts must not
    // change in between, or the reserved room no longer fits what is written.
    resolve_len(tags[i], &tl);
    if (vl == GWP_LEN_NUL) resolve_len(values[i], &vl);
    put_item(meta, tags[i], tl, values[i], vl);
  }
  return 0;
}

QD_STATUS GWP_MetaAddNested(GWP_Buffer *meta, const void *tag, uint32_t taglen,
                            const void *subtag, uint32_t subtaglen, const void *value,
                            uint32_t valuelen) {
  if (!meta || !resolve_len(tag, &taglen) || !resolve_len(subtag, &subtaglen)) return QD_EINVAL;
  if ((taglen && !tag) || (subtaglen && !subtag)) return QD_EINVAL;
  if (valuelen == GWP_LEN_NUL && !resolve_len(value, &valuelen)) return QD_EINVAL;
  GWP_ItemSpans outer, inner;
  uint32_t offset = 0;
  QD_STATUS st = find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &outer,
                           &offset);
  if (st && st != QD_ENOENT) return st;
  const bool present = st == 0;
  // The new outer value is built apart from meta, because outer points into meta and has to stay
  // valid until replace_item runs.
  TempBuffer nv(meta);
  if (present) {
    st = find_item(outer.value, outer.valuelen, subtag, subtaglen, &inner, nullptr);
    if (st == 0) return QD_EEXIST;
    if (st != QD_ENOENT) return st;
    st = GWP_BufferAppend(&nv.b, outer.value, outer.valuelen);
    if (st) return st;
  }
  // If tag "a" holds "4[1(x)]" and subtag "y" is added with value "1", the 7 old bytes are
  // followed by the 8 of "5[1(y)1]", and the outer item becomes "19[1(a)4[1(x)]5[1(y)1]]".
  st = append_item(&nv.b, subtag, subtaglen, value, valuelen);
  if (st) return st;
  if (present) return replace_item(meta, offset, outer.itemlen, tag, taglen, &nv.b);
  return append_item(meta, tag, taglen, GWP_BufferData(&nv.b), GWP_BufferDataLen(&nv.b));
}

QD_STATUS GWP_MetaRemove(GWP_Buffer *meta, const void *tag, uint32_t taglen) {
  if (!meta || !resolve_len(tag, &taglen) || (taglen && !tag)) return QD_EINVAL;
  GWP_ItemSpans sp;
  uint32_t offset = 0;
  QD_STATUS st =
      find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &sp, &offset);
  if (st) return st;
  // Removes the first item with the tag, header and brackets included; the offset found is already
  // relative to the data, as the erase expects.
  return GWP_BufferErase(meta, offset, sp.itemlen);
}

QD_STATUS GWP_MetaRemoveNested(GWP_Buffer *meta, const void *tag, uint32_t taglen,
                               const void *subtag, uint32_t subtaglen) {
  if (!meta || !resolve_len(tag, &taglen) || !resolve_len(subtag, &subtaglen)) return QD_EINVAL;
  if ((taglen && !tag) || (subtaglen && !subtag)) return QD_EINVAL;
  GWP_ItemSpans outer, inner;
  uint32_t offset = 0, suboffset = 0;
  QD_STATUS st = find_item(GWP_BufferData(meta), GWP_BufferDataLen(meta), tag, taglen, &outer,
                           &offset);
  if (st) return st;
  st = find_item(outer.value, outer.valuelen, subtag, subtaglen, &inner, &suboffset);
  if (st) return st;
  TempBuffer nv(meta);
  // Joins what stands before and after the inner item: for an outer value of 20 bytes with an
  // 8-byte item at offset 6, that is 6 and 20 - 6 - 8 = 6 bytes. If nothing remains, the outer
  // item stays with an empty value.
  st = GWP_BufferAppend2(&nv.b, outer.value, suboffset, inner.item + inner.itemlen,
                         outer.valuelen - suboffset - inner.itemlen);
  if (st) return st;
  return replace_item(meta, offset, outer.itemlen, tag, taglen, &nv.b);
}

QD_STATUS GWP_MetaLoad(GWP_Buffer *meta, const void *items, uint32_t len) {
  if (!meta || (len && !items)) return QD_EINVAL;
  const uint8_t *data = static_cast<const uint8_t *>(items);
  // The input is checked and copied before meta is touched, so a failure keeps the old content and
  // items may even point into meta's own data.
  QD_STATUS st = check_items(data, len);
  if (st) return st;
  TempBuffer nb(meta);
  st = GWP_BufferAppend(&nb.b, data, len);
  if (st) return st;
  // The new content replaces the old; the old block is released (wiped) with the temporary.
  const uint32_t keep = meta->flags & GWP_BUF_NOWIPE;
  // The temporary would not release or wipe a caller's block, so the data is cleared here and the
  // record detached from it. Afterwards meta owns its new block and has to be freed with
  // GWP_MetaFree.
  if (meta->flags & GWP_BUF_NOTOWNED) {
    GWP_BufferClear(meta);
    GWP_BufferInit(meta);
    meta->flags = keep;
  }
  GWP_BufferSwap(meta, &nb.b);
  return 0;
}

}  // extern "C"
