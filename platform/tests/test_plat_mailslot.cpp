// Mailslots: one reader, writers by name, boundaries, the memory queue and its limits.
#include "plat_mailslot.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc_fixture.h"
#include "morvo_test_syscall.h"
#include "plat_fault.h"
#include "plat_ipcdir.h"

namespace {

const char kName[] = "\\\\.\\mailslot\\Morvo\\queues\\pdvwr.7d";

using Mailslot = IpcTest;

// A thread body that ends a wait of the calling thread once that wait is under way: when the
// caller sleeps in its epoll wait (or after 10 s, *dormiu then false), it runs `acao`.
template <typename Acao>
std::function<void()> ActsWhenAsleep(bool *dormiu, Acao acao) {
  const pid_t leitor = gettid();
  return [=] {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(*dormiu = morvo_test::SleepsInSyscall(leitor, {SYS_epoll_wait, SYS_epoll_pwait})) &&
           std::chrono::steady_clock::now() < fim) {
      std::this_thread::yield();
    }
    acao();
  };
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

// Takes the next message, waiting up to 2 s.
int ReceiveWait(PLAT_MAILSLOT *r, std::vector<uint8_t> *out) {
  int rc = PLAT_MailslotWait(r, nullptr, 2000);
  if (rc != 0) return rc;
  out->assign(PLAT_MAILSLOT_MSG_MAX, 0);
  size_t n = 0;
  rc = PLAT_MailslotReceive(r, out->data(), out->size(), &n);
  out->resize(rc == 0 ? n : 0);
  return rc;
}

TEST_F(Mailslot, MessagesKeepBoundariesAndOrder) {
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0) << PLAT_IpcLastError();
  EXPECT_EQ(PLAT_MailslotIsReader(r), 1);
  // The writer names it another way: same mailslot.
  ASSERT_EQ(PLAT_MailslotOpen(&w, "//./MailSlot/morvo/Queues/PDVWR.7D"), 0) << PLAT_IpcLastError();
  EXPECT_EQ(PLAT_MailslotIsReader(w), 0);
  const size_t sizes[] = {1, 0, 16384, 2, 100};
  for (size_t i = 0; i < 5; ++i) {
    auto m = Pattern(sizes[i], uint8_t(i));
    ASSERT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0);
  }
  for (size_t i = 0; i < 5; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(ReceiveWait(r, &got), 0);
    EXPECT_EQ(got, Pattern(sizes[i], uint8_t(i))) << i;
  }
  std::vector<uint8_t> big(16385);
  EXPECT_EQ(PLAT_MailslotSend(w, big.data(), big.size()), EMSGSIZE);
  // Wrong direction.
  size_t n;
  EXPECT_EQ(PLAT_MailslotSend(r, big.data(), 1), EBADF);
  EXPECT_EQ(PLAT_MailslotReceive(w, big.data(), big.size(), &n), EBADF);
  EXPECT_EQ(PLAT_MailslotReceive(r, big.data(), big.size(), &n), EAGAIN);
  EXPECT_EQ(PLAT_MailslotClose(w), 0);
  EXPECT_EQ(PLAT_MailslotClose(r), 0);
}

TEST_F(Mailslot, WriterNeedsAReaderAndThereIsOnlyOneReader) {
  PLAT_MAILSLOT *r = nullptr, *r2 = nullptr, *w = nullptr;
  w = reinterpret_cast<PLAT_MAILSLOT *>(1);
  EXPECT_EQ(PLAT_MailslotOpen(&w, kName), ENOENT);
  EXPECT_EQ(w, nullptr);
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  r2 = reinterpret_cast<PLAT_MAILSLOT *>(1);
  EXPECT_EQ(PLAT_MailslotCreate(&r2, kName), EEXIST);
  EXPECT_EQ(r2, nullptr);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  // The reader goes: the socket goes with it, the writer's sends fail, a new open fails.
  EXPECT_EQ(PLAT_MailslotClose(r), 0);
  EXPECT_EQ(PLAT_MailslotSend(w, "x", 1), ECONNREFUSED);
  PLAT_MAILSLOT *w2 = nullptr;
  EXPECT_EQ(PLAT_MailslotOpen(&w2, kName), ENOENT);
  PLAT_MailslotClose(w);
  // And the name can be created again.
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  PLAT_MailslotClose(r);
}

// Starts a child process that creates the reader of kName and waits to be killed: its pid once
// the reader exists, or -1.
pid_t LeitorEmOutroProcesso() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    PLAT_MAILSLOT *r = nullptr;
    char c = PLAT_MailslotCreate(&r, kName) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char c = 0;
  const bool pronto = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
  close(ready[1]);
  if (!pronto && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return pronto ? pid : -1;
}

TEST_F(Mailslot, SocketOfAKilledReaderIsTakenOver) {
  const pid_t pid = LeitorEmOutroProcesso();
  ASSERT_GT(pid, 0);
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  EXPECT_EQ(PLAT_MailslotCreate(&r, kName), EEXIST);  // alive: refused
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);         // and reachable
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  char path[PLAT_IPC_PATH_MAX];
  ASSERT_EQ(PLAT_IpcPath(kName, 0, path, sizeof path), 0);
  EXPECT_EQ(access(path, F_OK), 0) << "the dead reader's socket stays behind";
  EXPECT_EQ(PLAT_MailslotSend(w, "x", 1), ECONNREFUSED);
  PLAT_MailslotClose(w);
  w = nullptr;
  EXPECT_EQ(PLAT_MailslotOpen(&w, kName), ENOENT);  // a dead reader is no reader
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0) << PLAT_IpcLastError();
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  ASSERT_EQ(PLAT_MailslotSend(w, "abc", 3), 0);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReceiveWait(r, &got), 0);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
  EXPECT_NE(access(path, F_OK), 0) << "a closed reader removes its socket";
}

// A writer learns of its reader's end as it happens, through a descriptor that wakes a poll;
// a reader that only closes the mailslot is no end, and a handle whose reader is gone gets no
// descriptor.
TEST_F(Mailslot, AWriterIsWokenByItsReadersEnd) {
  const pid_t pid = LeitorEmOutroProcesso();
  ASSERT_GT(pid, 0);
  PLAT_MAILSLOT *w = nullptr;
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  int fim = -1;
  ASSERT_EQ(PLAT_MailslotReaderEndFd(w, &fim), 0) << PLAT_IpcLastError();
  pollfd p = {fim, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the reader lives";
  kill(pid, SIGKILL);
  // Woken by the end itself: a wait with no limit returns.
  EXPECT_EQ(poll(&p, 1, -1), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  close(fim);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(PLAT_MailslotReaderEndFd(w, &fim), ESRCH);
  EXPECT_EQ(fim, -1);
  PLAT_MailslotClose(w);

  // A reader of this process that closes the mailslot: the descriptor stays quiet, and the
  // handle's send says the reader has gone.
  PLAT_MAILSLOT *r = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  int nenhum = 0;
  EXPECT_EQ(PLAT_MailslotReaderEndFd(r, &nenhum), EBADF);
  ASSERT_EQ(PLAT_MailslotReaderEndFd(w, &fim), 0) << PLAT_IpcLastError();
  PLAT_MailslotClose(r);
  p = {fim, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  close(fim);
  EXPECT_EQ(PLAT_MailslotSend(w, "x", 1), ECONNREFUSED);
  EXPECT_EQ(PLAT_MailslotReaderEndFd(w, &nenhum), ESRCH);
  PLAT_MailslotClose(w);
}

TEST_F(Mailslot, OneInterruptEndsOneWait) {
  PLAT_MAILSLOT *r = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  PLAT_EVENT ev;
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  // Set while nobody waits: the next wait ends with EINTR, the one after it does not.
  PLAT_EventSet(&ev);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 1000), EINTR);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 50), ETIMEDOUT);
  // Set from another thread while the wait blocks. The clock starts before that thread does,
  // so a stall of this one before its wait cannot shorten what is measured.
  auto t0 = std::chrono::steady_clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PLAT_EventSet(&ev);
  });
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, -1), EINTR);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
  t.join();
  // A queued message ends a wait at once, and stays queued until received.
  PLAT_MAILSLOT *w = nullptr;
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  ASSERT_EQ(PLAT_MailslotSend(w, "m", 1), 0);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 2000), 0);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 0), 0);
  size_t n = 0;
  EXPECT_EQ(PLAT_MailslotNextSize(r, &n), 0);
  EXPECT_EQ(n, 1u);
  char c;
  EXPECT_EQ(PLAT_MailslotReceive(r, &c, 1, &n), 0);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 0), ETIMEDOUT);
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
  PLAT_EventDestroy(&ev);
}

TEST_F(Mailslot, AWaitToReceiveLetsAMessageAlreadyThereComeBeforeTheInterrupt) {
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  PLAT_EVENT ev;
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  std::vector<uint8_t> got(16);
  size_t n = 0;
  // Message and interrupt both there: the plain wait gives the interrupt first...
  ASSERT_EQ(PLAT_MailslotSend(w, "a", 1), 0);
  PLAT_EventSet(&ev);
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, 2000), EINTR);
  // ...the wait to receive the message.
  ASSERT_EQ(PLAT_MailslotSend(w, "b", 1), 0);
  PLAT_EventSet(&ev);
  int prompt = -1;
  EXPECT_EQ(PLAT_MailslotWaitToReceive(r, &ev, 2000, &prompt), 0);
  for (const char *want : {"a", "b"}) {
    ASSERT_EQ(PLAT_MailslotReceive(r, got.data(), got.size(), &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got.data()), n), want);
  }
  // The interrupt stayed set for the next wait, which it ends; then a wait times out.
  EXPECT_EQ(PLAT_MailslotWaitToReceive(r, &ev, 2000, &prompt), EINTR);
  EXPECT_EQ(PLAT_MailslotWaitToReceive(r, &ev, 0, &prompt), ETIMEDOUT);
  // A message that comes while the wait sleeps ends it, and says so.
  bool dormiu = false;
  std::thread t(ActsWhenAsleep(&dormiu, [&] { PLAT_MailslotSend(w, "c", 1); }));
  EXPECT_EQ(PLAT_MailslotWaitToReceive(r, &ev, -1, &prompt), 0);
  EXPECT_EQ(prompt, 0);
  t.join();
  EXPECT_TRUE(dormiu);
  ASSERT_EQ(PLAT_MailslotReceive(r, got.data(), got.size(), &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(got.data()), n), "c");
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
  PLAT_EventDestroy(&ev);
}

TEST_F(Mailslot, ABusyReaderDoesNotStallWriters) {
  // Far more messages than the kernel keeps for a socket, none read meanwhile.
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  ASSERT_EQ(PLAT_MailslotSetSendTimeout(w, 1000), 0);
  const int count = 2000;
  for (int i = 0; i < count; ++i) {
    auto m = Pattern(1000 + i % 50, uint8_t(i));
    ASSERT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0) << i;
  }
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(ReceiveWait(r, &got), 0);
    ASSERT_EQ(got, Pattern(1000 + i % 50, uint8_t(i))) << i;
  }
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
}

TEST_F(Mailslot, FullQueueMakesTheWriterTimeOut) {
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  EXPECT_EQ(PLAT_MailslotSetSendTimeout(w, 0), EINVAL);
  // Long enough that a reader's pump starved by a busy machine is not taken for a full queue:
  // only the send that finds the queue full pays it.
  ASSERT_EQ(PLAT_MailslotSetSendTimeout(w, 3000), 0);
  std::vector<uint8_t> m(PLAT_MAILSLOT_MSG_MAX, 0x5A);
  int sent = 0, rc = 0;
  auto t0 = std::chrono::steady_clock::now();
  auto last = t0;
  while (sent < 4000) {
    last = std::chrono::steady_clock::now();
    rc = PLAT_MailslotSend(w, m.data(), m.size());
    if (rc != 0) break;
    ++sent;
  }
  auto failed_after = std::chrono::steady_clock::now() - last;
  EXPECT_EQ(rc, ETIMEDOUT);
  // The memory queue took its 16 MiB before anyone had to wait.
  EXPECT_GE(size_t(sent) * PLAT_MAILSLOT_MSG_MAX, size_t(PLAT_MAILSLOT_QUEUE_MAX) * 9 / 10);
  EXPECT_GE(failed_after, std::chrono::milliseconds(2900));
  // Reading makes room again, and nothing sent was lost.
  std::vector<uint8_t> got;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ReceiveWait(r, &got), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0);
  int left = 0;
  size_t n;
  while (PLAT_MailslotWait(r, nullptr, 500) == 0 &&
         PLAT_MailslotReceive(r, got.data(), got.size(), &n) == 0)
    ++left;
  EXPECT_EQ(left + 20, sent + 1);
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
}

// A message of writer `who`, number `seq`: who, seq (4 bytes), then a filler whose length and
// bytes follow from both.
std::vector<uint8_t> Numbered(uint8_t who, uint32_t seq) {
  std::vector<uint8_t> m = Pattern(5 + (seq * 37 + who) % 700, uint8_t(seq ^ who));
  m[0] = who;
  memcpy(m.data() + 1, &seq, sizeof seq);
  return m;
}

TEST_F(Mailslot, ManyWritersAndAReaderThatComesAndGoes) {
  // The reader alternates: waiting at once (it receives from the socket itself), looking
  // without waiting, asking the size first, and staying away while the writers go on (the
  // drain thread queues meanwhile). Every way hands the next message in order.
  PLAT_MAILSLOT *r = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  const uint32_t writers = 4;
  const uint32_t per_writer = 1500;
  std::vector<std::thread> threads;
  std::vector<int> failures(writers, 0);
  for (uint32_t k = 0; k < writers; ++k) {
    threads.emplace_back([&, k] {
      PLAT_MAILSLOT *w = nullptr;
      if (PLAT_MailslotOpen(&w, kName) != 0) {
        failures[k] = -1;
        return;
      }
      for (uint32_t seq = 0; seq < per_writer; ++seq) {
        auto m = Numbered(uint8_t(k), seq);
        if (PLAT_MailslotSend(w, m.data(), m.size()) != 0) ++failures[k];
        if (seq % 97 == k) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      PLAT_MailslotClose(w);
    });
  }
  std::vector<uint32_t> next(writers, 0);
  std::vector<uint8_t> buf(PLAT_MAILSLOT_MSG_MAX);
  for (uint32_t i = 0; i < writers * per_writer; ++i) {
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    size_t size = buf.size(), n = 0;
    int rc = EAGAIN;
    if (i % 3 == 1) rc = PLAT_MailslotReceive(r, buf.data(), size, &n);
    if (rc == EAGAIN) {
      ASSERT_EQ(PLAT_MailslotWait(r, nullptr, 5000), 0) << i;
      if (i % 5 == 2) {
        ASSERT_EQ(PLAT_MailslotNextSize(r, &size), 0) << i;
        ASSERT_EQ(PLAT_MailslotReceive(r, buf.data(), size - 1, &n), EMSGSIZE) << i;
        EXPECT_EQ(n, size) << i;
      }
      rc = PLAT_MailslotReceive(r, buf.data(), size, &n);
    }
    ASSERT_EQ(rc, 0) << i;
    ASSERT_GE(n, 5u) << i;
    const uint8_t who = buf[0];
    ASSERT_LT(who, writers) << i;
    uint32_t seq;
    memcpy(&seq, buf.data() + 1, sizeof seq);
    ASSERT_EQ(seq, next[who]) << "writer " << int(who) << ", message " << i;
    ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), Numbered(who, seq)) << i;
    ++next[who];
  }
  for (auto &t : threads) t.join();
  for (uint32_t k = 0; k < writers; ++k) EXPECT_EQ(failures[k], 0) << "writer " << k;
  size_t n;
  EXPECT_EQ(PLAT_MailslotWait(r, nullptr, 50), ETIMEDOUT);
  EXPECT_EQ(PLAT_MailslotNextSize(r, &n), EAGAIN);
  PLAT_MailslotClose(r);
}

TEST_F(Mailslot, InterruptWhileTheReaderReceivesItself) {
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  PLAT_EVENT ev;
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  // The reader blocks in a wait on the socket; the interrupt ends that wait.
  bool dormiu = false;
  std::thread t(ActsWhenAsleep(&dormiu, [&] { PLAT_EventSet(&ev); }));
  EXPECT_EQ(PLAT_MailslotWait(r, &ev, -1), EINTR);
  t.join();
  EXPECT_TRUE(dormiu);
  // The reader is away now: the socket is the drain thread's again, so far more messages than
  // the kernel keeps for a socket go out without a writer waiting for its time-out.
  ASSERT_EQ(PLAT_MailslotSetSendTimeout(w, 1000), 0);
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    auto m = Pattern(200 + i, uint8_t(i));
    ASSERT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0) << i;
  }
  // The interrupt was spent on that one wait; nothing was lost or reordered.
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> got(PLAT_MAILSLOT_MSG_MAX);
    size_t n = 0;
    ASSERT_EQ(PLAT_MailslotWait(r, &ev, 2000), 0) << i;
    ASSERT_EQ(PLAT_MailslotReceive(r, got.data(), got.size(), &n), 0) << i;
    got.resize(n);
    ASSERT_EQ(got, Pattern(200 + i, uint8_t(i))) << i;
  }
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
  PLAT_EventDestroy(&ev);
}

TEST_F(Mailslot, AReaderThatStopsReceivingGetsItsSocketTakenBack) {
  // Echoed one by one, the messages find the reader between two reads, so the drain thread
  // leaves the socket to it; then the reader stops and far more messages than the kernel keeps
  // for a socket go out, none of them waiting for the writer's time-out.
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  ASSERT_EQ(PLAT_MailslotSetSendTimeout(w, 200), 0);
  std::vector<uint8_t> got;
  for (int i = 0; i < 200; ++i) {
    auto m = Pattern(100, uint8_t(i));
    ASSERT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0) << i;
    ASSERT_EQ(ReceiveWait(r, &got), 0) << i;
    ASSERT_EQ(got, m) << i;
  }
  const int count = 2000;
  for (int i = 0; i < count; ++i) {
    auto m = Pattern(300 + i % 7, uint8_t(i));
    ASSERT_EQ(PLAT_MailslotSend(w, m.data(), m.size()), 0) << i;
  }
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(ReceiveWait(r, &got), 0) << i;
    ASSERT_EQ(got, Pattern(300 + i % 7, uint8_t(i))) << i;
  }
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
}

TEST_F(Mailslot, SmallBufferAndOverlongDatagram) {
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_MailslotCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);
  // A datagram no PLAT_MailslotSend would send, from a plain socket.
  char path[PLAT_IPC_PATH_MAX];
  ASSERT_EQ(PLAT_IpcPath(kName, 0, path, sizeof path), 0);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  std::vector<uint8_t> huge(20000, 1);
  ASSERT_EQ(send(fd, huge.data(), huge.size(), 0), ssize_t(huge.size()));
  close(fd);
  ASSERT_EQ(PLAT_MailslotSend(w, "hello", 5), 0);
  ASSERT_EQ(PLAT_MailslotWait(r, nullptr, 2000), 0);
  std::vector<uint8_t> buf(PLAT_MAILSLOT_MSG_MAX);
  size_t n = 0;
  EXPECT_EQ(PLAT_MailslotReceive(r, buf.data(), buf.size(), &n), EBADMSG);
  EXPECT_EQ(n, 20000u);
  ASSERT_EQ(PLAT_MailslotWait(r, nullptr, 2000), 0);
  EXPECT_EQ(PLAT_MailslotReceive(r, buf.data(), 4, &n), EMSGSIZE);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(PLAT_MailslotReceive(r, buf.data(), 5, &n), 0);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), "hello");
  PLAT_MailslotClose(w);
  PLAT_MailslotClose(r);
}

TEST_F(Mailslot, RefusedIpcDirectoryStopsBothEnds) {
  ASSERT_EQ(mkdir(ipc_.c_str(), 0755), 0);
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  EXPECT_EQ(PLAT_MailslotCreate(&r, kName), EACCES);
  EXPECT_EQ(PLAT_MailslotOpen(&w, kName), EACCES);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(w, nullptr);
}

}  // namespace
