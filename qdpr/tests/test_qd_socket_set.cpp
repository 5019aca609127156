// Socket sets: the one-shot wait, the select and poll back ends with their notices and limits,
// and the wakeable set driven from other threads.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "morvo_test_time.h"
#include "socket_test_util.h"

namespace {

// Starts the library once for the whole program, before any test creates a socket.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new sockettest::StartedLibrary);

// A connected pair; the tests write on `a` to make `b` readable.
struct Pair {
  QD_SOCKET a, b;
  Pair() { EXPECT_EQ(QD_SocketPair(&a, &b, 0, 0, 0), 0); }
  ~Pair() {
    QD_SocketClose(&a);
    QD_SocketClose(&b);
  }
  void MakeReadable() {
    uint32_t n = 0;
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on with
    // nothing to read.
    ASSERT_EQ(QD_SocketSend(&a, &n, "r", 1, 0), 0);
  }
};

TEST(QdSocketSet, WaitOnce) {
  Pair p;
  p.MakeReadable();
  // The second member is the caller's own value; it comes back unchanged with the event and
  // identifies the entry.
  QD_SOCKET_EVENT ev[1] = {{&p.b, 77, QD_SOCKEV_READ, 0}};
  uint32_t count = 0;
  ASSERT_EQ(QD_SocketSetWaitOnce(&count, ev, 1, 1000), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ev[0].socket, &p.b);
  EXPECT_EQ(ev[0].user, 77u);
  EXPECT_EQ(ev[0].events, static_cast<uint32_t>(QD_SOCKEV_READ));

  // Nothing arrives on the other end.
  QD_SOCKET_EVENT quiet[1] = {{&p.a, 0, QD_SOCKEV_READ, 0}};
  uint64_t start = morvo_test::NowMs();
  EXPECT_EQ(QD_SocketSetWaitOnce(&count, quiet, 1, 200), QD_ETIMEDOUT);
  // The bound is a little under the 200 ms asked for, to absorb clock rounding.
  EXPECT_GE(morvo_test::NowMs() - start, 190u);
  EXPECT_EQ(count, 0u);

  start = morvo_test::NowMs();
  // With no entries the call is a pure sleep: it still waits the full time and ends as a time-out.
  EXPECT_EQ(QD_SocketSetWaitOnce(&count, quiet, 0, 50), QD_ETIMEDOUT);
  EXPECT_GE(morvo_test::NowMs() - start, 45u);

  // Time-out 0 looks once: nothing yet, then the ready socket.
  quiet[0] = {&p.a, 0, QD_SOCKEV_READ, 0};
  EXPECT_EQ(QD_SocketSetWaitOnce(&count, quiet, 1, 0), QD_ETIMEDOUT);
  QD_SOCKET_EVENT ready[1] = {{&p.b, 0, QD_SOCKEV_READ, 0}};
  EXPECT_EQ(QD_SocketSetWaitOnce(&count, ready, 1, 0), 0);
  EXPECT_EQ(count, 1u);
}

TEST(QdSocketSet, WaitOnceOverManyRecordsReportsOnlyTheReadyOnes) {
  // Sized at once and never grown. Growing would copy the pairs, and the destructors of the old
  // ones would close descriptors the copies still hold.
  std::vector<Pair> pairs(6);
  pairs[1].MakeReadable();
  pairs[4].MakeReadable();
  QD_SOCKET_EVENT ev[7];
  for (uint32_t i = 0; i < 6; ++i) ev[i] = {&pairs[i].b, i, QD_SOCKEV_READ, 0};
  // A fresh connected socket has free buffer space, so this entry is ready to write at once and
  // needs no preparation.
  ev[6] = {&pairs[0].a, 6, QD_SOCKEV_WRITE, 0};
  uint32_t count = 0;
  ASSERT_EQ(QD_SocketSetWaitOnce(&count, ev, 7, 1000), 0);
  ASSERT_EQ(count, 3u);
  // Results are packed at the front of the array in entry order: entries 1, 4 and 6 of seven end
  // up in places 0, 1 and 2. The user value, not the position, tells which entry is meant.
  EXPECT_EQ(ev[0].user, 1u);
  EXPECT_EQ(ev[1].user, 4u);
  EXPECT_EQ(ev[2].user, 6u);
  EXPECT_EQ(ev[2].events, static_cast<uint32_t>(QD_SOCKEV_WRITE));
}

TEST(QdSocketSet, PollSetReportsAMissingSocketAsInvalidAndHandsOutResultsOverWaits) {
  QD_SOCKETSET set;
  ASSERT_EQ(QD_SocketSetInit(&set, QD_SOCKETSET_POLL), 0);
  Pair p, q;
  p.MakeReadable();
  q.MakeReadable();
  // Has no descriptor. The poll set takes it anyway and reports it as an event, where the select
  // set below gives a notice instead.
  QD_SOCKET none;
  QD_SocketInit(&none);
  QD_SOCKET_EVENT add[3] = {{&p.b, 1, QD_SOCKEV_READ, 0},
                            {&none, 2, QD_SOCKEV_READ, 0},
                            {&q.b, 3, QD_SOCKEV_READ, 0}};
  ASSERT_EQ(QD_SocketSetAdd(&set, add, 3), 0);
  std::vector<uint32_t> users;
  QD_SOCKET_EVENT out[1];
  uint32_t count = 0;
  // Three entries are ready but the output holds one, so each wait hands out the next. Starting
  // again from the first entry every time would give 1, 1, 1 and starve the others.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(QD_SocketSetWait(&set, &count, out, 1, 1000), 0) << i;
    ASSERT_EQ(count, 1u);
    users.push_back(out[0].user);
    if (out[0].user == 2) {
      EXPECT_EQ(out[0].events, static_cast<uint32_t>(QD_SOCKEV_INVALID));
    }
  }
  EXPECT_EQ(users, (std::vector<uint32_t>{1, 2, 3}));
  // Only a wakeable set can be interrupted; a plain one refuses the call.
  EXPECT_EQ(QD_SocketSetInterrupt(&set), QD_EINVAL);
  ASSERT_EQ(QD_SocketSetDestroy(&set), 0);
}

TEST(QdSocketSet, NoticesComeFirstWithoutASystemWait) {
  QD_SOCKETSET set;
  ASSERT_EQ(QD_SocketSetInit(&set, QD_SOCKETSET_SELECT), 0);
  // A record that a select would refuse (77): the notice proves that none ran.
  QD_SOCKET stale = {3, 0, 0, 1, 0};
  QD_SOCKET_EVENT entry = {&stale, 9, QD_SOCKEV_NOTIFY | QD_SOCKEV_READ, 0};
  ASSERT_EQ(QD_SocketSetAdd(&set, &entry, 1), 0);
  QD_SOCKET_EVENT out[4];
  uint32_t count = 0;
  ASSERT_EQ(QD_SocketSetWait(&set, &count, out, 4, 0), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].socket, &stale);
  EXPECT_EQ(out[0].user, 9u);
  EXPECT_EQ(out[0].events, static_cast<uint32_t>(QD_SOCKEV_ADDED));
  // The notice has been used up, so this wait does reach the select and fails on the untagged
  // record.
  EXPECT_EQ(QD_SocketSetWait(&set, &count, out, 4, 0), QD_EBADFD);

  ASSERT_EQ(QD_SocketSetRemove(&set, &entry, 1), 0);
  // The removal queued a notice of its own, so the wait succeeds again, and the record that made
  // the last one fail is gone.
  ASSERT_EQ(QD_SocketSetWait(&set, &count, out, 4, 0), 0);
  EXPECT_EQ(out[0].events, static_cast<uint32_t>(QD_SOCKEV_REMOVED));
  EXPECT_EQ(QD_SocketSetRemove(&set, &entry, 1), QD_NOTFOUND);

  // A record without a socket is not registered: one notice with 77.
  QD_SOCKET none;
  QD_SocketInit(&none);
  QD_SOCKET_EVENT bad = {&none, 5, QD_SOCKEV_READ, 0};
  // The add itself reports success; the caller learns of the bad record only from the status in
  // the next wait's notice.
  ASSERT_EQ(QD_SocketSetAdd(&set, &bad, 1), 0);
  ASSERT_EQ(QD_SocketSetWait(&set, &count, out, 4, 0), 0);
  EXPECT_EQ(out[0].events, static_cast<uint32_t>(QD_SOCKEV_BADSOCKET));
  EXPECT_EQ(out[0].status, QD_EBADFD);
  ASSERT_EQ(QD_SocketSetDestroy(&set), 0);
}

TEST(QdSocketSet, SelectSetLimits) {
  QD_SOCKETSET set;
  ASSERT_EQ(QD_SocketSetInit(&set, QD_SOCKETSET_SELECT), 0);
  // All records share descriptor 3, which is enough because the set is never waited on. The limit
  // therefore counts records, not distinct descriptors: 1024 fit and the next gives QD_ERANGE.
  std::vector<QD_SOCKET> records(1025, QD_SOCKET{3, 0, 0, 1, QD_SOCKET_TAG});
  std::vector<QD_SOCKET_EVENT> entries;
  for (QD_SOCKET &r : records) entries.push_back({&r, 0, QD_SOCKEV_READ, 0});
  ASSERT_EQ(QD_SocketSetAdd(&set, entries.data(), 1024), 0);
  EXPECT_EQ(QD_SocketSetAdd(&set, &entries[1024], 1), QD_ERANGE);
  ASSERT_EQ(QD_SocketSetDestroy(&set), 0);

  // A descriptor numbered 1024 does not fit an fd_set; poll serves it.
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // The soft limit must be 1025 for number 1024 to be allowed, and it cannot be raised above the
  // hard limit.
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1025)
    GTEST_SKIP() << "the descriptor limit forbids number 1024";
  const struct rlimit saved = lim;
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur < 1025) {
    lim.rlim_cur = 1025;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  Pair p;
  // Gives the pair's socket a second descriptor with the wanted number. Data sent to the pair can
  // be read through either.
  ASSERT_EQ(dup2(p.b.socket, 1024), 1024);
  QD_SOCKET high = p.b;
  high.socket = 1024;
  QD_SOCKET_EVENT e = {&high, 0, QD_SOCKEV_READ, 0};
  ASSERT_EQ(QD_SocketSetInit(&set, QD_SOCKETSET_SELECT), 0);
  EXPECT_EQ(QD_SocketSetAdd(&set, &e, 1), QD_EINVAL);
  ASSERT_EQ(QD_SocketSetDestroy(&set), 0);
  // The same entry that the select set refused is served by the one-shot wait, so that wait must
  // not depend on an fd_set.
  p.MakeReadable();
  uint32_t count = 0;
  EXPECT_EQ(QD_SocketSetWaitOnce(&count, &e, 1, 1000), 0);
  EXPECT_EQ(count, 1u);
  // The pair's destructor closes only its own two descriptors, so this duplicate is closed by
  // hand.
  close(1024);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// True once thread `tid` sleeps in a system wait (poll or select).
bool InSystemWait(pid_t tid, const std::atomic<bool> &done) {
  // For a blocked thread the kernel starts this file with the number of the system call it is in.
  // Each wanted number carries a trailing space so that it cannot match a longer one, as 7 would
  // match 72.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const std::string waits[] = {std::to_string(SYS_poll) + " ", std::to_string(SYS_ppoll) + " ",
                               std::to_string(SYS_select) + " ",
                               std::to_string(SYS_pselect6) + " "};
  return morvo_test::WaitUntil(
      [&] {
        // Ends the polling early when the wait has already returned; the check of done after it
        // then turns that into false, since the thread is no longer asleep.
        if (done.load()) return true;
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        for (const std::string &w : waits)
          if (line.rfind(w, 0) == 0) return true;
        return false;
      },
      10000) &&
         !done.load();
}

// Runs each test once per inner back end; the parameter is the flag word given to the set.
class WakeableSet : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { ASSERT_EQ(QD_SocketSetInit(&set_, GetParam()), 0); }
  void TearDown() override {
    // A std::thread destroyed while joinable ends the process, and the set must not be destroyed
    // under a running wait. So the waiter is interrupted and joined first.
    if (waiter_.joinable()) {  // a failed step left the waiter waiting
      QD_SocketSetInterrupt(&set_);
      waiter_.join();
    }
    QD_SocketSetDestroy(&set_);
  }

  // Runs one wait on another thread; returns once that thread sleeps in the system wait.
  void StartWait() {
    // The thread publishes its id before it waits, because the test needs it to find the thread
    // under /proc. The result, count and events are plain members and may be read only after Join.
    waiter_ = std::thread([this] {
      tid_ = static_cast<pid_t>(syscall(SYS_gettid));
      result_ = QD_SocketSetWait(&set_, &count_, out_, 4, 10000);
      done_ = true;
    });
    ASSERT_TRUE(morvo_test::WaitUntil([this] { return tid_.load() != 0; }, 10000));
    // Without this, an interrupt or add could come before the wait had begun, and the test would
    // not exercise waking a sleeping thread.
    ASSERT_TRUE(InSystemWait(tid_, done_));
  }
  void Join() { waiter_.join(); }

  QD_SOCKETSET set_;
  std::thread waiter_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  QD_STATUS result_ = -1;
  uint32_t count_ = 0;
  QD_SOCKET_EVENT out_[4];
};

TEST_P(WakeableSet, InterruptEndsTheWait) {
  StartWait();
  ASSERT_EQ(QD_SocketSetInterrupt(&set_), 0);
  Join();
  EXPECT_EQ(result_, QD_EINTR);
  EXPECT_EQ(count_, 0u);
}

TEST_P(WakeableSet, RecordAddedDuringAWaitIsWaitedOn) {
  Pair p;
  StartWait();
  QD_SOCKET_EVENT e = {&p.b, 42, QD_SOCKEV_READ, 0};
  ASSERT_EQ(QD_SocketSetAdd(&set_, &e, 1), 0);
  // The waiter takes the change and waits again, now on the new record too.
  ASSERT_TRUE(InSystemWait(tid_, done_));
  p.MakeReadable();
  // The add woke the waiter inside the library but did not end its wait; the call returns only
  // now, with the read event as its single result.
  Join();
  ASSERT_EQ(result_, 0);
  ASSERT_EQ(count_, 1u);
  EXPECT_EQ(out_[0].socket, &p.b);
  EXPECT_EQ(out_[0].user, 42u);
  // The pair is destroyed at the end of this test, before TearDown destroys the set, so the set
  // must let go of the record first.
  ASSERT_EQ(QD_SocketSetRemove(&set_, &e, 1), 0);
}

TEST_P(WakeableSet, SecondWaiterIsRefused) {
  StartWait();
  uint32_t count = 0;
  QD_SOCKET_EVENT out[1];
  // Refused at once, and the first waiter is left undisturbed: it sleeps on until the interrupt
  // and then reports QD_EINTR as usual.
  EXPECT_EQ(QD_SocketSetWait(&set_, &count, out, 1, 0), QD_EALREADY);
  ASSERT_EQ(QD_SocketSetInterrupt(&set_), 0);
  Join();
  EXPECT_EQ(result_, QD_EINTR);
}

INSTANTIATE_TEST_SUITE_P(InnerSets, WakeableSet,
                         ::testing::Values(QD_SOCKETSET_WAKEABLE | QD_SOCKETSET_SELECT,
                                           QD_SOCKETSET_WAKEABLE | QD_SOCKETSET_POLL));

TEST(QdSocketSet, BackEndChoice) {
  // 0x1 and 0x2 are accepted alone, together, or singly with 0x100. 0x100 by itself chooses no
  // back end and fails just as 0x0 does. The cases containing 0x8 give QD_ENOSYS, with or without
  // 0x100.
  const struct {
    uint32_t flags;
    QD_STATUS want;
  } cases[] = {{0x1, 0}, {0x2, 0}, {0x3, 0}, {0x101, 0}, {0x102, 0},
               {0x0, QD_EINVAL}, {0x8, QD_ENOSYS}, {0x100, QD_EINVAL}, {0x10C, QD_ENOSYS}};
  for (const auto &c : cases) {
    QD_SOCKETSET set;
    EXPECT_EQ(QD_SocketSetInit(&set, c.flags), c.want) << c.flags;
    if (c.want == 0) {
      EXPECT_EQ(QD_SocketSetDestroy(&set), 0);
    } else {
      // A refused init leaves the state null, so there is nothing to destroy.
      EXPECT_EQ(set.state, nullptr);
    }
  }
}

}  // namespace
