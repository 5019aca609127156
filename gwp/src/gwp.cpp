// The GWP engine: frames, hooks, the optional lock and the cipher handshake.
//
// Reading moves bytes from the read hook into the read buffer until a detect hook finds a whole
// frame, then hands the frame to an extract hook that copies the message into the caller's
// memory. Writing builds a body, wraps it into the write buffer and hands the pending bytes to
// the write hook; bytes the hook could not take stay pending and go out first next time.
//
// With a lock, every operation holds the handle's mutex except while a transport or framing
// hook runs (those may block); the read-busy and write-busy flags keep one reader and one
// writer at a time.

#include "gwp.h"

#include <atomic>
#include <cstring>

#include "gwp_internal.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_trace.h"

// Built by GWP_SetLocking and hung on the handle; while h->lock is null, the helpers below do
// nothing and the handle serves a single thread. The mutex guards this record's counters and is
// dropped around hooks, so the two flags are what keep a direction reserved for a whole operation.
struct GWP_Lock {
  QD_MUTEX *mutex;
  QD_COND *cond;
  uint32_t waiters; /* threads waiting for a busy flag */
  uint32_t rbusy;   /* a reader is inside */
  uint32_t wbusy;   /* a writer is inside */
};

namespace {

// One level for the whole process, shared by its handles. Relaxed access is enough because the
// number orders no other data.
std::atomic<int32_t> g_trace_level{50};

constexpr char kCategory[] = "GWP";
constexpr char kKindFrame[] = "GWP_TraceMessage_Frame";
constexpr char kKindReadCallback[] = "GWP_TraceMessage_ReadCallback";

// Control items of the handshake.
constexpr char kHandshake[] = "handshake";
constexpr char kProto[] = "proto";
constexpr char kMsgCripto[] = "msgcripto";
constexpr char kProtoGwp[] = "GWP";
constexpr char kProtoLegacy[] = "mimfalalegado";

// The gate of the calls that need a mode set: the magic is zero after GWP_Init and GWP_Cleanup, so
// they refuse the handle until GWP_SetMode has run.
inline bool valid(const GWP_Handle *h) {
  return h && h->magic == GWP_HANDLE_MAGIC && (h->state == GWP_STATE_ARMED ||
                                               h->state == GWP_STATE_OPEN);
}

// Modes in which GWP frames and foreign frames may share one stream: reading tries the built-in
// detector first and falls back to the handle's hook.
inline bool mixed(const GWP_Handle *h) {
  return h->mode == GWP_MODE_MIXED || h->mode == GWP_MODE_MIXED_LEGACY ||
         h->mode == GWP_MODE_LEGACY_PEER;
}

// ---- Lock ---------------------------------------------------------------------------------

inline void lock(GWP_Handle *h) {
  if (h->lock) QD_MutexLock(&h->lock->mutex);
}
inline void unlock(GWP_Handle *h) {
  if (h->lock) QD_MutexUnlock(&h->lock->mutex);
}

// Holds the mutex for a scope. Declare it before a Busy: destructors run in reverse, so the busy
// flag is then released while the mutex is still held, as release_busy needs.
class Guard {
 public:
  explicit Guard(GWP_Handle *h) : h_(h) { lock(h_); }
  ~Guard() { unlock(h_); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  GWP_Handle *h_;
};

// Runs f with the handle's mutex released (hooks may block).
template <class F>
QD_STATUS unlocked(GWP_Handle *h, F f) {
  // The caller must hold the mutex. Other threads can change the handle while f runs, which is why
  // callers copy the hook pointer to a local first and read the buffer state again afterwards.
  unlock(h);
  QD_STATUS st = f();
  lock(h);
  return st;
}

// Takes a direction's busy flag, waiting in rounds of 1000 ms; the caller holds the mutex.
void take_busy(GWP_Handle *h, uint32_t GWP_Lock::*flag) {
  GWP_Lock *l = h->lock;
  if (!l) return;
  // The flag is tested again after each wake-up, since another waiter may have taken it first.
  // Testing and setting happen under the mutex, so two threads cannot both win.
  while (l->*flag) {
    ++l->waiters;
    QD_CondWait(&l->cond, &l->mutex, 1000);  // a time-out just starts another round
    --l->waiters;
  }
  l->*flag = 1;
}

void release_busy(GWP_Handle *h, uint32_t GWP_Lock::*flag) {
  GWP_Lock *l = h->lock;
  if (!l) return;
  l->*flag = 0;
  // Readers and writers wait on the same condition, so waking a single thread could pick one that
  // waits for the other flag; all are woken and test again.
  if (l->waiters) QD_CondBroadcast(&l->cond);
}

// Reserves one direction for a scope. A reader that answers a handshake holds rbusy and then takes
// wbusy through send; the writing path never takes rbusy, so the two cannot wait for each other.
class Busy {
 public:
  Busy(GWP_Handle *h, uint32_t GWP_Lock::*flag) : h_(h), flag_(flag) { take_busy(h_, flag_); }
  ~Busy() { release_busy(h_, flag_); }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

 private:
  GWP_Handle *h_;
  uint32_t GWP_Lock::*flag_;
};

// ---- Trace --------------------------------------------------------------------------------

void emit(GWP_Handle *h, QD_TRACEMSG_EXT *ext, int32_t line) {
  QD_TRACEMSG rec;
  rec.hdr.kind = QD_TraceKindBase();
  rec.hdr.next = ext;
  rec.category = kCategory;
  rec.text = "";
  rec.file = __FILE__;
  rec.line = line;
  rec.level = g_trace_level.load(std::memory_order_relaxed);
  // Handlers may take their time; the bytes belong to the busy direction, so the mutex can go.
  unlocked(h, [&] { return QD_TraceDispatch(&rec); });
}

// The record points into the read or write buffer without copying, which holds because the caller
// has that direction's busy flag. Received frames are shown before deciphering and sent ones after
// encryption, both as they are on the wire.
void trace_frame(GWP_Handle *h, void *user, uint32_t direction, const uint8_t *bytes,
                 uint32_t len, int32_t line) {
  GWP_TraceMessage_Frame ext;
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  ext.hdr.kind = kKindFrame;
  ext.hdr.next = top ? &top->hdr : nullptr;
  ext.handle = h;
  ext.user = user;
  ext.direction = direction;
  ext.bytes = bytes;
  ext.len = len;
  emit(h, &ext.hdr, line);
}

// Shows what the read buffer holds beside the total that was needed, so a trace tells how far the
// frame had come when reading failed.
void trace_read_callback(GWP_Handle *h, void *user, QD_STATUS status, uint32_t needed,
                         int32_t line) {
  GWP_TraceMessage_ReadCallback ext;
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  ext.hdr.kind = kKindReadCallback;
  ext.hdr.next = top ? &top->hdr : nullptr;
  ext.handle = h;
  ext.user = user;
  ext.status = status;
  ext.bytes = GWP_BufferData(&h->rbuf);
  ext.len = GWP_BufferDataLen(&h->rbuf);
  ext.needed = needed;
  emit(h, &ext.hdr, line);
}

// ---- Default hooks ------------------------------------------------------------------------

QD_STATUS read_unset(GWP_Handle *, void *, uint32_t *count, void *, uint32_t) {
  // GWP_SetMode installs these refusals where no hook is given, so the engine can call hooks
  // without testing for null. The count is zeroed so that no bytes are taken as moved.
  if (count) *count = 0;
  return QD_EINVAL;
}

QD_STATUS write_unset(GWP_Handle *, void *, uint32_t *count, const void *, uint32_t) {
  if (count) *count = 0;
  return QD_EINVAL;
}

QD_STATUS detect_unset(GWP_Handle *, void *, GWP_FrameInfo *, const uint8_t *, uint32_t) {
  return QD_EINVAL;
}

QD_STATUS wrap_unset(GWP_Handle *, void *, GWP_FrameInfo *, GWP_Buffer *, const GWP_Buffer *) {
  return QD_EINVAL;
}

// The message itself is the body.
QD_STATUS build_message_only(GWP_Handle *, void *, void *, GWP_Buffer *out, const GWP_Buffer *msg,
                             const GWP_Buffer *, const GWP_Buffer *) {
  // Without a message the body stays empty; the meta and control items are not used by this
  // builder. send compares against this function's address to skip the copy made here.
  if (!msg) return 0;
  return GWP_BufferAppend(out, GWP_BufferData(msg), GWP_BufferDataLen(msg));
}

// ---- Reading ------------------------------------------------------------------------------

// One read-hook call: room for at least the bytes still needed, then commit what came.
QD_STATUS fill(GWP_Handle *h, void *user, uint32_t needed) {
  // needed is a total, not an increment. With needed 100, 40 bytes held and 10 bytes of tail room,
  // want is 60; with 500 bytes of room the whole 500 is offered, so one call can bring in more
  // than the current frame.
  const uint32_t have = GWP_BufferDataLen(&h->rbuf);
  uint32_t want = needed > have ? needed - have : 0;
  if (want < GWP_BufferTailRoom(&h->rbuf)) want = GWP_BufferTailRoom(&h->rbuf);
  // A detector may ask for more without naming a size; the hook must still be offered at least one
  // byte.
  if (want == 0) want = 1;
  QD_STATUS st = GWP_BufferEnsure(&h->rbuf, 0, want);
  if (st) {
    trace_read_callback(h, user, st, needed, __LINE__);
    return st;
  }
  // Pointer and room are fetched after the room is ensured, because growing the buffer can move
  // its storage.
  uint8_t *tail = GWP_BufferTail(&h->rbuf);
  const uint32_t room = GWP_BufferTailRoom(&h->rbuf);
  uint32_t count = 0;
  GWP_ReadHook hook = h->read;
  st = unlocked(h, [&] { return hook(h, user, &count, tail, room); });
  if (count > room) count = room;  // a hook never reports more than it was offered
  // Committed before the status is looked at, so bytes that arrived together with an error are
  // kept for the next attempt.
  GWP_BufferCommit(&h->rbuf, count);
  // Turning an empty success into QD_EAGAIN makes the loops in read_one_frame return to the caller
  // instead of spinning.
  if (st == 0 && count == 0) return QD_EAGAIN;  // nothing arrived
  if (st && st != QD_EAGAIN) trace_read_callback(h, user, st, needed, __LINE__);
  return st;
}

struct FrameResult {
  // May exceed the caller's buffer size; that is how the caller learns how much memory the message
  // needs.
  uint32_t outlen = 0;   // the message's full length
  bool carried = false;  // the frame carried a message or a user meta block
};

// True once a plug-in has been chosen and carries its encrypt flag; choosing it in
// process_handshake is not enough. send and GWP_WillEncrypt both ask here.
bool will_encrypt(const GWP_Handle *h) {
  return (h->mode == GWP_MODE_ITEM || h->mode == GWP_MODE_MIXED ||
          h->mode == GWP_MODE_MIXED_LEGACY) &&
         h->plugin && (h->plugin->flags & GWP_PLUGIN_ENCRYPT);
}

// Reads one frame into buf (steps: detect, fill, trace, decipher, extract, consume).
QD_STATUS read_one_frame(GWP_Handle *h, void *user, void *buf, uint32_t size, GWP_Buffer *meta,
                         uint32_t flags, FrameResult *fr) {
  // Until step 8 nothing leaves the read buffer, so a call that ends with QD_EAGAIN can simply be
  // repeated: detection starts again over the same bytes plus whatever has arrived since.
  GWP_FrameInfo fi;
  std::memset(&fi, 0, sizeof fi);
  bool isgwp = false;
  QD_STATUS st;
  // 1. Detect; while more bytes are needed, fill and detect again.
  for (;;) {
    // Fetched in every round, since fill can move the buffer.
    const uint8_t *data = GWP_BufferData(&h->rbuf);
    const uint32_t len = GWP_BufferDataLen(&h->rbuf);
    GWP_FrameDetectHook hook = h->detect;
    if (mixed(h)) {
      st = GWP_FrameDetect(h, user, &fi, data, len);
      // Any answer but GWP_ENOTGWP counts as GWP, including QD_EAGAIN when the bytes are too few
      // to tell; the next round decides again with more of them.
      isgwp = st != GWP_ENOTGWP;
      if (!isgwp) st = unlocked(h, [&] { return hook(h, user, &fi, data, len); });
    } else {
      st = unlocked(h, [&] { return hook(h, user, &fi, data, len); });
    }
    if (st != QD_EAGAIN) break;
    st = fill(h, user, fi.needed);
    if (st) return st;
  }
  if (st) return st;
  // A frame must consume bytes, and its message must lie inside it.
  if (fi.framesize == 0 || (uint64_t)fi.msgoffset + fi.msgsize > fi.framesize) return QD_EBADMSG;
  // 2. The whole frame.
  while (GWP_BufferDataLen(&h->rbuf) < fi.framesize) {
    st = fill(h, user, fi.framesize);
    if (st) return st;
  }
  // Taken after the last fill, when the buffer no longer has to grow for this frame.
  const uint8_t *base = GWP_BufferData(&h->rbuf);
  // 3. Trace.
  trace_frame(h, user, GWP_TRACE_RECEIVED, base, fi.framesize, __LINE__);
  // 4. The caller's memory as a fixed-size destination.
  GWP_Buffer dst;
  // A size of 0 is a valid way to ask for the length. With GWP_READ_KEEP and a 300-byte message,
  // outlen becomes 300 and the status GWP_EKEPT; the frame stays for a second call with 300 bytes.
  GWP_BufferAttach(&dst, size ? buf : nullptr, size, 0, GWP_ATTACH_FIXED);
  // 5. Decipher.
  GWP_FrameInfo xi = fi;
  // xdata and xi describe what will be extracted and may switch to the plaintext; base and fi keep
  // describing the wire frame, whose size is what step 8 must erase.
  const uint8_t *xdata = base;
  GWP_CipherPlugin *p = h->plugin;
  // In the mixed modes only frames recognised as GWP are deciphered; foreign frames on the same
  // stream pass as they came.
  const bool decipher =
      p && (p->flags & GWP_PLUGIN_DECRYPT) && p->decrypt &&
      (h->mode == GWP_MODE_FRAMED || h->mode == GWP_MODE_ITEM ||
       ((h->mode == GWP_MODE_MIXED || h->mode == GWP_MODE_MIXED_LEGACY) && isgwp));
  st = 0;
  if (decipher) {
    GWP_BufferClear(&h->dbuf);
    // The plug-in gets the 64-bit frame number as low and high halves: 0x100000002 is passed as 2
    // and 1. send passes wcount the same way, so both ends must count the same frames.
    st = p->decrypt(p, &h->dbuf, base + fi.msgoffset, fi.msgsize, (uint32_t)h->rcount,
                    (uint32_t)(h->rcount >> 32));
    if (st == 0) {
      // The plaintext now plays the part of the frame: it starts at offset 0, and the message and
      // frame sizes are both its length.
      xdata = GWP_BufferData(&h->dbuf);
      xi.msgoffset = 0;
      xi.msgsize = GWP_BufferDataLen(&h->dbuf);
      xi.framesize = xi.msgsize;
    } else if (st == GWP_CIPHER_ASIS) {
      // The plug-in left the frame alone, so extraction goes on from the wire bytes with their
      // original offsets.
      st = 0;
    }
  }
  // 6. Extract.
  if (st == 0) {
    if (isgwp && mixed(h)) {
      // The built-in extractor runs under the mutex; only hooks supplied through the handle are
      // called with it released.
      st = GWP_FrameExtract(h, user, &dst, meta, &h->rctrl, &xi, xdata);
    } else {
      GWP_FrameExtractHook hook = h->extract;
      st = unlocked(h, [&] { return hook(h, user, &dst, meta, &h->rctrl, &xi, xdata); });
    }
    if (st == 0 || st == GWP_ETRUNCATED) {
      // A frame with neither a message nor user meta leaves carried false, and read_messages then
      // goes on to the next frame.
      fr->carried = !xi.nomsg || (meta && GWP_BufferDataLen(meta) > 0);
      fr->outlen = xi.nomsg ? 0 : xi.msgsize;
      // 7. A message longer than the caller's memory.
      if (fr->outlen > size || st == GWP_ETRUNCATED)
        st = (flags & GWP_READ_KEEP) ? GWP_EKEPT : GWP_ETRUNCATED;
    }
  }
  // 8. Consume the frame, unless it is peeked at or kept for a larger buffer. A frame without
  // message is consumed even by a peek: it holds nothing to look at again, and leaving it would
  // make the read meet it for ever.
  if (st != GWP_EKEPT && (!(flags & GWP_READ_PEEK) || !fr->carried)) {
    // Erasing and counting go together. A kept or peeked message leaves rcount alone, so reading
    // it again deciphers with the same number, while a frame that failed to decipher or extract is
    // dropped and counted.
    GWP_BufferErase(&h->rbuf, 0, fi.framesize);
    ++h->rcount;
  }
  // 9. No plaintext stays behind.
  if (decipher) GWP_BufferClear(&h->dbuf);
  return st;
}

QD_STATUS process_handshake(GWP_Handle *h, void *user);

// Reads frames until one carries a message. In the handshake wait (hswait) a frame with a
// message is a protocol error and the wait ends when control items came.
QD_STATUS read_messages(GWP_Handle *h, void *user, uint32_t *outlen, void *buf, uint32_t size,
                        GWP_Buffer *meta, uint32_t flags, bool hswait) {
  for (;;) {
    // Cleared for each frame, so process_handshake sees only the items of the frame just read.
    GWP_MetaClear(&h->rctrl);
    FrameResult fr;
    QD_STATUS st = read_one_frame(h, user, buf, size, meta, flags, &fr);
    if (hswait && fr.carried) return QD_EBADMSG;
    // Stored before the status is tested, so a truncated or kept message still reports its full
    // length.
    if (outlen) *outlen = fr.outlen;
    if (st) return st;
    const bool ctrl = GWP_BufferDataLen(&h->rctrl) > 0;
    if (ctrl) {
      // Control items are handled before a message from the same frame is returned. This may send
      // an answer, so a read can call the write hook.
      st = process_handshake(h, user);
      if (st) return st;
    }
    if (fr.carried) return 0;
    if (hswait && ctrl) return 0;
    // Reached after a frame without a message: the caller gets control back instead of waiting for
    // another frame.
    if (flags & GWP_READ_NOCTRL) return GWP_ENOMESSAGE;
  }
}

// Mode 90.
QD_STATUS read_raw(GWP_Handle *h, void *user, uint32_t *outlen, void *buf, uint32_t size,
                   uint32_t flags) {
  // The exact and some modes go through the read buffer; any other raw mode hands the caller's
  // memory straight to the hook.
  const uint32_t mode = h->rawmode;
  if (mode == GWP_RAWREAD_EXACT || mode == GWP_RAWREAD_SOME) {
    if (flags & ~GWP_READ_PEEK) return QD_EINVAL;
    QD_STATUS st = 0;
    // Bytes stay in the read buffer until the request can be met, so a failing hook loses
    // nothing that already arrived.
    for (;;) {
      const uint32_t have = GWP_BufferDataLen(&h->rbuf);
      // A request for 0 bytes is met at once, without calling the hook.
      if (have >= size || (mode == GWP_RAWREAD_SOME && have > 0)) break;
      const uint64_t rest = size - have;
      // Asks for half as much again plus 16, so small reads need fewer hook calls: for size 100
      // with 40 held, rest is 60 and want is 60 + 30 + 16 = 106. The sum is 64-bit so that a huge
      // size cannot wrap before the cap.
      const uint64_t want = rest + rest / 2 + 16;
      st = GWP_BufferEnsure(&h->rbuf, 0, want > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)want);
      if (st) break;
      uint8_t *tail = GWP_BufferTail(&h->rbuf);
      const uint32_t room = GWP_BufferTailRoom(&h->rbuf);
      uint32_t count = 0;
      GWP_ReadHook hook = h->read;
      st = unlocked(h, [&] { return hook(h, user, &count, tail, room); });
      if (count > room) count = room;
      GWP_BufferCommit(&h->rbuf, count);
      if (st) {
        if (st != QD_EAGAIN) trace_read_callback(h, user, st, size, __LINE__);
        return st;
      }
      // Unlike fill, an empty success ends the loop with status 0, so an exact read can return
      // short: asking for 100 with 40 held gives outlen 40.
      if (count == 0) break;
    }
    if (st) return st;
    uint32_t k = 0;
    if (flags & GWP_READ_PEEK)
      st = GWP_BufferPeek(&h->rbuf, &k, buf, size);
    else
      st = GWP_BufferTake(&h->rbuf, &k, buf, size);
    *outlen = k;
    return st;
  }
  // This mode reads directly into the caller's memory and keeps no copy, so peeking is refused.
  if (flags) return QD_EINVAL;
  // Bytes already buffered, for instance by GWP_Feed, come first. They are returned without
  // calling the hook, even when fewer than size.
  if (GWP_BufferDataLen(&h->rbuf) > 0) {
    uint32_t k = 0;
    QD_STATUS st = GWP_BufferTake(&h->rbuf, &k, buf, size);
    *outlen = k;
    return st;
  }
  uint32_t count = 0;
  GWP_ReadHook hook = h->read;
  QD_STATUS st = unlocked(h, [&] { return hook(h, user, &count, buf, size); });
  *outlen = count > size ? size : count;
  return st;
}

// ---- Writing ------------------------------------------------------------------------------

// Hands the pending bytes to the write hook until all are out. Handshake frames retry a hook
// that would block at once; otherwise any failure stops (the rest stays pending).
QD_STATUS flush(GWP_Handle *h, void *user, bool handshake) {
  while (GWP_BufferDataLen(&h->wbuf) > 0) {
    // The pointer stays good while the mutex is released because GWP_WriteRaw, too, needs the
    // write-busy flag before it may append to this buffer.
    const uint8_t *data = GWP_BufferData(&h->wbuf);
    const uint32_t len = GWP_BufferDataLen(&h->wbuf);
    uint32_t count = 0;
    GWP_WriteHook hook = h->write;
    QD_STATUS st = unlocked(h, [&] { return hook(h, user, &count, data, len); });
    if (count > len) count = len;
    // Accepted bytes are removed before the status is examined, so a partial write that ends in an
    // error is not sent twice.
    if (count) GWP_BufferErase(&h->wbuf, 0, count);
    if (st == 0 && count == 0) st = QD_EAGAIN;  // no progress: as if it would block
    if (st == QD_EAGAIN && handshake) continue;
    if (st) return st;
  }
  return 0;
}

// Builds one frame (unless there is nothing to send) and flushes.
QD_STATUS send(GWP_Handle *h, void *user, const void *msg, uint32_t len, const GWP_Buffer *meta,
               const GWP_Buffer *ctrl, bool handshake) {
  Busy busy(h, &GWP_Lock::wbusy);
  const bool has_ctrl = ctrl && GWP_BufferDataLen(ctrl) > 0;
  // A null msg with no items builds no frame and just pushes pending bytes. A non-null msg with
  // len 0 is different: it sends a frame with an empty message.
  const bool nothing = !msg && (!meta || GWP_BufferDataLen(meta) == 0) && !has_ctrl;
  if (!nothing) {
    // Handshake frames go out in plain form, since the peer may not have its keys yet.
    const bool enc = !handshake && will_encrypt(h) && h->plugin->encrypt;
    GWP_MessageBuildHook build = h->build;
    GWP_FrameWrapHook wrap = h->wrap;
    // Foreign framing is replaced here because control items and enciphered bodies need the GWP
    // format; a plain message without control items still uses the handle's own hooks.
    if (mixed(h) && (has_ctrl || enc)) {
      build = GWP_MessageBuild;
      wrap = GWP_FrameWrap;
    }
    // The caller's message, shown without copying; nothing here writes into it.
    GWP_Buffer mb;
    GWP_BufferInit(&mb);
    if (msg && len)
      GWP_BufferAttach(&mb, const_cast<void *>(msg), len, len,
                       GWP_ATTACH_FIXED | GWP_ATTACH_NOWIPE);
    const GWP_Buffer *body = &mb;
    QD_STATUS st = 0;
    GWP_Buffer ebuf;
    GWP_BufferInit(&ebuf);
    GWP_BufferClear(&h->sbuf);
    // The caller's bytes are wrapped directly only when the body is the message itself and is not
    // to be encrypted; otherwise the body is built in sbuf.
    if (build != build_message_only || enc || !msg) {
      if (build == GWP_MessageBuild)
        st = GWP_MessageBuild(h, user, nullptr, &h->sbuf, msg ? &mb : nullptr, meta, ctrl);
      else
        st = unlocked(h, [&] {
          return build(h, user, nullptr, &h->sbuf, msg ? &mb : nullptr, meta, ctrl);
        });
      body = &h->sbuf;
    }
    if (st == 0 && enc) {
      GWP_CipherPlugin *p = h->plugin;
      // Encrypts with the number this frame will have. The result goes to a separate buffer; on
      // GWP_CIPHER_ASIS body still points at the plain bytes and those are wrapped.
      st = p->encrypt(p, &ebuf, GWP_BufferData(body), GWP_BufferDataLen(body), (uint32_t)h->wcount,
                      (uint32_t)(h->wcount >> 32));
      if (st == 0)
        body = &ebuf;
      else if (st == GWP_CIPHER_ASIS)
        st = 0;
    }
    // Marks where this frame starts behind earlier pending bytes. With 30 pending and 50 added by
    // a wrap that then fails, the 50 are erased and the 30 remain; the trace below also starts
    // here.
    const uint32_t old = GWP_BufferDataLen(&h->wbuf);
    if (st == 0) {
      GWP_FrameInfo wi;
      std::memset(&wi, 0, sizeof wi);
      if (wrap == GWP_FrameWrap)
        st = GWP_FrameWrap(h, user, &wi, &h->wbuf, body);
      else
        st = unlocked(h, [&] { return wrap(h, user, &wi, &h->wbuf, body); });
      if (st) {
        // A half-built frame must never reach the wire: cut back to what was pending.
        const uint32_t now = GWP_BufferDataLen(&h->wbuf);
        if (now > old) GWP_BufferErase(&h->wbuf, old, now - old);
      }
    }
    // Both work buffers are emptied before either return path; body may point into them and must
    // not be used after this.
    GWP_BufferClear(&h->sbuf);
    GWP_BufferFree(&ebuf);
    if (st) return st;
    trace_frame(h, user, GWP_TRACE_SENT, GWP_BufferData(&h->wbuf) + old,
                GWP_BufferDataLen(&h->wbuf) - old, __LINE__);
    // Counted once the frame is queued, even if flush then stops, because the pending bytes will
    // still go out under this number. A frame that failed to build leaves the number for the next
    // one.
    ++h->wcount;
  }
  return flush(h, user, handshake);
}

// ---- Handshake ----------------------------------------------------------------------------

QD_STATUS send_ctrl(GWP_Handle *h, void *user) {
  // No message and no user meta: a control-only frame, sent with the handshake flag so that it is
  // not encrypted and a blocked hook is retried.
  return send(h, user, nullptr, 0, nullptr, &h->wctrl, true);
}

// Starts a fresh item list with the one-character value "0" that process_handshake looks for. On
// failure the list is emptied, because offer_on_request takes a non-empty list for a finished
// offer.
QD_STATUS put_base_items(GWP_Handle *h, const char *proto) {
  GWP_MetaClear(&h->wctrl);
  QD_STATUS st = GWP_MetaAdd(&h->wctrl, kHandshake, GWP_LEN_NUL, "0", 1);
  if (st == 0) st = GWP_MetaAddNested(&h->wctrl, kProto, GWP_LEN_NUL, proto, GWP_LEN_NUL, "", 0);
  if (st) GWP_MetaClear(&h->wctrl);
  return st;
}

QD_STATUS send_legacy_answer(GWP_Handle *h, void *user) {
  QD_STATUS st = put_base_items(h, kProtoLegacy);
  if (st) return st;
  return send_ctrl(h, user);
}

QD_STATUS build_offer(GWP_Handle *h) {
  QD_STATUS st = put_base_items(h, kProtoGwp);
  if (st == 0 && h->mode == GWP_MODE_MIXED_LEGACY)
    st = GWP_MetaAddNested(&h->wctrl, kProto, GWP_LEN_NUL, kProtoLegacy, GWP_LEN_NUL, "", 0);
  // Each plug-in is initialised, adds its own items and is then named, in registration order. The
  // first failure stops the loop and the whole offer is discarded.
  for (GWP_CipherPlugin *p = h->plugins; st == 0 && p; p = p->next) {
    if (p->init) st = p->init(p, h);
    if (st == 0 && p->offer) st = p->offer(p, &h->wctrl);
    if (st == 0)
      st = GWP_MetaAddNested(&h->wctrl, kMsgCripto, GWP_LEN_NUL, p->name, GWP_LEN_NUL, "", 0);
  }
  if (st) GWP_MetaClear(&h->wctrl);
  return st;
}

QD_STATUS process_handshake(GWP_Handle *h, void *user) {
  // A legacy responder gives the same answer to any control items, without looking at them.
  if (h->mode == GWP_MODE_LEGACY_PEER && h->role == GWP_ROLE_RESPONDER)
    return send_legacy_answer(h, user);
  const uint8_t *v = nullptr;
  uint32_t vlen = 0;
  // Control items that are not this handshake are ignored without an error.
  if (GWP_MetaGet(&h->rctrl, kHandshake, GWP_LEN_NUL, &v, &vlen) != 0 || vlen != 1 || v[0] != '0')
    return 0;
  // A reply settles the outstanding offer, so a later initiator start that still has no agreement
  // sends a new one.
  h->flags &= ~GWP_HFLAG_OFFERSENT;
  // Once a plug-in is chosen, a repeated handshake changes nothing, so the session keeps its
  // cipher.
  if (h->plugin) return 0;
  if (GWP_MetaGetNested(&h->rctrl, kProtoGwp, GWP_LEN_NUL, kProto, GWP_LEN_NUL, nullptr,
                        nullptr) == 0) {
    // The local list order decides, not the offer's.
    GWP_CipherPlugin *p = h->plugins;
    for (; p; p = p->next) {
      // With A then B registered here and an offer naming B then A, A is chosen, as this loop
      // walks the local list.
      if (GWP_MetaGetNested(&h->rctrl, p->name, GWP_LEN_NUL, kMsgCripto, GWP_LEN_NUL, nullptr,
                            nullptr) == 0)
        break;
    }
    if (!p) return GWP_EREFUSED;
    QD_STATUS st = p->init ? p->init(p, h) : 0;
    if (st) return st;
    st = put_base_items(h, kProtoGwp);
    if (st) return st;
    // Being chosen does not switch the cipher on: will_encrypt and the deciphering step also look
    // at the plug-in's own flags.
    h->plugin = p;
    st = p->answer ? p->answer(p, h, &h->rctrl, &h->wctrl) : 0;
    // QD_EAGAIN from the answer hook means that there are items to send back. With 0 the exchange
    // ends here without a reply, and any other status is a failure.
    if (st != QD_EAGAIN) return st;
    st = GWP_MetaAddNested(&h->wctrl, kMsgCripto, GWP_LEN_NUL, p->name, GWP_LEN_NUL, "", 0);
    if (st) return st;
    return send_ctrl(h, user);
  }
  // Reached when the peer did not name the GWP protocol: the mixed modes go on without a cipher,
  // while the others refuse.
  if (GWP_MetaGetNested(&h->rctrl, kProtoLegacy, GWP_LEN_NUL, kProto, GWP_LEN_NUL, nullptr,
                        nullptr) == 0)
    return (h->mode == GWP_MODE_MIXED || h->mode == GWP_MODE_MIXED_LEGACY) ? 0 : GWP_EREFUSED;
  return GWP_EREFUSED;
}

QD_STATUS handshake_read(GWP_Handle *h, void *user) {
  // Takes only the read flag, since the answer to what is read goes through send, which takes the
  // write flag itself.
  Busy busy(h, &GWP_Lock::rbusy);
  uint32_t outlen = 0;
  return read_messages(h, user, &outlen, nullptr, 0, nullptr, 0, true);
}

// Both directions must be ready before a start may skip the handshake.
bool agreed(const GWP_Handle *h) {
  return h->plugin && (h->plugin->flags & (GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT)) ==
                          (GWP_PLUGIN_DECRYPT | GWP_PLUGIN_ENCRYPT);
}

QD_STATUS initiator_steps(GWP_Handle *h, void *user) {
  if (!agreed(h)) {
    // If the wait below ends with QD_EAGAIN, the caller starts again; the flag then keeps the
    // offer from being sent a second time and the call goes straight back to waiting.
    if (!(h->flags & GWP_HFLAG_OFFERSENT)) {
      QD_STATUS st = build_offer(h);
      if (st) return st;
      st = send_ctrl(h, user);
      if (st) return st;
      h->flags |= GWP_HFLAG_OFFERSENT;
    }
    QD_STATUS st = handshake_read(h, user);
    if (st) return st;
  }
  // Opening follows a successful read, not a test of agreed: a legacy reply in
  // GWP_MODE_MIXED_LEGACY opens the handle without a cipher. GWP_WillEncrypt tells the two cases
  // apart.
  h->state = GWP_STATE_OPEN;
  return 0;
}

QD_STATUS responder_steps(GWP_Handle *h, void *user) {
  if (!agreed(h)) {
    // The answer is sent from inside this read, by process_handshake, so no separate sending step
    // follows.
    QD_STATUS st = handshake_read(h, user);
    if (st) return st;
  }
  h->state = GWP_STATE_OPEN;
  return 0;
}

// Mode 96: an offer on request; a repeated request sends the items built the first time.
QD_STATUS offer_on_request(GWP_Handle *h, void *user) {
  if (GWP_BufferDataLen(&h->wctrl) == 0) {
    QD_STATUS st = build_offer(h);
    if (st) return st;
  }
  QD_STATUS st = send_ctrl(h, user);
  if (st) return st;
  h->flags |= GWP_HFLAG_OFFERSENT;
  return 0;
}

void release_plugins(GWP_Handle *h) {
  GWP_CipherPlugin *p = h->plugins;
  // The list is detached from the handle before any release hook runs, and next is read first
  // because a hook may free its record.
  h->plugins = nullptr;
  h->plugin = nullptr;
  while (p) {
    GWP_CipherPlugin *next = p->next;
    p->next = nullptr;
    if (p->release) p->release(p);
    p = next;
  }
}

bool name_equal(const char *a, const char *b) {
  return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" {

// Clears without freeing, so it is for a new handle; one that has been in use goes through
// GWP_Cleanup, or its buffers and plug-ins are lost.
QD_STATUS GWP_Init(GWP_Handle *h) {
  if (!h) return QD_EINVAL;
  std::memset(h, 0, sizeof *h);
  return 0;
}

int32_t GWP_GetState(const GWP_Handle *h) {
  if (!h) return GWP_STATE_INVALID;
  // A fully zeroed handle is legitimate: GWP_SetMode and GWP_PluginAdd accept it. A zero magic
  // with some other state is taken as uninitialised memory.
  if (h->magic == 0) return h->state == 0 ? GWP_STATE_CLEARED : GWP_STATE_INVALID;
  if (h->magic != GWP_HANDLE_MAGIC) return GWP_STATE_INVALID;
  if (h->state != GWP_STATE_ARMED && h->state != GWP_STATE_OPEN) return GWP_STATE_INVALID;
  return (int32_t)h->state;
}

// Puts the handle back to armed and splits options into role, raw-read mode and reserved bits. The
// mode is not checked here; GWP_Start refuses an unknown one.
QD_STATUS GWP_SetMode(GWP_Handle *h, uint32_t mode, uint32_t options) {
  if (GWP_GetState(h) == GWP_STATE_INVALID) return QD_EINVAL;
  Guard g(h);
  h->magic = GWP_HANDLE_MAGIC;
  h->state = GWP_STATE_ARMED;
  h->mode = mode;
  h->role = options & GWP_OPT_ROLE_MASK;
  h->rawmode = options & GWP_OPT_RAWREAD_MASK;
  h->optreserved = options & GWP_OPT_RESERVED_MASK;
  const bool gwpframes = mode == GWP_MODE_FRAMED || mode == GWP_MODE_ITEM;
  // Only empty slots are filled, so hooks already installed survive a second call, including
  // defaults chosen for an earlier mode.
  if (!h->read) h->read = read_unset;
  if (!h->write) h->write = write_unset;
  // The framed and item modes get built-in GWP framing. The others get a refusal until the program
  // installs its own hook.
  if (!h->detect) h->detect = gwpframes ? GWP_FrameDetect : detect_unset;
  if (!h->extract) h->extract = mode == GWP_MODE_ITEM ? GWP_FrameExtract : GWP_DefaultFrameExtract;
  if (!h->wrap) h->wrap = gwpframes ? GWP_FrameWrap : wrap_unset;
  if (!h->build) h->build = mode == GWP_MODE_ITEM ? GWP_MessageBuild : build_message_only;
  // Set back on each call, so GWP_SetMaxLength has to come after GWP_SetMode.
  h->maxlen = GWP_DEFAULT_MAXLEN;
  return 0;
}

// Null is refused to keep the rule that a hook slot is callable. A call already running goes on
// with the pointer it copied; the next one sees the new hook.
#define GWP_SETTER(name, field, type)              \
  QD_STATUS name(GWP_Handle *h, type hook) {       \
    if (!valid(h) || !hook) return QD_EINVAL;      \
    Guard g(h);                                    \
    h->field = hook;                               \
    return 0;                                      \
  }

GWP_SETTER(GWP_SetReadHook, read, GWP_ReadHook)
GWP_SETTER(GWP_SetWriteHook, write, GWP_WriteHook)
GWP_SETTER(GWP_SetFrameDetectHook, detect, GWP_FrameDetectHook)
GWP_SETTER(GWP_SetFrameWrapHook, wrap, GWP_FrameWrapHook)
GWP_SETTER(GWP_SetFrameExtractHook, extract, GWP_FrameExtractHook)
GWP_SETTER(GWP_SetMessageBuildHook, build, GWP_MessageBuildHook)

#undef GWP_SETTER

QD_STATUS GWP_SetMaxLength(GWP_Handle *h, uint32_t maxlen) {
  if (!valid(h)) return QD_EINVAL;
  Guard g(h);
  h->maxlen = maxlen;
  return 0;
}

QD_STATUS GWP_SetUserData(GWP_Handle *h, void *userdata) {
  if (!valid(h)) return QD_EINVAL;
  Guard g(h);
  h->userdata = userdata;
  return 0;
}

void *GWP_GetUserData(const GWP_Handle *h) { return valid(h) ? h->userdata : nullptr; }

QD_STATUS GWP_SetWipe(GWP_Handle *h, int32_t wipe) {
  if (!valid(h)) return QD_EINVAL;
  Guard g(h);
  // All three buffers are tried before any status is examined, so one failure does not keep the
  // others from being set; the first failure is returned.
  QD_STATUS st = GWP_BufferSetWipe(&h->rbuf, wipe);
  QD_STATUS st2 = GWP_BufferSetWipe(&h->wbuf, wipe);
  QD_STATUS st3 = GWP_BufferSetWipe(&h->sbuf, wipe);
  return st ? st : (st2 ? st2 : st3);
}

// Switching takes no lock itself, so no other thread may be using the handle meanwhile: turning
// locking off destroys the mutex they would hold or wait on.
QD_STATUS GWP_SetLocking(GWP_Handle *h, int32_t on) {
  if (!valid(h)) return QD_EINVAL;
  if (on) {
    if (h->lock) return 0;
    GWP_Lock *l = static_cast<GWP_Lock *>(
        QD_MemMallocEx(sizeof(GWP_Lock), QD_MEM_ZERO | QD_MEM_NOWIPE, 0));
    if (!l) return QD_ENOMEM;
    std::memset(l, 0, sizeof *l);
    QD_STATUS st = QD_MutexCreate(&l->mutex, 0);
    if (st == 0) {
      st = QD_CondCreate(&l->cond, 0);
      if (st) QD_MutexDestroy(&l->mutex);
    }
    if (st) {
      QD_MemFreeEx(l, QD_MEM_NOWIPE, 0);
      return st;
    }
    // Attached only when both the mutex and the condition exist, so the helpers never meet a
    // half-built lock.
    h->lock = l;
    return 0;
  }
  GWP_Lock *l = h->lock;
  if (!l) return 0;
  h->lock = nullptr;
  QD_STATUS st = QD_CondDestroy(&l->cond);
  QD_STATUS st2 = QD_MutexDestroy(&l->mutex);
  QD_MemFreeEx(l, QD_MEM_NOWIPE, 0);
  return st ? st : st2;
}

QD_STATUS GWP_PluginAdd(GWP_Handle *h, GWP_CipherPlugin *plugin) {
  // Plug-ins may be registered on a cleared handle, before its mode is set.
  if (GWP_GetState(h) == GWP_STATE_INVALID || !plugin || !plugin->name) return QD_EINVAL;
  Guard g(h);
  // pp walks the links themselves, so after the loop it is the slot where the new record is
  // appended. Appending keeps registration order, which is the order of preference in the
  // handshake.
  GWP_CipherPlugin **pp = &h->plugins;
  for (; *pp; pp = &(*pp)->next) {
    // The same record twice would make the list circular, and two equal names could not be told
    // apart in an offer.
    if (*pp == plugin || name_equal((*pp)->name, plugin->name)) return QD_EEXIST;
  }
  plugin->next = nullptr;
  *pp = plugin;
  return 0;
}

QD_STATUS GWP_PluginRemove(GWP_Handle *h, const char *name) {
  if (GWP_GetState(h) == GWP_STATE_INVALID || !name) return QD_EINVAL;
  GWP_CipherPlugin *found = nullptr;
  {
    Guard g(h);
    for (GWP_CipherPlugin **pp = &h->plugins; *pp; pp = &(*pp)->next) {
      if (name_equal((*pp)->name, name)) {
        // The chosen plug-in carries the session keys until cleanup; removing it would leave
        // the handle pointing at a released record.
        if (*pp == h->plugin) return QD_EBUSY;
        found = *pp;
        *pp = found->next;
        found->next = nullptr;
        break;
      }
    }
  }
  if (!found) return QD_ENOENT;
  // Called after the guarded block has ended, so the plug-in's release hook runs without the
  // handle's mutex.
  if (found->release) found->release(found);
  return 0;
}

GWP_CipherPlugin *GWP_PluginFind(GWP_Handle *h, const char *name) {
  if (GWP_GetState(h) == GWP_STATE_INVALID || !name) return nullptr;
  Guard g(h);
  for (GWP_CipherPlugin *p = h->plugins; p; p = p->next)
    if (name_equal(p->name, name)) return p;
  return nullptr;
}

QD_STATUS GWP_Start(GWP_Handle *h, void *user, uint32_t flags) {
  if (!valid(h)) return QD_EINVAL;
  Guard g(h);
  // The legacy answer is sent in either state and does not change it; it cannot be combined with
  // other flags.
  if (flags & GWP_START_LEGACY) {
    if (flags & ~GWP_START_LEGACY) return QD_EINVAL;
    return send_legacy_answer(h, user);
  }
  if (flags & ~GWP_START_OFFER) return QD_EINVAL;
  if (h->state == GWP_STATE_ARMED) {
    switch (h->mode) {
      case GWP_MODE_RAW:
      case GWP_MODE_FRAMED:
      case GWP_MODE_LEGACY_PEER:
        if (flags) return QD_EINVAL;
        h->state = GWP_STATE_OPEN;
        return 0;
      case GWP_MODE_ITEM:
      case GWP_MODE_MIXED_LEGACY:
        if (flags) return QD_EINVAL;
        switch (h->role) {
          case GWP_ROLE_NONE:
            h->state = GWP_STATE_OPEN;
            return 0;
          case GWP_ROLE_INITIATOR:
            // On any failure, including QD_EAGAIN, the handle stays armed, so the start can be
            // repeated.
            return initiator_steps(h, user);
          case GWP_ROLE_RESPONDER:
            return responder_steps(h, user);
          default:
            return QD_EINVAL;
        }
      case GWP_MODE_MIXED:
        // Offering does not open the handle: a further start without flags does. The peer's reply
        // is then handled in the course of ordinary reads.
        if (flags & GWP_START_OFFER) return offer_on_request(h, user);
        h->state = GWP_STATE_OPEN;
        return 0;
      default:
        return QD_EINVAL;
    }
  }
  if (h->state == GWP_STATE_OPEN && h->mode == GWP_MODE_MIXED && flags == GWP_START_OFFER)
    return offer_on_request(h, user);
  return QD_EINVAL;
}

QD_STATUS GWP_Read(GWP_Handle *h, void *user, uint32_t *outlen, void *buf, uint32_t size,
                   GWP_Buffer *meta, uint32_t flags) {
  uint32_t dummy = 0;
  // From here on, the readers can store a length without testing for null.
  if (!outlen) outlen = &dummy;
  *outlen = 0;
  if (!valid(h) || (size && !buf)) return QD_EINVAL;
  if (flags & ~(GWP_READ_PEEK | GWP_READ_KEEP | GWP_READ_NOCTRL)) return QD_EINVAL;
  Guard g(h);
  // valid also accepts an armed handle, so the open state is checked separately, under the mutex.
  if (h->state != GWP_STATE_OPEN) return QD_EINVAL;
  Busy busy(h, &GWP_Lock::rbusy);
  if (h->mode == GWP_MODE_RAW) return read_raw(h, user, outlen, buf, size, flags);
  return read_messages(h, user, outlen, buf, size, meta, flags, false);
}

QD_STATUS GWP_Write(GWP_Handle *h, void *user, uint32_t *count, const void *msg, uint32_t len,
                    const GWP_Buffer *meta, uint32_t reserved) {
  if (count) *count = 0;
  if (!valid(h) || reserved || (len && !msg)) return QD_EINVAL;
  Guard g(h);
  if (h->state != GWP_STATE_OPEN) return QD_EINVAL;
  if (h->mode == GWP_MODE_RAW) {
    Busy busy(h, &GWP_Lock::wbusy);
    // Bytes queued with GWP_WriteRaw go out first.
    QD_STATUS st = flush(h, user, false);
    if (st || !msg) return st;
    uint32_t n = 0;
    GWP_WriteHook hook = h->write;
    st = unlocked(h, [&] { return hook(h, user, &n, msg, len); });
    // In raw mode the part the hook did not take is not queued: count tells the caller where to
    // resume.
    if (count) *count = n > len ? len : n;
    return st;
  }
  QD_STATUS st =
      send(h, user, msg, len, h->mode == GWP_MODE_FRAMED ? nullptr : meta, nullptr, false);
  // QD_EAGAIN from the flush still reports the full length, because the frame is queued in the
  // write buffer. Writing the message again would send it twice; a call with a null msg and no
  // meta pushes out the rest.
  if ((st == 0 || st == QD_EAGAIN) && count) *count = len;
  return st;
}

QD_STATUS GWP_WillEncrypt(GWP_Handle *h, int32_t *flag) {
  if (!valid(h) || !flag) return QD_EINVAL;
  Guard g(h);
  if (h->state != GWP_STATE_OPEN) return GWP_ENOTOPEN;
  *flag = will_encrypt(h) ? 1 : 0;
  return 0;
}

// For bytes taken from the transport before the handle was started; they are put in the read
// buffer and later reads find them first.
QD_STATUS GWP_Feed(GWP_Handle *h, const void *bytes, uint32_t len) {
  if (!valid(h) || (len && !bytes)) return QD_EINVAL;
  Guard g(h);
  if (h->state != GWP_STATE_ARMED) return QD_EINVAL;
  QD_STATUS st = GWP_BufferAppend(&h->rbuf, bytes, len);
  if (st) return st;
  if (h->mode != GWP_MODE_FRAMED) return 0;
  const uint32_t have = GWP_BufferDataLen(&h->rbuf);
  // Compares as much of the magic as has arrived: a short but matching start gives QD_EAGAIN, a
  // mismatch gives QD_EBADMSG at the first differing byte. The bytes stay buffered in each case.
  const uint32_t k = have < GWP_MAGIC_LEN ? have : GWP_MAGIC_LEN;
  if (k && std::memcmp(GWP_BufferData(&h->rbuf), GWP_FrameMagic, k) != 0) return QD_EBADMSG;
  return have < GWP_MAGIC_LEN ? QD_EAGAIN : 0;
}

QD_STATUS GWP_WriteRaw(GWP_Handle *h, uint32_t *count, const GWP_BufferPiece *pieces,
                       uint32_t npieces) {
  if (count) *count = 0;
  if (!valid(h) || (npieces && !pieces)) return QD_EINVAL;
  Guard g(h);
  // Only queues, without calling the write hook; the bytes leave with the next write or handshake
  // frame. Waiting for the write flag keeps them from landing in the middle of another thread's
  // frame.
  Busy busy(h, &GWP_Lock::wbusy);
  const uint32_t before = GWP_BufferDataLen(&h->wbuf);
  QD_STATUS st = GWP_BufferAppendPieces(&h->wbuf, pieces, npieces);
  if (st == 0 && count) *count = GWP_BufferDataLen(&h->wbuf) - before;
  return st;
}

QD_STATUS GWP_Cleanup(GWP_Handle *h) {
  if (GWP_GetState(h) == GWP_STATE_INVALID) return QD_EINVAL;
  // The lock goes first, so the rest runs unguarded and no other thread may still be using the
  // handle. GWP_SetLocking would refuse a cleared handle, hence the test.
  if (h->magic == GWP_HANDLE_MAGIC) GWP_SetLocking(h, 0);
  GWP_BufferFree(&h->rbuf);
  GWP_BufferFree(&h->dbuf);
  GWP_BufferFree(&h->wbuf);
  GWP_BufferFree(&h->sbuf);
  GWP_MetaFree(&h->rctrl);
  GWP_MetaFree(&h->wctrl);
  // Must come before the handle is zeroed, or the plug-in list would be lost and no release hook
  // would run. Afterwards the handle is as GWP_Init leaves it and can be set up again.
  release_plugins(h);
  std::memset(h, 0, sizeof *h);
  return 0;
}

QD_STATUS GWP_SetTraceLevel(int32_t level) {
  g_trace_level.store(level, std::memory_order_relaxed);
  return 0;
}

int32_t GWP_GetTraceLevel(void) { return g_trace_level.load(std::memory_order_relaxed); }

// Returns the same pointer that trace_frame stores as the record's kind, so a handler can
// recognise these records by it.
const char *GWP_TraceKindFrame(void) { return kKindFrame; }
const char *GWP_TraceKindReadCallback(void) { return kKindReadCallback; }

}  // extern "C"
