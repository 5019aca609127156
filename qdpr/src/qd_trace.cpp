// Trace records and their dispatch.
//
// The handler table is process-wide and edited at start-up, before other threads trace; the
// slots are atomic words so that a late edit never hands a dispatching thread a torn entry,
// and editors are serialised among themselves. Dispatch takes no lock: each thread runs the
// chain on its own stack, guarded against recursion by the re-entry flag of its per-thread
// record.
#include "qd_trace.h"

#include <atomic>
#include <errno.h>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qd_process.h"

namespace {

// Kind texts are the type tags of the records. The emitters below put these very arrays into the
// headers, and the accessors hand out the same addresses, so QD_TraceKindIs can mostly decide by
// pointer before it compares text.
constexpr const char kKindBase[] = "QD_TRACEMSG";
constexpr const char kKindSrc[] = "QD_TRACEMSG_SRC";
constexpr const char kKindLibc[] = "QD_TRACEMSG_LIBC";
constexpr const char kKindWin32[] = "QD_TRACEMSG_WIN32";
constexpr const char kKindWinsock[] = "QD_TRACEMSG_WINSOCK";
constexpr const char kKindWin32Exception[] = "QD_TRACEMSG_WIN32EXCEPTION";
constexpr const char kKindAlloc[] = "QD_TRACEMSG_ALLOC";

// Returns 0 rather than 301, so a table holding only this handler reports success from a dispatch,
// while an empty table reports 301.
QD_STATUS default_handler_fn(QD_TRACEMSG *, QD_TRACE_HANDLER *) { return 0; }
QD_TRACE_HANDLER g_default_handler = {default_handler_fn};
constexpr const char kDefaultName[] = "";

struct Slot {
  std::atomic<QD_TRACE_HANDLER *> handler;
  std::atomic<const char *> name;
};

struct Table {
  Slot slots[QD_TRACE_HANDLER_MAX];
  std::atomic<int> count;
};

// At load the table holds the default handler under "". Constant-initialised: handlers are
// registered by initialisers that run before any dynamic initialisation of this file.
constinit Table g_table = {{{&g_default_handler, kDefaultName}}, 1};
std::mutex g_edit;  // editors only; dispatch never takes it

std::atomic<QD_TRACE_WINSOCK_MAPPER> g_winsock_mapper{nullptr};

// Last resort of a thread that has no per-thread record and cannot get a temporary one: one
// process-wide state, under one recursive mutex (a zero-filled record is set up on first use).
QD_MUTEX g_fallback_mutex = {};
// Used only with g_fallback_mutex held. The mutex is recursive so that a handler that traces again
// on the same thread gets through the lock and is then turned away by the re-entry flag instead of
// deadlocking.
QD_TRACE_STATE g_fallback_state = {nullptr, 0};

// Matches by text, so equal names at different addresses are the same entry. Its one caller holds
// g_edit, which keeps the returned index valid until the edit is done.
int find(const char *name) {
  int n = g_table.count.load();
  for (int i = 0; i < n; ++i) {
    const char *s = g_table.slots[i].name.load();
    if (s != nullptr && strcmp(s, name) == 0) return i;
  }
  return -1;
}

// Stores the name pointer without copying the text, so a name must stay valid and unchanged for as
// long as its entry is in the table. Call with g_edit held.
void set_slot(int i, QD_TRACE_HANDLER *h, const char *name) {
  g_table.slots[i].handler.store(h);
  g_table.slots[i].name.store(name);
}

// Runs the handlers in table order. A status other than 301 does not stop the chain and is
// overwritten by the next handler's: results 5, then 0 give 0. The flag needs no atomic, since
// each state belongs to one thread or is guarded by the fallback mutex.
QD_STATUS run_chain(QD_TRACE_STATE *state, QD_TRACEMSG *record) {
  if (state->reentry) return QD_FINISHED;
  state->reentry = 1;
  QD_STATUS status = QD_FINISHED;
  int n = g_table.count.load();
  for (int i = 0; i < n && i < QD_TRACE_HANDLER_MAX; ++i) {
    // The pointer is loaded once, so the null test and the call see the same handler even if an
    // editor clears the slot in between.
    QD_TRACE_HANDLER *h = g_table.slots[i].handler.load();
    if (h == nullptr || h->fn == nullptr) continue;
    status = h->fn(record, h);
    if (status == QD_FINISHED) break;
  }
  state->reentry = 0;
  return status;
}

// Gives the link from an emitter's own source frame to the thread's pushed frames. Null ends the
// chain there.
QD_TRACEMSG_EXT *top_link() {
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  return top != nullptr ? &top->hdr : nullptr;
}

}  // namespace

extern "C" const char *QD_TraceKindBase(void) { return kKindBase; }
extern "C" const char *QD_TraceKindSrc(void) { return kKindSrc; }
extern "C" const char *QD_TraceKindLibc(void) { return kKindLibc; }
extern "C" const char *QD_TraceKindWin32(void) { return kKindWin32; }
extern "C" const char *QD_TraceKindWinsock(void) { return kKindWinsock; }
extern "C" const char *QD_TraceKindWin32Exception(void) { return kKindWin32Exception; }
extern "C" const char *QD_TraceKindAlloc(void) { return kKindAlloc; }

extern "C" int QD_TraceKindIs(const QD_TRACEMSG_EXT *ext, const char *kind) {
  if (ext == nullptr || ext->kind == nullptr || kind == nullptr) return 0;
  // The text comparison covers kinds whose string lives at another address, such as a literal in
  // another unit.
  return ext->kind == kind || strcmp(ext->kind, kind) == 0;
}

extern "C" QD_TRACEMSG_EXT *QD_TraceExtFind(const QD_TRACEMSG *record, const char *kind) {
  if (record == nullptr) return nullptr;
  // The walk starts behind the base record, so the base kind is not matched on the record itself.
  // It runs on into the pushed frames; a search for the source kind finds the emitter's own frame
  // first.
  for (QD_TRACEMSG_EXT *e = record->hdr.next; e != nullptr; e = e->next)
    if (QD_TraceKindIs(e, kind)) return e;
  return nullptr;
}

extern "C" QD_STATUS QD_TraceHandlerConfigure(QD_TRACE_HANDLER *handler, const char *name,
                                              uint32_t mode) {
  std::lock_guard<std::mutex> lock(g_edit);
  // These two are compared with the whole mode word and ignore handler and name.
  if (mode == QD_TRACE_HMODE_CLEAR || mode == QD_TRACE_HMODE_RESET) {
    // With the count at zero first, a new dispatch finds no entries; one already under way meets
    // null slots and skips them.
    g_table.count.store(0);
    for (Slot &s : g_table.slots) {
      s.handler.store(nullptr);
      s.name.store(nullptr);
    }
    if (mode == QD_TRACE_HMODE_RESET) {
      set_slot(0, &g_default_handler, kDefaultName);
      g_table.count.store(1);
    }
    return 0;
  }

  uint32_t op = mode & 7u;
  // A null handler can only remove. Mode 0 becomes 6, and REMOVE stays 6, but REPLACE (3) and
  // INSERT (5) both become 7 and end in 22, so null is never stored as an entry's handler.
  if (handler == nullptr) op |= 6u;
  // A mode without an operation, such as 0 or FRONT alone, means replace or append.
  if (op == 0) op = 3;
  if (name == nullptr) name = kDefaultName;
  int found = find(name);
  int count = g_table.count.load();

  switch (op) {
    case 6: {  // remove
      if (found < 0) return QD_ENOENT;
      // Shrink first, so that a dispatch running meanwhile never reads past the live entries.
      g_table.count.store(count - 1);
      // Closes the gap from the front. With 4 entries and found 1, slots 2 and 3 move to 1 and 2,
      // then slot 3 is cleared.
      for (int i = found; i < count - 1; ++i)
        set_slot(i, g_table.slots[i + 1].handler.load(), g_table.slots[i + 1].name.load());
      set_slot(count - 1, nullptr, nullptr);
      return 0;
    }
    case 3:  // replace, or append as an insert
      // A replaced entry keeps its place in the chain; the position bits matter only when the name
      // is new.
      if (found >= 0) {
        set_slot(found, handler, name);
        return 0;
      }
      [[fallthrough]];
    case 5: {  // insert
      if (found >= 0) return QD_EEXIST;
      if (count >= QD_TRACE_HANDLER_MAX) return QD_ENOMEM;
      uint32_t where = mode & 0x30u;
      // Both position bits together (0x30) also mean the front; neither means the end.
      int pos = (where == 0x10u || where == 0x30u) ? 0 : count;
      // Shifts from the end so that no entry is overwritten before it is copied. With 3 entries
      // and pos 0, slots 2, 1, 0 move to 3, 2, 1. The count rises only after the new slot is
      // filled.
      for (int i = count; i > pos; --i)
        set_slot(i, g_table.slots[i - 1].handler.load(), g_table.slots[i - 1].name.load());
      set_slot(pos, handler, name);
      g_table.count.store(count + 1);
      return 0;
    }
    default:
      return QD_EINVAL;
  }
}

extern "C" QD_STATUS QD_TraceHandlerRegister(QD_TRACE_HANDLER *handler) {
  // Shares the name "" with the default handler, so registering takes the default's place, and a
  // second registration replaces the first.
  return QD_TraceHandlerConfigure(handler, kDefaultName, QD_TRACE_HMODE_REPLACE);
}

extern "C" int QD_TraceHandlerCount(void) { return g_table.count.load(); }

extern "C" QD_STATUS QD_TraceDispatch(QD_TRACEMSG *record) {
  if (record == nullptr) return QD_EINVAL;
  // Tracing must not disturb what the caller is about to report.
  int saved_errno = errno;
  QD_STATUS status;
  if (QD_THREAD_DATA *data = QD_ThreadDataGet(1)) {
    status = run_chain(&data->trace, record);
  } else {
    // Out of records for foreign threads: a temporary one on the stack, for this dispatch.
    QD_THREAD_DATA temp;
    // Zero means no pushed frames and tracing enabled.
    memset(&temp, 0, sizeof temp);
    // Installed as the thread's record, so that a handler which traces again finds this state and
    // its re-entry flag.
    if (QD_ThreadDataSet(&temp) == 0) {
      status = run_chain(&temp.trace, record);
      // Must be detached before temp leaves scope, or the thread would keep a pointer into a dead
      // stack frame.
      QD_ThreadDataSet(nullptr);
    } else {
      status = QD_MutexObjLock(&g_fallback_mutex);
      if (status == 0) {
        status = run_chain(&g_fallback_state, record);
        QD_MutexObjUnlock(&g_fallback_mutex);
      }
    }
  }
  errno = saved_errno;
  return status;
}

extern "C" QD_TRACE_STATE *QD_TraceThreadState(void) {
  QD_THREAD_DATA *data = QD_ThreadDataGet(1);
  return data != nullptr ? &data->trace : nullptr;
}

extern "C" void QD_TraceFrameInit(QD_TRACEMSG_SRC *frame, const char *category,
                                  const char *function, const char *file, int32_t line) {
  if (frame == nullptr) return;
  frame->hdr.kind = kKindSrc;
  frame->hdr.next = nullptr;
  frame->category = category;
  frame->function = function;
  frame->file = file;
  frame->line = line;
}

extern "C" QD_STATUS QD_TraceFramePush(QD_TRACEMSG_SRC *frame) {
  if (frame == nullptr) return QD_EINVAL;
  QD_TRACE_STATE *state = QD_TraceThreadState();
  if (state == nullptr) return QD_EOPNOTSUPP;
  // A caller's own kind is kept, which lets a longer record that starts with this frame carry its
  // own tag.
  if (frame->hdr.kind == nullptr) frame->hdr.kind = kKindSrc;
  // The frame is linked, not copied, so it must stay alive until popped. Pushing the frame that is
  // already on top would link it to itself, and a walk of the chain would not end.
  frame->hdr.next = state->frame != nullptr ? &state->frame->hdr : nullptr;
  state->frame = frame;
  return 0;
}

extern "C" QD_STATUS QD_TraceFramePop(void) {
  QD_TRACE_STATE *state = QD_TraceThreadState();
  if (state == nullptr) return QD_EOPNOTSUPP;
  QD_TRACEMSG_SRC *frame = state->frame;
  if (frame == nullptr) return QD_ENOENT;
  // Pushed frames are QD_TRACEMSG_SRC records whose header is their first member.
  state->frame = reinterpret_cast<QD_TRACEMSG_SRC *>(frame->hdr.next);
  frame->hdr.next = nullptr;
  return 0;
}

extern "C" QD_TRACEMSG_SRC *QD_TraceFrameTop(void) {
  // Passes 0 where QD_TraceThreadState passes 1. A thread without a record simply has no frames.
  QD_THREAD_DATA *data = QD_ThreadDataGet(0);
  return data != nullptr ? data->trace.frame : nullptr;
}

extern "C" QD_STATUS QD_TraceThreadEnable(int32_t flag) {
  QD_TRACE_STATE *state = QD_TraceThreadState();
  if (state == nullptr) return QD_EINVAL;
  // Disabling sets the same flag that guards against recursion, so run_chain returns 301 at once.
  // Calls do not nest: one enable undoes several disables.
  state->reentry = flag ? 0 : 1;
  return 0;
}

extern "C" QD_STATUS QD_TraceThreadIsEnabled(int32_t *flag) {
  QD_TRACE_STATE *state = QD_TraceThreadState();
  if (state == nullptr || flag == nullptr) return QD_EINVAL;
  *flag = state->reentry ? 0 : 1;
  return 0;
}

extern "C" int32_t QD_TraceLibc(QD_TRACE_LEVEL level, const char *category, const char *function,
                                int32_t err, const char *file, int32_t line) {
  // The chain is built from its tail, since each record needs the address of the one after it:
  // base, libc extension, source frame, pushed frames. The call's name goes into the extension, so
  // the source frame's function stays null. The dispatch status is dropped in favour of err.
  QD_TRACEMSG_SRC src = {{kKindSrc, top_link()}, category, nullptr, file, line};
  QD_TRACEMSG_LIBC ext = {{kKindLibc, &src.hdr}, function, err};
  QD_TRACEMSG rec = {{kKindBase, &ext.hdr}, category, nullptr, file, line, level};
  QD_TraceDispatch(&rec);
  return err;
}

extern "C" uint32_t QD_TraceWin32(QD_TRACE_LEVEL level, const char *category,
                                  const char *function, uint32_t err, const char *file,
                                  int32_t line) {
  QD_TRACEMSG_SRC src = {{kKindSrc, top_link()}, category, nullptr, file, line};
  QD_TRACEMSG_WIN32 ext = {{kKindWin32, &src.hdr}, function, err};
  QD_TRACEMSG rec = {{kKindBase, &ext.hdr}, category, nullptr, file, line, level};
  QD_TraceDispatch(&rec);
  return err;
}

extern "C" int32_t QD_TraceWinsock(QD_TRACE_LEVEL level, const char *category,
                                   const char *function, int32_t err, const char *file,
                                   int32_t line) {
  QD_TRACEMSG_SRC src = {{kKindSrc, top_link()}, category, nullptr, file, line};
  // The error is recorded as given; the mapper is not applied here.
  QD_TRACEMSG_WINSOCK ext = {{kKindWinsock, &src.hdr}, function, err};
  QD_TRACEMSG rec = {{kKindBase, &ext.hdr}, category, nullptr, file, line, level};
  QD_TraceDispatch(&rec);
  return err;
}

extern "C" QD_TRACE_WINSOCK_MAPPER QD_TraceWinsockSetMapper(QD_TRACE_WINSOCK_MAPPER mapper) {
  g_winsock_mapper.store(mapper);
  return mapper;
}

extern "C" QD_STATUS QD_TraceText(QD_TRACE_LEVEL level, const char *category, const char *text,
                                  const char *file, int32_t line) {
  // There is no typed extension here, so the base record links straight to the source frame.
  QD_TRACEMSG_SRC src = {{kKindSrc, top_link()}, category, nullptr, file, line};
  QD_TRACEMSG rec = {{kKindBase, &src.hdr}, category, text, file, line, level};
  return QD_TraceDispatch(&rec);
}

extern "C" QD_STATUS QD_TraceTextF(QD_TRACE_LEVEL level, const char *category, const char *file,
                                   int32_t line, const char *format, ...) {
  // The text lives only until this function returns, so a handler that keeps it must copy it. A
  // null format sends an empty text.
  char text[1024];
  text[0] = '\0';
  if (format != nullptr) {
    // Formatting may change errno, and QD_TraceDispatch saves it only later, so it is kept here as
    // well.
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    errno = saved_errno;
  }
  return QD_TraceText(level, category, text, file, line);
}
