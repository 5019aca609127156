// Named message queues: a GWP engine in framed mode over a mailslot or a pipe.
//
// Reading: GWP_Read pulls pieces through the transport read hook until the framing hooks find
// a whole message. When nothing is there the hook answers 11 and the reader waits on the
// transport together with its stop event, which QD_MsgQueueInterrupt sets from any thread.
//
// Writing: GWP_Write has the codec cut the message into pieces in the engine's write buffer,
// and the write hook sends at most one write size per call, so each piece is one mailslot
// message. Nothing of a failed write may stay pending in the engine: the caller writes the
// message again, and a leftover piece going out in front of it would corrupt what the reader
// joins.
#include "msgqueue.h"

#include <errno.h>
#include <string.h>

#include "gwp.h"
#include "msgqueue_codec.h"
#include "plat_event.h"
#include "plat_ipcdir.h"
#include "plat_mailslot.h"
#include "plat_pipe.h"
#include "qd_byteorder.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_trace.h"

namespace {

constexpr char kCategory[] = "biblmorvo/msgqueue";
constexpr char kMailslotPrefix[] = "\\\\.\\mailslot\\";
constexpr char kPipePrefix[] = "\\\\.\\pipe\\quillonardextro:";
constexpr uint32_t kKnownFlags = 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x40;
constexpr uint32_t kRoleReader = 2;
constexpr uint32_t kRoleWriter = 1;
constexpr uint32_t kSmallestRetry = 256;  // a write size this small is not halved again

}  // namespace

struct QD_i_MSGQUEUE {
  GWP_Handle gwp;
  QD_STATUS rdstatus;       // last status of the transport read hook
  QD_STATUS wrstatus;       // last status of the transport write hook
  QD_MSGQUEUE_CODEC codec;  // write size, largest piece, codec options
  GWP_Buffer reasm;         // the rest of an over-long pipe message (keep option)
  uint32_t ctrl_allowed;    // writer in chunk mode
  uint32_t sent;            // bytes the write hook sent for the message in hand
  PLAT_MAILSLOT *slot;
  PLAT_PIPE *pipe;
  PLAT_EVENT stop;          // reader: set by QD_MsgQueueInterrupt
  char sysname[QD_MSGQUEUE_SYSNAME_MAX + 1];
  uint32_t reader;          // 1 created for reading, 0 opened for writing
  uint32_t chunk;           // chunk codec
  uint32_t is_pipe;
  uint32_t pipe_connected;
  uint32_t keep;            // keep the rest of an over-long pipe message
  uint32_t role;            // 2 reader, 1 writer
  // Close from another thread: it waits until the reading thread has left.
  QD_MUTEX mutex;
  QD_COND cond;
  int32_t inside;           // threads inside QD_MsgQueueRead
  int32_t wait_first;       // reader: messages come one at a time, see read_message
  int32_t closing;
  // Writer, inside QD_MsgQueueWriteMany: the write hooks keep the pieces here instead of
  // sending them, so every message is built (and traced) before the first one leaves.
  uint32_t holding;
  GWP_Buffer held;      // the kept pieces, one after another
  GWP_Buffer held_len;  // the length of each kept piece, as uint32_t
};

namespace {

QD_i_MSGQUEUE *queue_of(GWP_Handle *h) {
  QD_MSGQUEUE_CODEC *c = static_cast<QD_MSGQUEUE_CODEC *>(GWP_GetUserData(h));
  return c ? static_cast<QD_i_MSGQUEUE *>(c->owner) : nullptr;
}

// Traces a failed platform call with its reason and gives its status.
QD_STATUS trace_fail(const char *call, const char *sysname, int err, int32_t line) {
  const char *why = PLAT_IpcLastError();
  QD_TraceTextF(QD_TRACE_LEVEL_CALLFAIL, kCategory, __FILE__, line, "%s(%s): %d %s%s%s", call,
                sysname, err, QD_ErrorName(QD_ErrorFromErrno(err)), why[0] ? ": " : "", why);
  return QD_ErrorFromErrno(err);
}

#define TRACE_FAIL(call, q, err) trace_fail((call), (q)->sysname, (err), __LINE__)

// ---- Transport hooks ----------------------------------------------------------------------

// One mailslot message per call, behind its length as a 32-bit big-endian number.
QD_STATUS mailslot_read(GWP_Handle *h, void *, uint32_t *count, void *buf, uint32_t size) {
  QD_i_MSGQUEUE *q = queue_of(h);
  *count = 0;
  if (q == nullptr) return QD_EINVAL;
  if (size < QD_MQREC_HDR + q->codec.maxrecv + 1) return 0;  // the codec always asks for more
  uint8_t *p = static_cast<uint8_t *>(buf);
  size_t n = 0;
  int rc = PLAT_MailslotReceive(q->slot, p + QD_MQREC_HDR, size - QD_MQREC_HDR, &n);
  if (rc == EAGAIN) return QD_EAGAIN;
  if (rc != 0) {
    // EBADMSG: a datagram longer than any mailslot message, already dropped; the reader
    // treats it like any input the codec refuses.
    q->rdstatus = TRACE_FAIL("PLAT_MailslotReceive", q, rc);
    return q->rdstatus;
  }
  QD_PutUInt32Be(p, uint32_t(n));
  *count = uint32_t(n) + QD_MQREC_HDR;
  q->rdstatus = 0;
  return 0;
}

QD_STATUS pipe_read(GWP_Handle *h, void *, uint32_t *count, void *buf, uint32_t size) {
  QD_i_MSGQUEUE *q = queue_of(h);
  *count = 0;
  if (q == nullptr) return QD_EINVAL;
  if (!q->pipe_connected) {
    int rc = PLAT_PipeAccept(q->pipe);
    if (rc == EAGAIN) return QD_EAGAIN;
    if (rc != 0) return q->rdstatus = TRACE_FAIL("PLAT_PipeAccept", q, rc);
    q->pipe_connected = 1;
  }
  size_t n = 0;
  int rc = PLAT_PipeRead(q->pipe, buf, size, &n);
  if (rc == EAGAIN) return QD_EAGAIN;
  if (rc != 0) return q->rdstatus = TRACE_FAIL("PLAT_PipeRead", q, rc);
  *count = uint32_t(n);
  q->rdstatus = 0;
  return 0;
}

// A piece kept for QD_MsgQueueWriteMany, counted as sent.
QD_STATUS hold_piece(QD_i_MSGQUEUE *q, uint32_t *count, const void *bytes, uint32_t n) {
  QD_STATUS st = GWP_BufferAppend(&q->held, bytes, n);
  if (st == 0) st = GWP_BufferAppend(&q->held_len, &n, sizeof n);
  if (st != 0) return q->wrstatus = st;
  q->wrstatus = 0;
  q->sent += n;
  *count = n;
  return 0;
}

// At most one write size per call: one piece is one mailslot message.
QD_STATUS mailslot_write(GWP_Handle *h, void *, uint32_t *count, const void *bytes,
                         uint32_t len) {
  QD_i_MSGQUEUE *q = queue_of(h);
  *count = 0;
  if (q == nullptr) return QD_EINVAL;
  const uint32_t n = len < q->codec.writesize ? len : q->codec.writesize;
  if (q->holding) return hold_piece(q, count, bytes, n);
  int rc = PLAT_MailslotSend(q->slot, bytes, n);
  if (rc != 0) return q->wrstatus = TRACE_FAIL("PLAT_MailslotSend", q, rc);
  q->wrstatus = 0;
  q->sent += n;
  *count = n;
  return 0;
}

QD_STATUS pipe_write(GWP_Handle *h, void *, uint32_t *count, const void *bytes, uint32_t len) {
  QD_i_MSGQUEUE *q = queue_of(h);
  *count = 0;
  if (q == nullptr) return QD_EINVAL;
  if (q->holding) return hold_piece(q, count, bytes, len);
  size_t n = 0;
  int rc = PLAT_PipeWrite(q->pipe, bytes, len, &n);
  *count = uint32_t(n);
  q->sent += uint32_t(n);
  if (rc != 0) return q->wrstatus = TRACE_FAIL("PLAT_PipeWrite", q, rc);
  if (n < len) return q->wrstatus = QD_ECONNRESET;
  q->wrstatus = 0;
  return 0;
}

// ---- Names and flags ----------------------------------------------------------------------

QD_STATUS check_flags(uint32_t flags) {
  if (flags & ~kKnownFlags) return QD_EINVAL;
  if ((flags & 0x40) && !(flags & QD_MSGQUEUE_MAILSLOT)) return QD_EINVAL;
  return 0;
}

QD_STATUS build_sysname(char *out, uint32_t size, const char *name, uint32_t flags) {
  if (out == nullptr || size == 0) return QD_EINVAL;
  out[0] = '\0';
  if (name == nullptr || name[0] == '\0') return QD_EINVAL;
  const bool mailslot = flags & QD_MSGQUEUE_MAILSLOT;
  const char *prefix = mailslot ? kMailslotPrefix : kPipePrefix;
  const size_t plen = strlen(prefix);
  const size_t nlen = strlen(name);
  if (strpbrk(name, "<>\":|?*") != nullptr) return QD_EINVAL;
  if (plen + nlen > QD_MSGQUEUE_SYSNAME_MAX) return QD_EINVAL;
  if (plen + nlen + 1 > size) return QD_ENAMETOOLONG;
  memcpy(out, prefix, plen);
  for (size_t i = 0; i < nlen; ++i) {
    char c = name[i];
    if (c == '/' || c == '\\') c = mailslot ? '\\' : ':';
    out[plen + i] = c;
  }
  out[plen + nlen] = '\0';
  return 0;
}

// ---- Record set-up and release ------------------------------------------------------------

QD_STATUS release(QD_i_MSGQUEUE *q) {
  QD_STATUS first = 0;
  if (q->slot) {
    int rc = PLAT_MailslotClose(q->slot);
    if (rc != 0 && first == 0) first = TRACE_FAIL("PLAT_MailslotClose", q, rc);
    q->slot = nullptr;
  }
  if (q->pipe) {
    int rc = PLAT_PipeClose(q->pipe);
    if (rc != 0 && first == 0) first = TRACE_FAIL("PLAT_PipeClose", q, rc);
    q->pipe = nullptr;
  }
  if (q->stop.fd >= 0) PLAT_EventDestroy(&q->stop);
  if (GWP_GetState(&q->gwp) != GWP_STATE_CLEARED) GWP_Cleanup(&q->gwp);
  GWP_BufferFree(&q->reasm);
  GWP_BufferFree(&q->held);
  GWP_BufferFree(&q->held_len);
  QD_CondObjDestroy(&q->cond);
  QD_MutexObjDestroy(&q->mutex);
  QD_FREE_EX(q, QD_MEM_WIPE);
  return first;
}

// Allocates the record and sets up its engine.
QD_STATUS make(QD_i_MSGQUEUE **out, const char *name, uint32_t flags, uint32_t role) {
  char sysname[QD_MSGQUEUE_SYSNAME_MAX + 1];
  QD_STATUS st = check_flags(flags);
  if (st == 0) st = build_sysname(sysname, sizeof sysname, name, flags);
  if (st) {
    QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategory, "queue name \"%s\" or flags 0x%x refused",
                   name ? name : "(null)", flags);
    return st;
  }
  QD_i_MSGQUEUE *q =
      static_cast<QD_i_MSGQUEUE *>(QD_MALLOC_EX(sizeof(QD_i_MSGQUEUE), QD_MEM_ZERO | QD_MEM_WIPE));
  if (q == nullptr) return QD_ENOMEM;
  q->stop.fd = -1;
  q->role = role;
  q->reader = role == kRoleReader ? 1 : 0;
  memcpy(q->sysname, sysname, sizeof sysname);
  const bool mailslot = flags & QD_MSGQUEUE_MAILSLOT;
  q->is_pipe = mailslot ? 0 : 1;
  q->chunk = (flags & QD_MSGQUEUE_CHUNK) == QD_MSGQUEUE_CHUNK ? 1 : 0;
  q->keep = !mailslot && (flags & QD_MSGQUEUE_KEEP) && !(flags & QD_MSGQUEUE_NOKEEP) ? 1 : 0;
  q->ctrl_allowed = q->chunk && role == kRoleWriter ? 1 : 0;
  q->codec.writesize = QD_MSGQUEUE_PIECE;
  q->codec.maxrecv = QD_MSGQUEUE_PIECE;
  q->codec.owner = q;
  if (mailslot && !q->chunk) {
    if (flags & QD_MSGQUEUE_SPLIT) q->codec.options |= QD_MQCODEC_SPLIT;
    if (flags & QD_MSGQUEUE_JOIN) q->codec.options |= QD_MQCODEC_JOIN;
  }
  GWP_BufferInit(&q->reasm);  // wiping
  GWP_BufferInit(&q->held);
  GWP_BufferInit(&q->held_len);
  GWP_Handle *h = &q->gwp;
  st = GWP_Init(h);
  if (st == 0) st = GWP_SetMode(h, GWP_MODE_FRAMED, 0);
  if (st == 0) st = GWP_SetReadHook(h, mailslot ? mailslot_read : pipe_read);
  if (st == 0) st = GWP_SetWriteHook(h, mailslot ? mailslot_write : pipe_write);
  if (st == 0 && mailslot) {
    st = GWP_SetFrameDetectHook(h, q->chunk ? QD_MsgQueueChunkDetect : QD_MsgQueueLegacyDetect);
    if (st == 0)
      st = GWP_SetFrameExtractHook(h, q->chunk ? QD_MsgQueueChunkExtract
                                               : QD_MsgQueueLegacyExtract);
    if (st == 0)
      st = GWP_SetFrameWrapHook(h, q->chunk ? QD_MsgQueueChunkWrap : QD_MsgQueueLegacyWrap);
  }
  if (st == 0) st = GWP_SetUserData(h, &q->codec);
  if (st == 0) st = GWP_SetWipe(h, 1);
  if (st == 0) st = GWP_Start(h, nullptr, 0);
  if (st) {
    release(q);
    return st;
  }
  *out = q;
  return 0;
}

// ---- Reading ------------------------------------------------------------------------------

// Waits for the transport or the stop event: 0, 4, or the failure.
QD_STATUS wait(QD_i_MSGQUEUE *q) {
  if (__atomic_load_n(&q->closing, __ATOMIC_ACQUIRE)) return QD_EINTR;
  int rc = q->is_pipe ? PLAT_PipeWait(q->pipe, &q->stop, -1)
                      : PLAT_MailslotWait(q->slot, &q->stop, -1);
  if (rc == 0) return 0;
  if (rc == EINTR) return QD_EINTR;
  return TRACE_FAIL(q->is_pipe ? "PLAT_PipeWait" : "PLAT_MailslotWait", q, rc);
}

// A mailslot reader whose messages come one at a time finds nothing at its first look for the
// next one: it waits first, which saves that empty receive. A message already there ends the
// wait at once and wins over a set stop event, as the look would have found it; a wait that
// ended at once says messages are waiting, and the following reads look first again.
QD_STATUS wait_to_receive(QD_i_MSGQUEUE *q) {
  if (__atomic_load_n(&q->closing, __ATOMIC_ACQUIRE)) return QD_EINTR;
  int prompt = 1;
  int rc = PLAT_MailslotWaitToReceive(q->slot, &q->stop, -1, &prompt);
  q->wait_first = !prompt;
  if (rc == 0) return 0;
  if (rc == EINTR) return QD_EINTR;
  return TRACE_FAIL("PLAT_MailslotWaitToReceive", q, rc);
}

// Hands out the front of the reassembly buffer.
QD_STATUS take_kept(QD_i_MSGQUEUE *q, void *buf, uint32_t size, uint32_t *outlen) {
  uint32_t n = 0;
  QD_STATUS st = GWP_BufferTake(&q->reasm, &n, buf, size);
  if (st) return st;
  *outlen = n;
  if (GWP_BufferDataLen(&q->reasm) > 0) return QD_EMSGSIZE;
  GWP_BufferFree(&q->reasm);
  return 0;
}

QD_STATUS read_message(QD_i_MSGQUEUE *q, void *buf, uint32_t size, uint32_t *outlen) {
  if (GWP_BufferDataLen(&q->reasm) > 0) {
    if (q->keep) return take_kept(q, buf, size, outlen);
    GWP_BufferClear(&q->reasm);
    return 0;
  }
  // Only with nothing in the engine does its next read start with a receive.
  if (q->wait_first && !q->is_pipe && GWP_BufferDataLen(&q->gwp.rbuf) == 0) {
    QD_STATUS w = wait_to_receive(q);
    if (w) return w;
  }
  for (;;) {
    uint32_t ctrl = QD_MQCTRL_DATA;
    uint32_t len = 0;
    q->rdstatus = 0;
    QD_STATUS st =
        GWP_Read(&q->gwp, &ctrl, &len, buf, size, nullptr, q->keep ? GWP_READ_KEEP : 0);
    switch (st) {
      case 0:
        if (ctrl == QD_MQCTRL_ANSWER) continue;  // the peer's answer needs nothing from us
        *outlen = len;
        return ctrl == QD_MQCTRL_ANNOUNCE ? QD_NEGREQUEST : 0;
      case QD_EAGAIN: {
        QD_STATUS w = wait(q);
        if (w) return w;
        q->wait_first = !q->is_pipe;
        continue;
      }
      case GWP_ETRUNCATED:
        *outlen = size;
        return QD_EMSGSIZE;
      case GWP_EKEPT: {
        // The whole message is still buffered in the engine: move it here and hand out its
        // front now, the rest with the following reads.
        st = GWP_BufferEnsure(&q->reasm, 0, len);
        if (st == 0) {
          uint32_t got = 0;
          st = GWP_Read(&q->gwp, &ctrl, &got, GWP_BufferTail(&q->reasm), len, nullptr, 0);
          if (st == 0) st = GWP_BufferCommit(&q->reasm, got);
        }
        if (st) {
          GWP_BufferClear(&q->reasm);
          return st;
        }
        st = take_kept(q, buf, size, outlen);
        return st;
      }
      case QD_EBADMSG:
        // Input the codec refuses: drop the pieces buffered for this message (the offending
        // one with them) so that the next read starts clean, and say so.
        GWP_BufferClear(&q->gwp.rbuf);
        QD_TRACE_TEXTF(QD_TRACE_LEVEL_CALLFAIL, kCategory,
                       "%s: a malformed %s message was dropped", q->sysname,
                       q->chunk ? "chunk" : "legacy");
        return QD_EBADMSG;
      default:
        return q->rdstatus ? q->rdstatus : st;
    }
  }
}

// ---- Writing ------------------------------------------------------------------------------

QD_STATUS write_message(QD_i_MSGQUEUE *q, const void *msg, uint32_t len, uint32_t ctrl) {
  if (len > 0 && msg == nullptr) return QD_EINVAL;
  // The engine sends nothing for an empty body, but an empty legacy message is one empty
  // mailslot message.
  if (len == 0 && !q->is_pipe && !q->chunk) {
    uint32_t n = 0;
    if (q->holding) return hold_piece(q, &n, "", 0);
    int rc = PLAT_MailslotSend(q->slot, "", 0);
    return rc ? TRACE_FAIL("PLAT_MailslotSend", q, rc) : 0;
  }
  for (;;) {
    q->wrstatus = 0;
    q->sent = 0;
    uint32_t ctl = ctrl;
    QD_STATUS st = GWP_Write(&q->gwp, &ctl, nullptr, msg ? msg : "", len, nullptr, 0);
    if (st == 0 || st == QD_EAGAIN) return st;
    // Whatever of this message is still pending must never follow later.
    GWP_BufferClear(&q->gwp.wbuf);
    // A write size the transport refuses: try again with half of it, but only while nothing
    // of the message went out (a reader would join the old pieces with the new ones).
    if (q->wrstatus == QD_EMSGSIZE && q->codec.writesize >= kSmallestRetry && q->sent == 0) {
      q->codec.writesize /= 2;
      continue;
    }
    return q->wrstatus ? q->wrstatus : st;
  }
}

// Sends the kept pieces in order; the messages wholly sent are counted in *sent. A failure
// drops the rest: what is left of a message must never follow later.
QD_STATUS send_held(QD_i_MSGQUEUE *q, const uint32_t *last_piece, uint32_t count,
                    uint32_t *sent) {
  const uint8_t *bytes = GWP_BufferData(&q->held);
  const uint32_t pieces = GWP_BufferDataLen(&q->held_len) / sizeof(uint32_t);
  QD_STATUS st = 0;
  uint32_t msg = 0;
  for (uint32_t i = 0; i < pieces && st == 0; ++i) {
    uint32_t n;
    memcpy(&n, GWP_BufferData(&q->held_len) + i * sizeof n, sizeof n);
    // Each piece was cut to the write size when it was kept: one transport write sends it.
    uint32_t written = 0;
    st = q->is_pipe ? pipe_write(&q->gwp, nullptr, &written, bytes, n)
                    : mailslot_write(&q->gwp, nullptr, &written, bytes, n);
    if (st == 0 && written != n) st = QD_EIO;
    bytes += n;
    while (st == 0 && msg < count && last_piece[msg] == i + 1) ++msg;
  }
  *sent = msg;
  GWP_BufferClear(&q->held);
  GWP_BufferClear(&q->held_len);
  return st;
}

QD_i_MSGQUEUE *valid(QD_i_MSGQUEUE **handle) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  return *handle;
}

}  // namespace

extern "C" {

QD_STATUS QD_MsgQueueSystemName(char *out, uint32_t size, const char *name, uint32_t flags) {
  return build_sysname(out, size, name, flags);
}

QD_STATUS QD_MsgQueueCreate(QD_i_MSGQUEUE **handle, const char *name, uint32_t flags) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_i_MSGQUEUE *q = nullptr;
  QD_STATUS st = make(&q, name, flags, kRoleReader);
  if (st) return st;
  int rc = q->is_pipe ? PLAT_PipeCreate(&q->pipe, q->sysname)
                      : PLAT_MailslotCreate(&q->slot, q->sysname);
  if (rc != 0) {
    st = TRACE_FAIL(q->is_pipe ? "PLAT_PipeCreate" : "PLAT_MailslotCreate", q, rc);
    release(q);
    return st;
  }
  rc = PLAT_EventInit(&q->stop);
  if (rc != 0) {
    st = TRACE_FAIL("PLAT_EventInit", q, rc);
    release(q);
    return st;
  }
  *handle = q;
  return 0;
}

QD_STATUS QD_MsgQueueOpen(QD_i_MSGQUEUE **handle, const char *name, uint32_t flags) {
  if (handle == nullptr) return QD_EINVAL;
  *handle = nullptr;
  QD_i_MSGQUEUE *q = nullptr;
  QD_STATUS st = make(&q, name, flags, kRoleWriter);
  if (st) return st;
  int rc = q->is_pipe ? PLAT_PipeOpen(&q->pipe, q->sysname)
                      : PLAT_MailslotOpen(&q->slot, q->sysname);
  if (rc != 0) {
    st = TRACE_FAIL(q->is_pipe ? "PLAT_PipeOpen" : "PLAT_MailslotOpen", q, rc);
    release(q);
    return st;
  }
  *handle = q;
  return 0;
}

QD_STATUS QD_MsgQueueRead(QD_i_MSGQUEUE **handle, void *buf, uint32_t size, uint32_t *outlen) {
  uint32_t dummy = 0;
  if (outlen == nullptr) outlen = &dummy;
  *outlen = 0;
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr || (size > 0 && buf == nullptr)) return QD_EINVAL;
  if (q->role != kRoleReader) return QD_EOPNOTSUPP;
  QD_MutexObjLock(&q->mutex);
  if (q->closing) {
    QD_MutexObjUnlock(&q->mutex);
    return QD_EINTR;
  }
  ++q->inside;
  QD_MutexObjUnlock(&q->mutex);
  QD_STATUS st = read_message(q, buf, size, outlen);
  QD_MutexObjLock(&q->mutex);
  if (--q->inside == 0 && q->closing) QD_CondObjBroadcast(&q->cond);
  QD_MutexObjUnlock(&q->mutex);
  return st;
}

QD_STATUS QD_MsgQueueWrite(QD_i_MSGQUEUE **handle, const void *msg, uint32_t len) {
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr) return QD_EINVAL;
  if (q->role != kRoleWriter) return QD_EOPNOTSUPP;
  return write_message(q, msg, len, QD_MQCTRL_DATA);
}

QD_STATUS QD_MsgQueueWriteMany(QD_i_MSGQUEUE **handle, const void *const *msgs,
                               const uint32_t *lens, uint32_t count,
                               void (*before_send)(void *context), void *context,
                               uint32_t *sent) {
  if (sent == nullptr) return QD_EINVAL;
  *sent = 0;
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr || msgs == nullptr || lens == nullptr || count > QD_MSGQUEUE_MANY_MAX)
    return QD_EINVAL;
  if (q->role != kRoleWriter) return QD_EOPNOTSUPP;
  uint32_t last_piece[QD_MSGQUEUE_MANY_MAX];
  uint32_t built = 0;
  QD_STATUS st = 0;
  // Every message is built, and its frame traced, before the first piece leaves; a refused
  // message ends the batch there and the ones before it still go.
  q->holding = 1;
  for (; built < count; ++built) {
    st = write_message(q, msgs[built], lens[built], QD_MQCTRL_DATA);
    if (st != 0) break;
    last_piece[built] = GWP_BufferDataLen(&q->held_len) / sizeof(uint32_t);
  }
  q->holding = 0;
  if (st != 0) {
    // Drop whatever the refused message kept.
    const uint32_t keep = built > 0 ? last_piece[built - 1] : 0;
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < keep; ++i) {
      uint32_t n;
      memcpy(&n, GWP_BufferData(&q->held_len) + i * sizeof n, sizeof n);
      bytes += n;
    }
    GWP_BufferErase(&q->held, bytes, GWP_BufferDataLen(&q->held) - bytes);
    GWP_BufferErase(&q->held_len, keep * sizeof(uint32_t),
                    GWP_BufferDataLen(&q->held_len) - keep * sizeof(uint32_t));
  }
  if (built > 0 && before_send != nullptr) before_send(context);
  const QD_STATUS envio = send_held(q, last_piece, built, sent);
  return envio != 0 ? envio : st;
}

QD_STATUS QD_MsgQueueWriteControl(QD_i_MSGQUEUE **handle, const void *payload, uint32_t len,
                                  uint32_t code) {
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr) return QD_EINVAL;
  if (q->role != kRoleWriter) return QD_EOPNOTSUPP;
  if (!q->ctrl_allowed) return QD_ENOSYS;
  uint32_t ctrl;
  if (code == QD_MSGQUEUE_ANNOUNCE)
    ctrl = QD_MQCTRL_ANNOUNCE;
  else if (code == QD_MSGQUEUE_ANSWER)
    ctrl = QD_MQCTRL_ANSWER;
  else
    return QD_EINVAL;
  return write_message(q, payload, len, ctrl);
}

QD_STATUS QD_MsgQueueReaderEndFd(QD_i_MSGQUEUE **handle, int *fd) {
  if (fd != nullptr) *fd = -1;
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr || fd == nullptr) return QD_EINVAL;
  if (q->role != kRoleWriter || q->is_pipe) return QD_ENOSYS;
  // An ended or unknown reader is an answer, not a failure: no trace.
  const int rc = PLAT_MailslotReaderEndFd(q->slot, fd);
  return rc == 0 ? 0 : QD_ErrorFromErrno(rc);
}

QD_STATUS QD_MsgQueueInterrupt(QD_i_MSGQUEUE **handle) {
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr) return QD_EINVAL;
  if (q->role != kRoleReader) return QD_ENOSYS;
  int rc = PLAT_EventSet(&q->stop);
  return rc ? TRACE_FAIL("PLAT_EventSet", q, rc) : 0;
}

QD_STATUS QD_MsgQueueClose(QD_i_MSGQUEUE **handle) {
  QD_i_MSGQUEUE *q = valid(handle);
  if (q == nullptr) return QD_EINVAL;
  QD_MutexObjLock(&q->mutex);
  __atomic_store_n(&q->closing, 1, __ATOMIC_RELEASE);
  if (q->inside > 0) {
    // A reader is inside, perhaps blocked: stop its wait and let it leave first.
    PLAT_EventSet(&q->stop);
    while (q->inside > 0) QD_CondObjWait(&q->cond, &q->mutex, -1);
  }
  QD_MutexObjUnlock(&q->mutex);
  return release(q);
}

}  // extern "C"
