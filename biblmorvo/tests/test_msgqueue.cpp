// Named message queues: both mailslot codecs on the wire and back, pipes, two processes,
// interrupts, and the failures a reader or writer must report.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "msgqueue.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gwp_meta.h"
#include "morvo_test_time.h"
#include "msgqueue_pattern.h"
#include "plat_fault.h"
#include "plat_ipcdir.h"
#include "plat_mailslot.h"
#include "plat_mailslot_legacy.h"
#include "plat_pipe.h"
#include "qd_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const char kQueue[] = "Morvo/queues/pdvwr.7d";
const char kSysQueue[] = "\\\\.\\mailslot\\Morvo\\queues\\pdvwr.7d";

// Whether thread tid sleeps in poll(), from the system call the kernel shows it blocked in
// ("<number> <arguments>"; "running" while it runs); -1 where that is not readable here.
int AsleepInPoll(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  FILE *f = fopen(path, "r");
  if (f == nullptr) return -1;
  long nr = -1;
  int got = fscanf(f, "%ld", &nr);
  fclose(f);
  if (got != 1) return 0;
#ifdef SYS_poll
  if (nr == SYS_poll) return 1;
#endif
#ifdef SYS_epoll_wait
  if (nr == SYS_epoll_wait) return 1;
#endif
  return nr == SYS_ppoll || nr == SYS_epoll_pwait;
}

// Waits until thread tid is blocked waiting for a message: a read waits (poll, or epoll on a
// mailslot) nowhere else, so this proves it has passed every check before the wait. Where the kernel does not show a thread's
// system call, a pause stands in.
bool WaitUntilWaiting(pid_t tid) {
  if (tid == 0) return false;
  if (AsleepInPoll(tid) < 0) {
    std::this_thread::sleep_for(200ms);
    return true;
  }
  return morvo_test::WaitUntil([&] { return AsleepInPoll(tid) == 1; }, 10000);
}

// Trace records of the queue unit.
struct Capture {
  QD_TRACE_HANDLER handler;
  std::mutex mu;
  std::vector<std::pair<int, std::string>> records;
};
Capture g_capture;

QD_STATUS capture_fn(QD_TRACEMSG *rec, QD_TRACE_HANDLER *) {
  if (rec->category && strcmp(rec->category, "biblmorvo/msgqueue") == 0) {
    std::lock_guard<std::mutex> lock(g_capture.mu);
    g_capture.records.emplace_back(rec->level, rec->text ? rec->text : "");
  }
  return 0;
}

// A child process running prog_msgqueue_peer, its standard output read line by line.
struct Peer {
  pid_t pid = -1;
  FILE *out = nullptr;

  explicit Peer(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> argv;
      std::string prog = MORVO_TEST_BIN_DIR "/prog_msgqueue_peer";
      argv.push_back(const_cast<char *>(prog.c_str()));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
  std::string Line() {
    char buf[256];
    if (out == nullptr || fgets(buf, sizeof buf, out) == nullptr) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int Wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

class MsgQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mq_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    setenv("MORVO_IPC_DIR", (base_ + "/ipc").c_str(), 1);
    setenv("MORVO_DIR", (base_ + "/root").c_str(), 1);
    g_capture.handler.fn = capture_fn;
    g_capture.records.clear();
    ASSERT_EQ(QD_TraceHandlerConfigure(&g_capture.handler, "msgqueue-test",
                                       QD_TRACE_HMODE_INSERT | QD_TRACE_HMODE_FRONT),
              0);
  }
  void TearDown() override {
    QD_TraceHandlerConfigure(nullptr, "msgqueue-test", QD_TRACE_HMODE_REMOVE);
    PLAT_FaultClear(-1);
    for (QD_i_MSGQUEUE *q : open_) QD_MsgQueueClose(&q);
    if (raw_) PLAT_MailslotClose(raw_);
    if (rawpipe_) PLAT_PipeClose(rawpipe_);
    std::string cmd = "rm -rf '" + base_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << base_;
  }
  QD_i_MSGQUEUE *Create(const char *name, uint32_t flags) {
    QD_i_MSGQUEUE *q = nullptr;
    EXPECT_EQ(QD_MsgQueueCreate(&q, name, flags), 0) << name;
    if (q) open_.push_back(q);
    return q;
  }
  QD_i_MSGQUEUE *Open(const char *name, uint32_t flags) {
    QD_i_MSGQUEUE *q = nullptr;
    EXPECT_EQ(QD_MsgQueueOpen(&q, name, flags), 0) << name;
    if (q) open_.push_back(q);
    return q;
  }
  void Close(QD_i_MSGQUEUE *q) {
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (*it == q) {
        open_.erase(it);
        break;
      }
    EXPECT_EQ(QD_MsgQueueClose(&q), 0);
  }
  // A platform-level reader of the mailslot: sees each datagram as it is.
  void RawReader(const char *sysname = kSysQueue) {
    ASSERT_EQ(PLAT_MailslotCreate(&raw_, sysname), 0);
  }
  Bytes RawPiece() {
    Bytes b(PLAT_MAILSLOT_MSG_MAX);
    size_t n = 0;
    EXPECT_EQ(PLAT_MailslotWait(raw_, nullptr, 2000), 0);
    EXPECT_EQ(PLAT_MailslotReceive(raw_, b.data(), b.size(), &n), 0);
    b.resize(n);
    return b;
  }
  bool RawEmpty() {
    size_t n;
    return PLAT_MailslotWait(raw_, nullptr, 100) == ETIMEDOUT &&
           PLAT_MailslotNextSize(raw_, &n) == EAGAIN;
  }
  // A platform-level writer into the mailslot: sends datagrams as they are.
  PLAT_MAILSLOT *RawWriter(const char *sysname = kSysQueue) {
    PLAT_MAILSLOT *w = nullptr;
    EXPECT_EQ(PLAT_MailslotOpen(&w, sysname), 0);
    return w;
  }
  static QD_STATUS Read(QD_i_MSGQUEUE *q, Bytes *out, uint32_t size = 100000) {
    out->assign(size, 0);
    uint32_t len = 0;
    QD_STATUS st = QD_MsgQueueRead(&q, out->data(), size, &len);
    out->resize(len);
    return st;
  }
  static QD_STATUS Write(QD_i_MSGQUEUE *q, const Bytes &m) {
    return QD_MsgQueueWrite(&q, m.data(), uint32_t(m.size()));
  }
  size_t TracesContaining(const std::string &what) {
    std::lock_guard<std::mutex> lock(g_capture.mu);
    size_t n = 0;
    for (auto &r : g_capture.records)
      if (r.first == 30 && r.second.find(what) != std::string::npos) ++n;
    return n;
  }

  std::string base_;
  std::vector<QD_i_MSGQUEUE *> open_;
  PLAT_MAILSLOT *raw_ = nullptr;
  PLAT_PIPE *rawpipe_ = nullptr;
};

Bytes B(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Names, flags, roles ----------------------------------------------------------------

TEST_F(MsgQueue, SystemNames) {
  char sys[80];
  ASSERT_EQ(QD_MsgQueueSystemName(sys, sizeof sys, kQueue, 3), 0);
  EXPECT_STREQ(sys, kSysQueue);
  ASSERT_EQ(QD_MsgQueueSystemName(sys, sizeof sys, "Morvo\\Drivers/TX-7d", 0), 0);
  EXPECT_STREQ(sys, "\\\\.\\pipe\\quillonardextro:Morvo:Drivers:TX-7d");
  EXPECT_EQ(QD_MsgQueueSystemName(sys, 10, kQueue, 3), QD_ENAMETOOLONG);
}

TEST_F(MsgQueue, BadNamesAndFlagsGive22AndNoHandle) {
  for (const char *name : {"a<b", "a>b", "a\"b", "a:b", "a|b", "a?b", "a*b", ""}) {
    QD_i_MSGQUEUE *q = reinterpret_cast<QD_i_MSGQUEUE *>(1);
    EXPECT_EQ(QD_MsgQueueCreate(&q, name, 3), QD_EINVAL) << name;
    EXPECT_EQ(q, nullptr);
    q = reinterpret_cast<QD_i_MSGQUEUE *>(1);
    EXPECT_EQ(QD_MsgQueueOpen(&q, name, 5), QD_EINVAL) << name;
    EXPECT_EQ(q, nullptr);
  }
  // "\\.\mailslot\" has 13 characters: a 51-character name makes 64, one more is too long.
  const std::string n51(51, 'q'), n52(52, 'q');
  QD_i_MSGQUEUE *q = nullptr;
  EXPECT_EQ(QD_MsgQueueCreate(&q, n52.c_str(), 3), QD_EINVAL);
  EXPECT_EQ(q, nullptr);
  Close(Create(n51.c_str(), 3));
  for (uint32_t flags : {0x80u, 0x40u, 0x08u, 0x100u}) {
    EXPECT_EQ(QD_MsgQueueCreate(&q, kQueue, flags), QD_EINVAL) << flags;
    EXPECT_EQ(q, nullptr);
  }
  EXPECT_GE(TracesContaining("refused"), 1u);
}

TEST_F(MsgQueue, WriterNeedsReaderAndOnlyOneReader) {
  QD_i_MSGQUEUE *w = reinterpret_cast<QD_i_MSGQUEUE *>(1);
  EXPECT_EQ(QD_MsgQueueOpen(&w, kQueue, 5), QD_ENOENT);
  EXPECT_EQ(w, nullptr);
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  ASSERT_NE(r, nullptr);
  QD_i_MSGQUEUE *r2 = reinterpret_cast<QD_i_MSGQUEUE *>(1);
  EXPECT_EQ(QD_MsgQueueCreate(&r2, kQueue, 3), QD_EEXIST);
  EXPECT_EQ(r2, nullptr);
  w = Open(kQueue, 5);
  ASSERT_NE(w, nullptr);
  // Each end refuses the other's operations.
  Bytes buf;
  EXPECT_EQ(Read(w, &buf), QD_EOPNOTSUPP);
  EXPECT_EQ(Write(r, B("x")), QD_EOPNOTSUPP);
  EXPECT_EQ(QD_MsgQueueWriteControl(&r, nullptr, 0, QD_MSGQUEUE_ANNOUNCE), QD_EOPNOTSUPP);
  EXPECT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, QD_MSGQUEUE_ANNOUNCE), QD_ENOSYS);
  EXPECT_EQ(QD_MsgQueueInterrupt(&w), QD_ENOSYS);
  // The reader goes: the writer learns it.
  Close(r);
  EXPECT_EQ(Write(w, B("x")), QD_ECONNREFUSED);
}

TEST_F(MsgQueue, RefusedIpcDirectoryIsReportedClearly) {
  ASSERT_EQ(mkdir((base_ + "/ipc").c_str(), 0777), 0);
  ASSERT_EQ(chmod((base_ + "/ipc").c_str(), 0770), 0);
  QD_i_MSGQUEUE *q = nullptr;
  EXPECT_EQ(QD_MsgQueueCreate(&q, kQueue, 3), QD_EACCES);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(TracesContaining("group or others"), 1u);
  // Owned by another user (as root the directory can be given away).
  ASSERT_EQ(chmod((base_ + "/ipc").c_str(), 0700), 0);
  if (geteuid() == 0 && chown((base_ + "/ipc").c_str(), 65534, (gid_t)-1) == 0) {
    EXPECT_EQ(QD_MsgQueueOpen(&q, kQueue, 5), QD_EACCES);
    EXPECT_EQ(TracesContaining("owned by user 65534"), 1u);
  }
}

// ---- The legacy codec ---------------------------------------------------------------------

TEST_F(MsgQueue, LegacyPiecesOnTheWire) {
  RawReader();
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_NE(w, nullptr);
  const Bytes m1 = MqPattern(16385, 1);
  ASSERT_EQ(Write(w, m1), 0);
  Bytes p = RawPiece();
  ASSERT_EQ(p.size(), 16384u);
  EXPECT_EQ(p, Cat(Bytes{0xFF, 0xFF}, Bytes(m1.begin() + 2, m1.begin() + 16384)));
  EXPECT_EQ(RawPiece(), (Bytes{m1[0], m1[1], m1[16384]}));
  const Bytes m2 = MqPattern(40000, 2);
  ASSERT_EQ(Write(w, m2), 0);
  EXPECT_EQ(RawPiece().size(), 16384u);
  EXPECT_EQ(RawPiece().size(), 16384u);
  p = RawPiece();
  EXPECT_EQ(p.size(), 7236u);
  EXPECT_EQ(p[0], m2[0]);
  EXPECT_EQ(p[1], m2[1]);
  // A message of up to 16,384 bytes is one write as it is; an empty one is an empty write.
  const Bytes m3 = MqPattern(16384, 3);
  ASSERT_EQ(Write(w, m3), 0);
  EXPECT_EQ(RawPiece(), m3);
  ASSERT_EQ(QD_MsgQueueWrite(&w, nullptr, 0), 0);
  EXPECT_EQ(RawPiece(), Bytes{});
  EXPECT_TRUE(RawEmpty());
}

TEST_F(MsgQueue, LegacyRefusals) {
  RawReader();
  QD_i_MSGQUEUE *w5 = Open(kQueue, 5);
  QD_i_MSGQUEUE *w1 = Open(kQueue, 1);
  ASSERT_TRUE(w5 && w1);
  // Beginning 0xFF 0xFF, any length: 22 and nothing on the wire.
  for (size_t len : {2u, 100u, 40000u}) {
    Bytes m = MqPattern(len, 7);
    m[0] = m[1] = 0xFF;
    EXPECT_EQ(Write(w5, m), QD_EINVAL) << len;
    EXPECT_EQ(Write(w1, m), QD_EINVAL) << len;
  }
  // Longer than one piece without the split option.
  EXPECT_EQ(Write(w1, MqPattern(16385, 1)), GWP_EKEPT);
  EXPECT_TRUE(RawEmpty());
  // Neither failure left anything behind for the next write.
  ASSERT_EQ(Write(w5, B("next")), 0);
  EXPECT_EQ(RawPiece(), B("next"));
  EXPECT_TRUE(RawEmpty());
}

TEST_F(MsgQueue, LegacyJoinAndItsFailures) {
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  PLAT_MAILSLOT *raw = RawWriter();
  ASSERT_TRUE(r && w && raw);
  const size_t sizes[] = {0, 1, 2, 3, 16384, 16385, 32766, 32767, 40000, 70000};
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(Write(w, MqPattern(sizes[i], i)), 0);
  for (size_t i = 0; i < 10; ++i) {
    Bytes got;
    ASSERT_EQ(Read(r, &got), 0) << sizes[i];
    EXPECT_EQ(got, MqPattern(sizes[i], i)) << sizes[i];
  }
  // A continuation piece followed by a piece too short to end it: 74, the pieces are dropped
  // and traced, and the next message reads whole.
  Bytes cont(16384, 0x33);
  cont[0] = cont[1] = 0xFF;
  ASSERT_EQ(PLAT_MailslotSend(raw, cont.data(), cont.size()), 0);
  ASSERT_EQ(PLAT_MailslotSend(raw, "z", 1), 0);
  const Bytes good = MqPattern(20000, 5);
  ASSERT_EQ(Write(w, good), 0);
  Bytes got;
  EXPECT_EQ(Read(r, &got), QD_EBADMSG);
  EXPECT_EQ(TracesContaining("malformed legacy message was dropped"), 1u);
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, good);
  // A message longer than the buffer: its start and 90; the next one is whole.
  ASSERT_EQ(Write(w, good), 0);
  ASSERT_EQ(Write(w, B("after")), 0);
  EXPECT_EQ(Read(r, &got, 16384), QD_EMSGSIZE);
  EXPECT_EQ(got, Bytes(good.begin(), good.begin() + 16384));
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("after"));
  PLAT_MailslotClose(raw);
}

TEST_F(MsgQueue, LegacyReaderWithoutJoinTakesPiecesAsMessages) {
  QD_i_MSGQUEUE *r = Create(kQueue, 1);
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_TRUE(r && w);
  const Bytes m = MqPattern(16385, 4);
  ASSERT_EQ(Write(w, m), 0);
  Bytes got;
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got.size(), 16384u);
  EXPECT_EQ(got[0], 0xFF);
  EXPECT_EQ(got[1], 0xFF);
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(MsgQueue, ReferenceLegacyPeerInBothDirections) {
  // The manager's form of the name: "\\.\mailslot\Morvo" followed by its own queue text.
  const std::string manager = std::string("\\\\.\\mailslot\\Morvo") + "\\queues\\pdvrd.7d";
  PLAT_MAILSLOT *ref = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&ref, manager.c_str()), 0);
  QD_i_MSGQUEUE *w = Open("Morvo/queues/pdvrd.7d", 5);
  ASSERT_NE(w, nullptr);
  const Bytes m = MqPattern(40000, 11);
  ASSERT_EQ(Write(w, m), 0);
  void *msg = nullptr;
  size_t len = 0;
  ASSERT_EQ(PLAT_MailslotLegacyRead(ref, nullptr, &msg, &len), 0);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len), m);
  PLAT_MailslotLegacyFree(msg, len);
  PLAT_MailslotClose(ref);
  // The other way: split by the reference writer, read whole by a joining reader.
  QD_i_MSGQUEUE *r = Create("Morvo/queues/pdvrd.7d", 3);
  ASSERT_NE(r, nullptr);
  PLAT_MAILSLOT *refw = nullptr;
  ASSERT_EQ(PLAT_MailslotOpen(&refw, manager.c_str()), 0);
  ASSERT_EQ(PLAT_MailslotLegacyWrite(refw, m.data(), m.size(), nullptr), 0);
  Bytes got;
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, m);
  PLAT_MailslotClose(refw);
}

// ---- The chunk codec ----------------------------------------------------------------------

TEST_F(MsgQueue, ChunksOnTheWire) {
  RawReader();
  QD_i_MSGQUEUE *w = Open(kQueue, 0x41);
  ASSERT_NE(w, nullptr);
  const Bytes fa = {0xFE, 0xFF, 0xFD, 0xFA}, fb = {0xFE, 0xFF, 0xFD, 0xFB};
  const Bytes m = MqPattern(16381, 1);
  ASSERT_EQ(Write(w, m), 0);
  EXPECT_EQ(RawPiece(), Cat(fb, Bytes(m.begin(), m.begin() + 16380)));
  EXPECT_EQ(RawPiece(), Cat(fa, Bytes{m[16380]}));
  const Bytes m2 = MqPattern(16380, 2);
  ASSERT_EQ(Write(w, m2), 0);
  EXPECT_EQ(RawPiece(), Cat(fa, m2));
  ASSERT_EQ(QD_MsgQueueWrite(&w, nullptr, 0), 0);
  EXPECT_EQ(RawPiece(), fa);
  ASSERT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, QD_MSGQUEUE_ANNOUNCE), 0);
  EXPECT_EQ(RawPiece(), (Bytes{0xFE, 0xFF, 0xFD, 0xFC}));
  ASSERT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, QD_MSGQUEUE_ANSWER), 0);
  EXPECT_EQ(RawPiece(), (Bytes{0xFE, 0xFF, 0xFD, 0xFD}));
  EXPECT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, 4097), QD_EINVAL);
  // A chunk-mode message may begin 0xFF 0xFF.
  Bytes ff = {0xFF, 0xFF, 1};
  ASSERT_EQ(Write(w, ff), 0);
  EXPECT_EQ(RawPiece(), Cat(fa, ff));
  EXPECT_TRUE(RawEmpty());
}

// Several messages written as one: each is built before the first leaves, the caller's step
// runs with nothing on the wire, then the pieces go in order; a failed send counts the
// messages wholly sent and drops the rest.
TEST_F(MsgQueue, ManyMessagesAreAllBuiltBeforeAnyLeaves) {
  RawReader();
  QD_i_MSGQUEUE *w = Open(kQueue, 0x41);
  ASSERT_NE(w, nullptr);
  const Bytes fa = {0xFE, 0xFF, 0xFD, 0xFA}, fb = {0xFE, 0xFF, 0xFD, 0xFB};
  const Bytes m1 = MqPattern(16381, 1), m2 = B("dois"), m3 = B("tres");
  const void *msgs[] = {m1.data(), m2.data(), m3.data()};
  const uint32_t lens[] = {uint32_t(m1.size()), uint32_t(m2.size()), uint32_t(m3.size())};
  struct Antes {
    PLAT_MAILSLOT *raw;
    int chamadas = 0;
    bool vazio = false;
  } antes{raw_};
  auto passo = [](void *c) {
    Antes *a = static_cast<Antes *>(c);
    ++a->chamadas;
    size_t n;
    a->vazio = PLAT_MailslotWait(a->raw, nullptr, 100) == ETIMEDOUT &&
               PLAT_MailslotNextSize(a->raw, &n) == EAGAIN;
  };
  uint32_t enviados = 99;
  ASSERT_EQ(QD_MsgQueueWriteMany(&w, msgs, lens, 3, passo, &antes, &enviados), 0);
  EXPECT_EQ(enviados, 3u);
  EXPECT_EQ(antes.chamadas, 1);
  EXPECT_TRUE(antes.vazio);
  EXPECT_EQ(RawPiece(), Cat(fb, Bytes(m1.begin(), m1.begin() + 16380)));
  EXPECT_EQ(RawPiece(), Cat(fa, Bytes{m1[16380]}));
  EXPECT_EQ(RawPiece(), Cat(fa, m2));
  EXPECT_EQ(RawPiece(), Cat(fa, m3));
  EXPECT_TRUE(RawEmpty());
  // The third piece (the second message) is refused: one message went, nothing follows.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, EIO, 2, 1), 0);
  EXPECT_NE(QD_MsgQueueWriteMany(&w, msgs, lens, 3, passo, &antes, &enviados), 0);
  EXPECT_EQ(enviados, 1u);
  EXPECT_EQ(RawPiece().size(), 16384u);
  EXPECT_EQ(RawPiece(), Cat(fa, Bytes{m1[16380]}));
  EXPECT_TRUE(RawEmpty());
  ASSERT_EQ(Write(w, m3), 0);
  EXPECT_EQ(RawPiece(), Cat(fa, m3));
  uint32_t nenhum = 0;
  EXPECT_EQ(QD_MsgQueueWriteMany(&w, msgs, lens, QD_MSGQUEUE_MANY_MAX + 1, nullptr, nullptr,
                                 &nenhum),
            QD_EINVAL);
}

TEST_F(MsgQueue, ChunkReaderRefusesMalformedChunksAndGoesOn) {
  QD_i_MSGQUEUE *r = Create(kQueue, 0x41);
  PLAT_MAILSLOT *raw = RawWriter();
  ASSERT_TRUE(r && raw);
  auto send = [&](const Bytes &b) { ASSERT_EQ(PLAT_MailslotSend(raw, b.data(), b.size()), 0); };
  const Bytes bad[] = {
      {0xFE, 0xFF, 0xFE, 0xFA, 'x'},  // wrong magic
      {0xFE, 0xFF, 0xFD},             // 3 bytes
      {0xFE, 0xFF, 0xFD, 0xF9, 'y'},  // unknown type
      {},                             // empty
  };
  int k = 0;
  for (const Bytes &b : bad) {
    send(b);
    send({0xFE, 0xFF, 0xFD, 0xFA, 'o', 'k', uint8_t('0' + k)});
    Bytes got;
    EXPECT_EQ(Read(r, &got), QD_EBADMSG) << k;
    ASSERT_EQ(Read(r, &got), 0) << k;
    EXPECT_EQ(got, (Bytes{'o', 'k', uint8_t('0' + k)}));
    ++k;
  }
  // An open multi-chunk message broken by a non-chunk: both dropped.
  send({0xFE, 0xFF, 0xFD, 0xFB, 'a'});
  send(B("legacy"));
  send({0xFE, 0xFF, 0xFD, 0xFA, 'b'});
  Bytes got;
  EXPECT_EQ(Read(r, &got), QD_EBADMSG);
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("b"));
  EXPECT_EQ(TracesContaining("malformed chunk message was dropped"), 5u);
  PLAT_MailslotClose(raw);
}

TEST_F(MsgQueue, ChunkControlMessages) {
  QD_i_MSGQUEUE *r = Create(kQueue, 0x41);
  QD_i_MSGQUEUE *w = Open(kQueue, 0x41);
  PLAT_MAILSLOT *raw = RawWriter();
  ASSERT_TRUE(r && w && raw);
  // An answer is never seen; an announce gives 305.
  ASSERT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, QD_MSGQUEUE_ANSWER), 0);
  ASSERT_EQ(QD_MsgQueueWriteControl(&w, nullptr, 0, QD_MSGQUEUE_ANNOUNCE), 0);
  ASSERT_EQ(Write(w, B("data")), 0);
  Bytes got;
  EXPECT_EQ(Read(r, &got), QD_NEGREQUEST);
  EXPECT_EQ(got.size(), 0u);
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("data"));
  // FB then FC ends the message as a control message carrying the first chunk's payload.
  const Bytes fb = {0xFE, 0xFF, 0xFD, 0xFB, 'p', 'q'}, fc = {0xFE, 0xFF, 0xFD, 0xFC};
  ASSERT_EQ(PLAT_MailslotSend(raw, fb.data(), fb.size()), 0);
  ASSERT_EQ(PLAT_MailslotSend(raw, fc.data(), fc.size()), 0);
  EXPECT_EQ(Read(r, &got), QD_NEGREQUEST);
  EXPECT_EQ(got, B("pq"));
  PLAT_MailslotClose(raw);
}

TEST_F(MsgQueue, MismatchedCodecs) {
  // A legacy reader fed by chunks delivers each chunk, header included.
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  QD_i_MSGQUEUE *w = Open(kQueue, 0x41);
  ASSERT_TRUE(r && w);
  const Bytes m = MqPattern(16381, 3);
  ASSERT_EQ(Write(w, m), 0);
  Bytes got;
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got.size(), 16384u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0xFE, 0xFF, 0xFD, 0xFB}));
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, (Bytes{0xFE, 0xFF, 0xFD, 0xFA, m[16380]}));
  Close(w);
  Close(r);
  // A chunk reader fed by a legacy writer refuses the first message.
  r = Create(kQueue, 0x41);
  w = Open(kQueue, 5);
  ASSERT_TRUE(r && w);
  ASSERT_EQ(Write(w, B("legacy")), 0);
  EXPECT_EQ(Read(r, &got), QD_EBADMSG);
}

TEST_F(MsgQueue, OverlongInputIsDroppedWholeAndReadingGoesOn) {
  // Longer than the engine keeps (4 MiB): 74 once, its remaining pieces are passed over, and
  // the next message arrives whole, in both codecs.
  for (uint32_t flags : {3u, 0x41u}) {
    QD_i_MSGQUEUE *r = Create(kQueue, flags);
    QD_i_MSGQUEUE *w = Open(kQueue, flags == 3u ? 5u : flags);
    ASSERT_TRUE(r && w);
    ASSERT_EQ(Write(w, MqPattern(5000000, 1)), 0);
    ASSERT_EQ(Write(w, B("after")), 0);
    Bytes got;
    EXPECT_EQ(Read(r, &got), QD_EBADMSG) << flags;
    ASSERT_EQ(Read(r, &got), 0) << flags;
    EXPECT_EQ(got, B("after")) << flags;
    Close(w);
    Close(r);
  }
  // A datagram longer than any mailslot message, from a plain socket.
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  ASSERT_NE(r, nullptr);
  char path[108];
  ASSERT_EQ(PLAT_IpcPath(kSysQueue, 0, path, sizeof path), 0);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  Bytes huge(30000, 'h');
  ASSERT_EQ(send(fd, huge.data(), huge.size(), 0), ssize_t(huge.size()));
  ASSERT_EQ(send(fd, "fine", 4, 0), 4);
  close(fd);
  Bytes got;
  EXPECT_EQ(Read(r, &got), QD_EBADMSG);
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("fine"));
}

// ---- Write size retry ---------------------------------------------------------------------

TEST_F(MsgQueue, RefusedWriteSizeIsHalvedWhileNothingWentOut) {
  RawReader();
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_NE(w, nullptr);
  // The transport refuses the first piece as too large: the message goes out in pieces of
  // 8,192 bytes, and later messages keep that size.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, EMSGSIZE, 0, 1), 0);
  const Bytes m = MqPattern(40000, 8);
  ASSERT_EQ(Write(w, m), 0);
  std::vector<size_t> sizes;
  Bytes joined;
  for (int i = 0; i < 5; ++i) sizes.push_back(RawPiece().size());
  EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 8192, 8192, 7240}));
  EXPECT_TRUE(RawEmpty());
  ASSERT_EQ(Write(w, MqPattern(10000, 9)), 0);
  EXPECT_EQ(RawPiece().size(), 8192u);
  EXPECT_EQ(RawPiece().size(), 1810u);
  // A refusal after a piece went out is not retried, and nothing of that message follows
  // the next one.
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, EMSGSIZE, 1, 1), 0);
  EXPECT_EQ(Write(w, m), QD_EMSGSIZE);
  EXPECT_EQ(RawPiece().size(), 8192u);
  ASSERT_EQ(Write(w, B("tail")), 0);
  EXPECT_EQ(RawPiece(), B("tail"));
  EXPECT_TRUE(RawEmpty());
  EXPECT_GE(TracesContaining("PLAT_MailslotSend"), 2u);
}

TEST_F(MsgQueue, HalvedChunksStillJoin) {
  QD_i_MSGQUEUE *r = Create(kQueue, 0x41);
  QD_i_MSGQUEUE *w = Open(kQueue, 0x41);
  ASSERT_TRUE(r && w);
  ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_WRITE, EMSGSIZE, 0, 3), 0);  // down to 2,048
  const Bytes m = MqPattern(40000, 10);
  ASSERT_EQ(Write(w, m), 0);
  Bytes got;
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, m);
}

// ---- Interrupt and close ------------------------------------------------------------------

TEST_F(MsgQueue, OneInterruptEndsOneWait) {
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_TRUE(r && w);
  // Blocked, then interrupted from another thread once the wait has begun.
  const pid_t reader_tid = gettid();
  std::thread t([&] {
    EXPECT_TRUE(WaitUntilWaiting(reader_tid)) << "the read never began its wait";
    std::this_thread::sleep_for(100ms);
    QD_MsgQueueInterrupt(&r);
  });
  Bytes got;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(r, &got), QD_EINTR);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms);
  t.join();
  // Interrupted while nobody waits: the next wait ends with 4, and only that one.
  ASSERT_EQ(QD_MsgQueueInterrupt(&r), 0);
  EXPECT_EQ(Read(r, &got), QD_EINTR);
  std::thread t2([&] {
    std::this_thread::sleep_for(100ms);
    Write(w, B("later"));
  });
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("later"));
  t2.join();
}

TEST_F(MsgQueue, AMessageAlreadyThereComesBeforeAnInterruptAfterAReadThatWaited) {
  for (auto flags : {std::make_pair(3u, 5u), std::make_pair(0x41u, 0x41u)}) {
    QD_i_MSGQUEUE *r = Create(kQueue, flags.first);
    QD_i_MSGQUEUE *w = Open(kQueue, flags.second);
    ASSERT_TRUE(r && w);
    // A read that has to wait for its message, as a reader answering one message at a time.
    const pid_t reader_tid = gettid();
    std::thread t([&] {
      EXPECT_TRUE(WaitUntilWaiting(reader_tid)) << "the read never began its wait";
      Write(w, B("first"));
    });
    Bytes got;
    ASSERT_EQ(Read(r, &got), 0);
    EXPECT_EQ(got, B("first"));
    t.join();
    // The next message is there before the interrupt: the read takes it, and the interrupt
    // ends the read after it.
    ASSERT_EQ(Write(w, B("second")), 0);
    ASSERT_EQ(QD_MsgQueueInterrupt(&r), 0);
    ASSERT_EQ(Read(r, &got), 0) << flags.first;
    EXPECT_EQ(got, B("second"));
    EXPECT_EQ(Read(r, &got), QD_EINTR) << flags.first;
    ASSERT_EQ(Write(w, B("third")), 0);
    ASSERT_EQ(Read(r, &got), 0);
    EXPECT_EQ(got, B("third"));
    Close(w);
    Close(r);
  }
}

TEST_F(MsgQueue, CloseFromAnotherThreadStopsTheReaderFirst) {
  QD_i_MSGQUEUE *r = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&r, kQueue, 0x41), 0);
  std::atomic<int> result{-1};
  std::atomic<pid_t> reader_tid{0};
  std::thread reader([&] {
    Bytes buf(100);
    uint32_t len;
    reader_tid = gettid();
    result = QD_MsgQueueRead(&r, buf.data(), 100, &len);
  });
  // Closed only once the reader is inside its wait: closing first would leave it a freed handle.
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return reader_tid.load() != 0; }, 10000));
  EXPECT_TRUE(WaitUntilWaiting(reader_tid.load())) << "the reader never began its wait";
  EXPECT_EQ(QD_MsgQueueClose(&r), 0);
  // The reader had left its wait before the record went (a sanitizer build also sees any use
  // of the freed record). Storing what the call answered comes after the call and may still
  // be pending here, so that is read after the join.
  EXPECT_NE(AsleepInPoll(reader_tid.load()), 1) << "closed while the reader still waited";
  reader.join();
  EXPECT_EQ(result.load(), QD_EINTR);
  // The name is free again.
  Close(Create(kQueue, 0x41));
}

// ---- A reader that does not read ----------------------------------------------------------

TEST_F(MsgQueue, BusyReaderDoesNotStallWriters) {
  QD_i_MSGQUEUE *r = Create(kQueue, 3);
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_TRUE(r && w);
  auto size_of = [](int i) { return size_t(100 + (i * 7919) % 30000); };
  std::atomic<bool> done{false};
  std::vector<QD_STATUS> results(500, -1);
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) results[i] = Write(w, MqPattern(size_of(i), i));
    done = true;
  });
  std::this_thread::sleep_for(3s);
  // All writes were over before the reader began.
  EXPECT_TRUE(done.load());
  writer.join();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(results[i], 0) << i;
  for (int i = 0; i < 500; ++i) {
    Bytes got;
    ASSERT_EQ(Read(r, &got), 0) << i;
    ASSERT_EQ(got, MqPattern(size_of(i), i)) << i;
  }
}

// ---- Two processes ------------------------------------------------------------------------

class TwoProcesses : public MsgQueue,
                     public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

TEST_P(TwoProcesses, MessagesArriveIntactAndInOrder) {
  const uint32_t rflags = GetParam().first, wflags = GetParam().second;
  const std::vector<size_t> sizes = {1, 16384, 16385, 40000};
  Peer reader({"reader", kQueue, std::to_string(rflags), "1", "16384", "16385", "40000"});
  ASSERT_EQ(reader.Line(), "ready 0");
  QD_i_MSGQUEUE *w = Open(kQueue, wflags);
  ASSERT_NE(w, nullptr);
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(Write(w, MqPattern(sizes[i], i)), 0);
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(reader.Line(), "ok " + std::to_string(i));
  EXPECT_EQ(reader.Wait(), 0);
  // And from a writer process to a reader here.
  Close(w);
  QD_i_MSGQUEUE *r = Create(kQueue, rflags);
  ASSERT_NE(r, nullptr);
  Peer writer({"writer", kQueue, std::to_string(wflags), "1", "16384", "16385", "40000"});
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes got;
    ASSERT_EQ(Read(r, &got), 0);
    EXPECT_EQ(got, MqPattern(sizes[i], i)) << i;
  }
  EXPECT_EQ(writer.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoProcesses,
                         ::testing::Values(std::make_pair(3u, 5u), std::make_pair(0x41u, 0x41u),
                                           std::make_pair(7u, 7u)));

TEST_F(MsgQueue, KilledReaderIsReplacedAndReachedAgain) {
  Peer holder({"hold", kQueue, "3"});
  ASSERT_EQ(holder.Line(), "ready 0");
  QD_i_MSGQUEUE *r = nullptr;
  EXPECT_EQ(QD_MsgQueueCreate(&r, kQueue, 3), QD_EEXIST);
  EXPECT_EQ(r, nullptr);
  QD_i_MSGQUEUE *w = Open(kQueue, 5);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Write(w, B("to the first")), 0);
  holder.Kill();
  r = Create(kQueue, 3);
  ASSERT_NE(r, nullptr);
  // The old writer reached the dead reader; it fails, and a reopened writer reaches the new.
  EXPECT_NE(Write(w, B("lost")), 0);
  Close(w);
  w = Open(kQueue, 5);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Write(w, B("to the second")), 0);
  Bytes got;
  ASSERT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got, B("to the second"));
}

// ---- Pipes --------------------------------------------------------------------------------

TEST_F(MsgQueue, PipeCarriesOneGwpFrameAndOneWriter) {
  char sys[80];
  ASSERT_EQ(QD_MsgQueueSystemName(sys, sizeof sys, kQueue, 0), 0);
  ASSERT_EQ(PLAT_PipeCreate(&rawpipe_, sys), 0);
  QD_i_MSGQUEUE *w = Open(kQueue, 0);
  ASSERT_NE(w, nullptr);
  QD_i_MSGQUEUE *w2 = reinterpret_cast<QD_i_MSGQUEUE *>(1);
  EXPECT_EQ(QD_MsgQueueOpen(&w2, kQueue, 0), QD_EBUSY);
  EXPECT_EQ(w2, nullptr);
  const Bytes m = MqPattern(40000, 12);
  ASSERT_EQ(Write(w, m), 0);
  Bytes want(GWP_FrameMagic, GWP_FrameMagic + GWP_MAGIC_LEN);
  want = Cat(Cat(Cat(want, B("40000[")), m), B("]"));
  Bytes got;
  while (got.size() < want.size()) {
    ASSERT_EQ(PLAT_PipeWait(rawpipe_, nullptr, 2000), 0);
    if (PLAT_PipeAccept(rawpipe_) != 0) continue;
    Bytes buf(65536);
    size_t n = 0;
    int rc = PLAT_PipeRead(rawpipe_, buf.data(), buf.size(), &n);
    if (rc == EAGAIN) continue;
    ASSERT_EQ(rc, 0);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(got, want);
}

TEST_F(MsgQueue, PipeKeepsTheRestOfALongMessage) {
  QD_i_MSGQUEUE *r = Create(kQueue, 0x20);
  QD_i_MSGQUEUE *w = Open(kQueue, 0);
  ASSERT_TRUE(r && w);
  const Bytes m = MqPattern(20000, 13);
  ASSERT_EQ(Write(w, m), 0);
  ASSERT_EQ(Write(w, B("next")), 0);
  Bytes got;
  EXPECT_EQ(Read(r, &got, 16384), QD_EMSGSIZE);
  EXPECT_EQ(got, Bytes(m.begin(), m.begin() + 16384));
  EXPECT_EQ(Read(r, &got, 16384), 0);
  EXPECT_EQ(got, Bytes(m.begin() + 16384, m.end()));
  EXPECT_EQ(Read(r, &got, 16384), 0);
  EXPECT_EQ(got, B("next"));
  // The writer goes: the pipe is broken for good.
  Close(w);
  EXPECT_EQ(Read(r, &got), QD_EPIPE);
}

TEST_F(MsgQueue, PipeWithoutKeepDropsTheRest) {
  QD_i_MSGQUEUE *r = Create(kQueue, 0x30);  // 0x10 cancels 0x20
  QD_i_MSGQUEUE *w = Open(kQueue, 0);
  ASSERT_TRUE(r && w);
  const Bytes m = MqPattern(20000, 14);
  ASSERT_EQ(Write(w, m), 0);
  ASSERT_EQ(QD_MsgQueueWrite(&w, nullptr, 0), 0);
  Bytes got;
  EXPECT_EQ(Read(r, &got, 16384), QD_EMSGSIZE);
  EXPECT_EQ(got, Bytes(m.begin(), m.begin() + 16384));
  EXPECT_EQ(Read(r, &got), 0);
  EXPECT_EQ(got.size(), 0u);  // the empty message, not the rest of the long one
}

}  // namespace
