// Trace records, the handler table and dispatch.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <vector>

#include "qd_exception.h"
#include "qd_process.h"
#include "qd_trace.h"

namespace {

// A handler that records what it saw, in a log shared by all handlers of a test.
struct Recorder {
  QD_TRACE_HANDLER base;  // first: the table hands this address back
  std::string id;
  // Borrowed, not owned: it points at the fixture's log_, which outlives the recorders because
  // they are locals of a test body.
  std::vector<std::string> *log;
  // Handed back to dispatch as it is. QD_FINISHED ends the chain; with the other values used here
  // the next handler still runs, and the last handler called decides what the emit returns.
  QD_STATUS answer;
};

// The cast holds only when the handler is the base of a Recorder, so this function must not be put
// into another kind of handler. A null text is logged as empty: id "h2" with text "" gives "h2:".
QD_STATUS RecordFn(QD_TRACEMSG *record, QD_TRACE_HANDLER *h) {
  Recorder *r = reinterpret_cast<Recorder *>(h);
  r->log->push_back(r->id + ":" + (record->text ? record->text : ""));
  return r->answer;
}

// The handler table, the thread's switch and its frame stack outlive a test, so SetUp and TearDown
// bring them back to a known state. Only log_ starts fresh by itself, as gtest builds a new
// fixture object for each test.
class QdTrace : public ::testing::Test {
 protected:
  // Mode 0x5000 with a null handler leaves one entry, the default handler, which is why the first
  // test counts 1 before it registers anything.
  void SetUp() override { ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, nullptr, 0x5000), 0); }
  void TearDown() override {
    // The recorders were locals of the test body and are gone by now, while the table may still
    // hold their addresses. This reset has to come before the next record is traced.
    QD_TraceHandlerConfigure(nullptr, nullptr, 0x5000);
    // A failed ASSERT in ThreadSwitch returns early with tracing off, which would silence the
    // tests after it.
    QD_TraceThreadEnable(1);
    // Drops the frames a failed ASSERT left behind. The pop returns 0 while there was a frame to
    // take and QD_ENOENT on an empty stack, which ends the loop.
    while (QD_TraceFramePop() == 0) {
    }
  }
  // The caller must keep the result in a variable that lives as long as its table entry, since the
  // table stores the address of base and not the recorder.
  Recorder Make(const char *id, QD_STATUS answer = 0) {
    return Recorder{{RecordFn}, id, &log_, answer};
  }
  QD_STATUS Emit(const char *text) { return QD_TRACE_TEXT(30, "test", text); }
  std::vector<std::string> log_;
};

TEST_F(QdTrace, RegisterReplacesTheDefaultHandler) {
  EXPECT_EQ(QD_TraceHandlerCount(), 1);
  Recorder a = Make("a");
  ASSERT_EQ(QD_TraceHandlerRegister(&a.base), 0);
  EXPECT_EQ(QD_TraceHandlerCount(), 1);
  Recorder b = Make("b");
  ASSERT_EQ(QD_TraceHandlerRegister(&b.base), 0);  // replaces again
  EXPECT_EQ(QD_TraceHandlerCount(), 1);
  EXPECT_EQ(Emit("x"), 0);
  // One entry proves that "a" was really replaced: had both stayed in the table, the log would
  // hold two.
  EXPECT_EQ(log_, (std::vector<std::string>{"b:x"}));
}

// Fills the table to its sixteen entries, runs edits that must all fail and change nothing, then
// removes one entry from the middle and reads the new order from the log.
TEST_F(QdTrace, TableEditing) {
  Recorder handlers[17] = {Make("h0"), Make("h1"), Make("h2"),  Make("h3"),  Make("h4"),
                           Make("h5"), Make("h6"), Make("h7"),  Make("h8"),  Make("h9"),
                           Make("h10"), Make("h11"), Make("h12"), Make("h13"), Make("h14"),
                           Make("h15"), Make("h16")};
  static const char *const names[17] = {"n0", "n1", "n2",  "n3",  "n4",  "n5",  "n6",  "n7", "n8",
                                        "n9", "n10", "n11", "n12", "n13", "n14", "n15", "n16"};
  // Mode 0x6000 empties the table completely, while 0x5000 would leave the default handler and
  // only fifteen free places.
  ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, nullptr, 0x6000), 0);
  EXPECT_EQ(QD_TraceHandlerCount(), 0);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(QD_TraceHandlerConfigure(&handlers[i].base, names[i], 5), 0);
  EXPECT_EQ(QD_TraceHandlerCount(), 16);

  // The rows run one after another on the same full table, so they rely on each failing call
  // leaving it as it was. They also fix which check wins: an existing name gives QD_EEXIST even
  // though the table is full, and a null handler in mode 5 gives QD_EINVAL even though the name
  // exists.
  const struct {
    QD_TRACE_HANDLER *h;
    const char *name;
    // The low hex digit is the operation and the next one the insert position, so 0x15 is
    // operation 5 at the front.
    uint32_t mode;
    QD_STATUS want;
  } cases[] = {
      {&handlers[16].base, names[16], 5, QD_ENOMEM},     // a seventeenth: table full
      {&handlers[16].base, names[3], 5, QD_EEXIST},      // name exists
      {&handlers[16].base, names[3], 0x15, QD_EEXIST},
      {nullptr, "unknown", 0, QD_ENOENT},                // remove an unknown name
      {&handlers[16].base, "unknown", 6, QD_ENOENT},
      {nullptr, names[3], 3, QD_EINVAL},                 // null handler with mode 3
      {nullptr, names[3], 5, QD_EINVAL},
      {&handlers[16].base, names[3], 1, QD_EINVAL},      // operations 1, 2, 4, 7
      {&handlers[16].base, names[3], 2, QD_EINVAL},
      {&handlers[16].base, names[3], 4, QD_EINVAL},
      {&handlers[16].base, names[3], 7, QD_EINVAL},
  };
  // A failure prints the mode in decimal: 0x15 appears as 21.
  for (const auto &c : cases)
    EXPECT_EQ(QD_TraceHandlerConfigure(c.h, c.name, c.mode), c.want) << c.name << " " << c.mode;
  EXPECT_EQ(QD_TraceHandlerCount(), 16);

  // A null handler with mode 0 removes the entry named.
  ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, names[3], 0), 0);
  EXPECT_EQ(QD_TraceHandlerCount(), 15);
  log_.clear();
  Emit("");
  // An ASSERT, because the indexes below would run past the end of a shorter log. Every recorder
  // answers 0, so the chain runs through all fifteen entries left.
  ASSERT_EQ(log_.size(), 15u);
  EXPECT_EQ(log_[2], "h2:");
  EXPECT_EQ(log_[3], "h4:");  // the later entries moved down
  EXPECT_EQ(log_[14], "h15:");
}

// Follows the order through each insert: a, then b a, then b a c, then d b a c. The log shows the
// table order because dispatch calls the handlers from front to back.
TEST_F(QdTrace, InsertPositionAndReplace) {
  Recorder a = Make("a"), b = Make("b"), c = Make("c"), d = Make("d"), e = Make("e");
  ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, nullptr, 0x6000), 0);
  ASSERT_EQ(QD_TraceHandlerConfigure(&a.base, "a", 5), 0);     // end
  ASSERT_EQ(QD_TraceHandlerConfigure(&b.base, "b", 0x15), 0);  // front
  ASSERT_EQ(QD_TraceHandlerConfigure(&c.base, "c", 0x25), 0);  // end
  ASSERT_EQ(QD_TraceHandlerConfigure(&d.base, "d", 0x35), 0);  // 0x30 counts as front
  Emit("1");
  EXPECT_EQ(log_, (std::vector<std::string>{"d:1", "b:1", "a:1", "c:1"}));
  // Mode 3 on an existing name replaces in place; on a new name it appends.
  log_.clear();
  ASSERT_EQ(QD_TraceHandlerConfigure(&e.base, "a", 3), 0);
  // The recorder "a" can go in again under a new name, as the line before gave its old entry to e.
  // The log shows recorder ids, not entry names, so entry "z" appears as "a:2".
  ASSERT_EQ(QD_TraceHandlerConfigure(&a.base, "z", 3), 0);
  Emit("2");
  EXPECT_EQ(log_, (std::vector<std::string>{"d:2", "b:2", "e:2", "c:2", "a:2"}));
  // The name is compared by content, not by address.
  std::string copy = "b";
  ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, copy.c_str(), 6), 0);
  // Five entries less the one named "b".
  EXPECT_EQ(QD_TraceHandlerCount(), 4);
}

// A nonzero status alone does not stop the chain: a answers 7 and b is still called. Only b's
// QD_FINISHED stops it, and it becomes the result in place of a's 7.
TEST_F(QdTrace, DispatchStatusAndChainStop) {
  Recorder a = Make("a", 7), b = Make("b", QD_FINISHED), c = Make("c", 9);
  ASSERT_EQ(QD_TraceHandlerConfigure(nullptr, nullptr, 0x6000), 0);
  EXPECT_EQ(Emit("none"), QD_FINISHED);  // no handler at all
  ASSERT_EQ(QD_TraceHandlerConfigure(&a.base, "a", 5), 0);
  EXPECT_EQ(Emit("one"), 7);  // the last handler's status
  ASSERT_EQ(QD_TraceHandlerConfigure(&b.base, "b", 5), 0);
  ASSERT_EQ(QD_TraceHandlerConfigure(&c.base, "c", 5), 0);
  log_.clear();
  EXPECT_EQ(Emit("stop"), QD_FINISHED);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:stop", "b:stop"}));  // c never called
}

// A handler that traces from inside the chain.
struct Nested {
  QD_TRACE_HANDLER base;
  int calls;
  // Starts at -1, so a value written by the nested trace can be told from one never set.
  QD_STATUS inner;
};

// Were the inner record to reach this handler, the call would recurse without end; the test relies
// on dispatch refusing a record emitted while a handler runs. The count goes up before the nested
// trace, so such a second entry would show in it.
QD_STATUS NestedFn(QD_TRACEMSG *, QD_TRACE_HANDLER *h) {
  Nested *n = reinterpret_cast<Nested *>(h);
  ++n->calls;
  n->inner = QD_TRACE_TEXT(30, "test", "inner");
  return 0;
}

TEST_F(QdTrace, HandlerThatTracesGetsFinishedAndTheInnerRecordReachesNoHandler) {
  Nested n = {{NestedFn}, 0, -1};
  ASSERT_EQ(QD_TraceHandlerRegister(&n.base), 0);
  EXPECT_EQ(QD_TRACE_TEXT(30, "test", "outer"), 0);
  EXPECT_EQ(n.calls, 1);
  EXPECT_EQ(n.inner, QD_FINISHED);
  // The flag is cleared again: the next record goes through.
  EXPECT_EQ(QD_TRACE_TEXT(30, "test", "again"), 0);
  EXPECT_EQ(n.calls, 2);
}

// QD_FINISHED is also what an empty table returns, so the status alone does not show that the
// switch worked; the empty log does.
TEST_F(QdTrace, ThreadSwitch) {
  Recorder a = Make("a");
  ASSERT_EQ(QD_TraceHandlerRegister(&a.base), 0);
  int32_t on = -1;
  ASSERT_EQ(QD_TraceThreadIsEnabled(&on), 0);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(QD_TraceThreadEnable(0), 0);
  ASSERT_EQ(QD_TraceThreadIsEnabled(&on), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(Emit("off"), QD_FINISHED);
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(QD_TraceThreadEnable(1), 0);
  EXPECT_EQ(Emit("on"), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"a:on"}));
  EXPECT_EQ(QD_TraceThreadIsEnabled(nullptr), QD_EINVAL);
}

// Captures the chain of the last record as text.
struct ChainCapture {
  QD_TRACE_HANDLER base;
  std::vector<std::string> chain;
  int32_t level;
  std::string category;
  QD_STATUS libc_status;
};

// Building a std::string from a null pointer is undefined, and the emitters leave text and
// function null.
std::string S(const char *s) { return s ? s : "(null)"; }

// Turns the record into strings during the call, so the tests can compare it after its frames and
// extensions are gone. Each record replaces the one before: chain[0] is the base record, and the
// rest follow the next pointers in order.
QD_STATUS CaptureFn(QD_TRACEMSG *rec, QD_TRACE_HANDLER *h) {
  ChainCapture *c = reinterpret_cast<ChainCapture *>(h);
  c->chain.clear();
  c->level = rec->level;
  c->category = S(rec->category);
  c->chain.push_back(S(rec->hdr.kind) + " " + S(rec->category) + " " + S(rec->text) + " " +
                     S(rec->file) + ":" + std::to_string(rec->line));
  for (QD_TRACEMSG_EXT *e = rec->hdr.next; e != nullptr; e = e->next) {
    // The kind has to be compared before the cast, as it alone tells which struct the extension
    // header belongs to.
    if (QD_TraceKindIs(e, QD_TraceKindSrc())) {
      QD_TRACEMSG_SRC *s = reinterpret_cast<QD_TRACEMSG_SRC *>(e);
      c->chain.push_back("SRC " + S(s->category) + " " + S(s->function) + " " + S(s->file) +
                         ":" + std::to_string(s->line));
    } else if (QD_TraceKindIs(e, QD_TraceKindLibc())) {
      QD_TRACEMSG_LIBC *l = reinterpret_cast<QD_TRACEMSG_LIBC *>(e);
      c->chain.push_back("LIBC " + S(l->function) + " " + std::to_string(l->error));
    } else if (QD_TraceKindIs(e, QD_TraceKindWin32())) {
      QD_TRACEMSG_WIN32 *w = reinterpret_cast<QD_TRACEMSG_WIN32 *>(e);
      c->chain.push_back("WIN32 " + S(w->function) + " " + std::to_string(w->error));
    } else if (QD_TraceKindIs(e, QD_TraceKindWinsock())) {
      QD_TRACEMSG_WINSOCK *w = reinterpret_cast<QD_TRACEMSG_WINSOCK *>(e);
      c->chain.push_back("WINSOCK " + S(w->function) + " " + std::to_string(w->error));
    } else {
      c->chain.push_back("OTHER " + S(e->kind));
    }
  }
  return 0;
}

TEST_F(QdTrace, EmittersBuildTheChainWithThePushedFrames) {
  ChainCapture cap{{CaptureFn}, {}, 0, "", 0};
  ASSERT_EQ(QD_TraceHandlerRegister(&cap.base), 0);

  // The stack links these objects themselves, as the check on QD_TraceFrameTop shows, so both must
  // be popped before the test body ends.
  QD_TRACEMSG_SRC outer, inner;
  QD_TraceFrameInit(&outer, "qdpr/file", "QD_FileOpen", "qd_file.cpp", 10);
  QD_TraceFrameInit(&inner, "qdpr/path", "QD_PathResolve", "qd_path.cpp", 20);
  ASSERT_EQ(QD_TraceFramePush(&outer), 0);
  ASSERT_EQ(QD_TraceFramePush(&inner), 0);
  EXPECT_EQ(QD_TraceFrameTop(), &inner);

  // With errno at 0, the 2 in "LIBC open 2" can only come from the ENOENT argument.
  errno = 0;
  EXPECT_EQ(QD_TraceLibc(30, "qdpr/file", "open", ENOENT, "f.cpp", 7), ENOENT);
  // Order to keep: base record, error extension, the emitter's own frame with a null function,
  // then the pushed frames from the innermost outwards.
  EXPECT_EQ(cap.chain, (std::vector<std::string>{
                           "QD_TRACEMSG qdpr/file (null) f.cpp:7",
                           "LIBC open 2",
                           "SRC qdpr/file (null) f.cpp:7",
                           "SRC qdpr/path QD_PathResolve qd_path.cpp:20",
                           "SRC qdpr/file QD_FileOpen qd_file.cpp:10",
                       }));
  EXPECT_EQ(cap.level, 30);

  ASSERT_EQ(QD_TraceFramePop(), 0);
  EXPECT_EQ(QD_TraceWin32(30, "qdpr/process", "ReleaseMutex", 288u, "p.cpp", 9), 288u);
  EXPECT_EQ(cap.chain[1], "WIN32 ReleaseMutex 288");
  EXPECT_EQ(cap.chain.size(), 4u);  // base, extension, emitter frame, outer
  EXPECT_EQ(cap.chain[3], "SRC qdpr/file QD_FileOpen qd_file.cpp:10");

  ASSERT_EQ(QD_TraceFramePop(), 0);
  EXPECT_EQ(QD_TraceFramePop(), QD_ENOENT);
  EXPECT_EQ(QD_TraceFrameTop(), nullptr);
  EXPECT_EQ(QD_TraceWinsock(25, "tcp", "recv", 10054, "t.cpp", 3), 10054);
  EXPECT_EQ(cap.chain, (std::vector<std::string>{"QD_TRACEMSG tcp (null) t.cpp:3",
                                                 "WINSOCK recv 10054", "SRC tcp (null) t.cpp:3"}));
  EXPECT_EQ(cap.level, 25);
}

// The comparison and the pop both happen while frame is alive; returning without the pop would
// leave the address of a dead local on the thread's stack.
QD_TRACEMSG_SRC *PushedByMacro() {
  QD_TRACE_FRAME_PUSH(frame, "qdpr/test");
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  bool mine = top == &frame;
  QD_TraceFramePop();
  return mine ? top : nullptr;
}

TEST_F(QdTrace, FramePushMacroNamesTheFunction) {
  // The frame is gone after the pop; only its identity is compared here.
  EXPECT_NE(PushedByMacro(), nullptr);
  EXPECT_EQ(QD_TraceFrameTop(), nullptr);
  QD_TRACE_FRAME_PUSH(frame, "qdpr/test");
  // gtest puts the body of a TEST_F into a method called TestBody, and the macro records the name
  // of the function it is expanded in.
  EXPECT_STREQ(QD_TraceFrameTop()->function, "TestBody");
  EXPECT_STREQ(QD_TraceFrameTop()->category, "qdpr/test");
  EXPECT_STREQ(QD_TraceFrameTop()->hdr.kind, "QD_TRACEMSG_SRC");
  EXPECT_EQ(QD_TraceFramePop(), 0);
}

TEST_F(QdTrace, ErrnoMacroTracesAndConvertsAndKeepsErrno) {
  ChainCapture cap{{CaptureFn}, {}, 0, "", 0};
  ASSERT_EQ(QD_TraceHandlerRegister(&cap.base), 0);
  errno = EACCES;
  QD_STATUS st = QD_TRACE_ERRNO("qdpr/file", "open");
  EXPECT_EQ(st, QD_EACCES);
  // The handler builds strings on the way, which may change errno, so the macro has to preserve it
  // for the caller.
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(cap.chain.size(), 3u);
  EXPECT_EQ(cap.chain[1], "LIBC open 13");
  EXPECT_NE(cap.chain[0].find("test_qd_trace.cpp"), std::string::npos);
  // The error number 200 has no status of its own and becomes QD_ERROR_GENERIC, while the record
  // keeps the raw number.
  EXPECT_EQ(QD_TRACE_ERR("qdpr/process", "pthread_create", 200), QD_ERROR_GENERIC);
  EXPECT_EQ(cap.chain[1], "LIBC pthread_create 200");

  EXPECT_EQ(QD_TRACE_TEXTF(20, "qdpr/x", "valor %d de %s", 5, "dez"), 0);
  // The first 34 characters end with the space after "dez"; the file and line behind them depend
  // on where the code is built.
  EXPECT_EQ(cap.chain[0].substr(0, 34), "QD_TRACEMSG qdpr/x valor 5 de dez ");
  EXPECT_EQ(cap.level, 20);
}

TEST_F(QdTrace, FindExtensionAndKinds) {
  EXPECT_STREQ(QD_TraceKindBase(), "QD_TRACEMSG");
  EXPECT_STREQ(QD_TraceKindSrc(), "QD_TRACEMSG_SRC");
  EXPECT_STREQ(QD_TraceKindLibc(), "QD_TRACEMSG_LIBC");
  EXPECT_STREQ(QD_TraceKindWin32(), "QD_TRACEMSG_WIN32");
  EXPECT_STREQ(QD_TraceKindWinsock(), "QD_TRACEMSG_WINSOCK");
  EXPECT_STREQ(QD_TraceKindWin32Exception(), "QD_TRACEMSG_WIN32EXCEPTION");
  EXPECT_STREQ(QD_TraceKindAlloc(), "QD_TRACEMSG_ALLOC");
  // A kind of another unit, compared by its text.
  char own_kind[] = "TRACE_GRAVAAUDIT";
  QD_TRACEMSG_EXT ext = {own_kind, nullptr};
  QD_TRACEMSG rec = {{QD_TraceKindBase(), &ext}, "AUDIT", "", "", 0, 20};
  EXPECT_EQ(QD_TraceExtFind(&rec, "TRACE_GRAVAAUDIT"), &ext);
  EXPECT_EQ(QD_TraceExtFind(&rec, "TRACE_ESCREVEMENSAGEM"), nullptr);
  EXPECT_EQ(QD_TraceKindIs(nullptr, "x"), 0);
  EXPECT_EQ(QD_TraceDispatch(nullptr), QD_EINVAL);
  EXPECT_EQ(QD_TraceFramePush(nullptr), QD_EINVAL);
}

TEST_F(QdTrace, ExceptionsEnableModes) {
  EXPECT_EQ(QD_TraceExceptionsEnable(1), QD_EINVAL);
  EXPECT_EQ(QD_TraceExceptionsEnable(14), QD_EINVAL);
  EXPECT_EQ(QD_TraceExceptionsEnable(15), 0);
  EXPECT_EQ(QD_TraceExceptionsEnable(0), 0);
  EXPECT_EQ(QD_ExceptionHookSet(2, nullptr), QD_EINVAL);
  EXPECT_EQ(QD_ExceptionHookSet(-1, nullptr), QD_EINVAL);
}

TEST_F(QdTrace, WinsockMapperIsStored) {
  auto mapper = [](int32_t) -> QD_STATUS { return QD_ECONNRESET; };
  // The lambda captures nothing and so converts to a plain function pointer, which can be compared
  // with the result. The setter returns the mapper now stored, not the previous one: the second
  // call gives null rather than m.
  QD_TRACE_WINSOCK_MAPPER m = mapper;
  EXPECT_EQ(QD_TraceWinsockSetMapper(m), m);
  EXPECT_EQ(QD_TraceWinsockSetMapper(nullptr), nullptr);
}

// Threads that can no longer be adopted still trace, through a temporary record.
struct ForeignResult {
  bool got_record;
  QD_STATUS outer;
  int calls;
  QD_STATUS inner;
  bool slot_cleared;
  QD_STATUS push, pop, enable;
};

// Set before the first thread starts. The threads run one at a time, each joined before the next,
// so the counters need no lock.
Nested *g_nested;

void *ForeignThread(void *arg) {
  ForeignResult *r = static_cast<ForeignResult *>(arg);
  r->got_record = QD_ThreadDataGet(1) != nullptr;
  if (!r->got_record) {
    // Only the difference counts, and it must be 1: the outer record reaches the handler and the
    // nested one does not.
    int before = g_nested->calls;
    r->outer = QD_TRACE_TEXT(30, "test", "foreign");
    r->calls = g_nested->calls - before;
    r->inner = g_nested->inner;
    // Checks that the temporary record was taken out of the thread's slot after the dispatch; the
    // frame and switch calls below depend on finding none.
    r->slot_cleared = QD_ThreadDataGet(0) == nullptr;
    // Per-thread operations need a record.
    QD_TRACEMSG_SRC f;
    QD_TraceFrameInit(&f, "c", "fn", "file", 1);
    r->push = QD_TraceFramePush(&f);
    r->pop = QD_TraceFramePop();
    r->enable = QD_TraceThreadEnable(0);
  }
  return nullptr;
}

// Starts threads until one gets no record, judges that one and leaves. Exit code 0 means all its
// results were right, 1 that one was wrong, and 2 that twelve threads all got a record.
void ForeignThreadsChild() {
  Nested n = {{NestedFn}, 0, -1};
  g_nested = &n;
  QD_TraceHandlerRegister(&n.base);
  for (int i = 0; i < 12; ++i) {
    ForeignResult r = {};
    pthread_t t;
    pthread_create(&t, nullptr, ForeignThread, &r);
    // The join must come before r is read and before it goes out of scope, since the thread writes
    // into it.
    pthread_join(t, nullptr);
    if (!r.got_record) {
      bool ok = r.outer == 0 && r.calls == 1 && r.inner == QD_FINISHED && r.slot_cleared &&
                r.push == QD_EOPNOTSUPP && r.pop == QD_EOPNOTSUPP && r.enable == QD_EINVAL;
      _exit(ok ? 0 : 1);
    }
  }
  _exit(2);  // never ran out of records
}

TEST_F(QdTrace, ThreadsBeyondTheAdoptedRecordsStillTrace) {
  // The adopted records last for the process: run this in a child.
  EXPECT_EXIT(ForeignThreadsChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
