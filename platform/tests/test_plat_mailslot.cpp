// Mailslots: one reader, writers by name, boundaries, the memory queue and its limits.
#include "plat_mailslot.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipc_fixture.h"
#include "plat_fault.h"
#include "plat_ipcdir.h"

namespace {

const char kName[] = "\\\\.\\mailslot\\Morvo\\queues\\pdvwr.7d";

using Mailslot = IpcTest;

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

TEST_F(Mailslot, SocketOfAKilledReaderIsTakenOver) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PLAT_MAILSLOT *r = nullptr;
    char c = PLAT_MailslotCreate(&r, kName) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  PLAT_MAILSLOT *r = nullptr, *w = nullptr;
  EXPECT_EQ(PLAT_MailslotCreate(&r, kName), EEXIST);  // alive: refused
  ASSERT_EQ(PLAT_MailslotOpen(&w, kName), 0);         // and reachable
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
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
  ASSERT_EQ(PLAT_MailslotSetSendTimeout(w, 200), 0);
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
  EXPECT_GE(failed_after, std::chrono::milliseconds(150));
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
