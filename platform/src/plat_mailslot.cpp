// Mailslots over AF_UNIX datagram sockets.
//
// The kernel keeps only a handful of datagrams for a socket, so a reader's socket must be
// emptied as messages arrive, or writers would wait in send. Two threads of the reader share it:
//  - a reading thread that finds the memory queue empty receives from the socket itself,
//    straight into the caller's buffer, and waits for the socket in an epoll set of its own:
//    one receive per message, no hand-off;
//  - the drain thread, in an epoll set of its own, moves each datagram into a heap entry at the
//    back of a memory queue, which the next reads empty first.
// Whoever receives holds the handle's mutex from its look at the memory queue to the end of its
// receive, so neither overtakes the other: the memory queue always holds the oldest messages.
//
// Who is woken is left to the kernel, with no system call per read: both sets watch the socket
// exclusively (EPOLLEXCLUSIVE), the reading thread's set first, and an arriving datagram wakes
// the first set that has a thread waiting in it. So a datagram wakes the reading thread alone
// while it waits, and the drain thread whenever nobody waits in a read. Should the drain thread
// queue a datagram while the reading thread is about to wait, it rings the reading thread's
// wake-up, so that no wait sleeps over a queued message. When the memory queue is full the
// drain thread stops watching; the kernel's queue then fills and writers wait in send until
// the reader takes messages, or until their time-out.
//
// A busy reader is often just between two reads when its next datagram comes (on one core,
// the writer's send hands the core to the writer's reader at once). Woken then, the drain
// thread lends the socket to the reader instead of taking the datagram: it stops watching,
// leaves the datagram for the reader's next receive, and looks again every kLendMs. As soon as
// the reader has received nothing for kLendMs, the drain thread watches again and empties the
// socket, so a writer waits at most about two such periods for a reader that went away.
//
// Every block that held a message is wiped before it is freed: messages carry card data.
#include "plat_mailslot.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <new>

#include "plat_fault.h"
#include "plat_ipcdir.h"
#include "plat_unixsock.h"

namespace {

enum Role { kReader = 2, kWriter = 1 };

struct Entry {
  uint32_t len;  // message bytes (for a dropped over-long datagram: its length, no data)
  uint32_t bad;  // 1: over-long datagram, dropped
  uint8_t data[];
};

// Bytes an entry counts against the queue limit: its data and a little bookkeeping.
inline size_t entry_cost(const Entry *e) { return sizeof(Entry) + (e->bad ? 0 : e->len) + 32; }

// How long the socket stays lent to a reader after its last receive.
constexpr int kLendMs = 1;

// A wait that returned sooner than this found its news there without sleeping.
constexpr int64_t kPromptNs = 2000;

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void entry_free(Entry *e) {
  if (e == nullptr) return;
  explicit_bzero(e, sizeof(Entry) + (e->bad ? 0 : e->len));
  free(e);
}

}  // namespace

struct PLAT_MAILSLOT {
  int role = 0;
  int fd = -1;      // the socket
  int lockfd = -1;  // reader: the lock on "<path>.lock"
  int reader_pid = 0;  // writer: the reader's process when the handle was opened, 0 unknown
  char path[PLAT_IPC_PATH_MAX] = {};
  // Writer: serialises sends, so a split message goes out back to back.
  pthread_mutex_t send_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  // Reader state below, guarded by mutex; every receive from the socket is made holding it.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::deque<Entry *> queue;
  size_t bytes = 0;
  int epoll_fd = -1;      // the drain thread's wait: the socket and stop_fd
  int stop_fd = -1;       // wakes the drain thread to end
  int wait_fd = -1;       // the reading thread's wait: the socket, wake_fd and the interrupt
  int wake_fd = -1;       // rung by the drain thread when it queued during a wait
  int interrupt_fd = -1;  // the interrupt event's descriptor now in wait_fd, -1 none
  // The reading thread is inside PLAT_MailslotWait: set under the mutex after a look at the
  // memory queue, cleared without it (a drain thread that sees it late rings once too many,
  // which the next wait passes over).
  std::atomic<bool> waiting{false};
  bool watching = false;  // the socket is in epoll_fd
  bool lent = false;      // the drain thread leaves the socket to a busy reader
  int64_t last_receive_ns = 0;  // the reading thread's last receive, monotonic
  int64_t woken_ns = 0;  // reading thread only: when its last wait ended with news, 0 none
  bool stop = false;
  int recv_error = 0;       // the drain thread ended on this error
  Entry *spare = nullptr;   // the drain thread's landing block, PLAT_MAILSLOT_MSG_MAX of data
  bool thread_started = false;
  pthread_t thread{};
};

namespace {

// Adds the socket to an epoll set as an exclusive watcher: an arriving datagram wakes the
// first such set, in the order they were added, that has a thread waiting in it.
int watch_socket(int epoll_fd, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.fd = fd;
  return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
}

// The drain thread watches the socket while the memory queue has room and the handle is not
// closing. The caller holds the mutex. An exclusive watch cannot be modified, so it is removed
// and added again, which puts it behind the reading thread's once more; an add that fails
// (no memory) is tried again at the next read, and meanwhile the reading thread alone takes
// from the socket.
void update_watch_locked(PLAT_MAILSLOT *s) {
  const bool want = !s->stop && !s->lent && s->bytes < PLAT_MAILSLOT_QUEUE_MAX;
  if (want == s->watching) return;
  if (want) {
    if (watch_socket(s->epoll_fd, s->fd) == 0) s->watching = true;
  } else if (epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, s->fd, nullptr) == 0) {
    s->watching = false;
  }
}

// Rings an eventfd (it cannot fill up at these counts).
void ring(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Pops the front entry; the caller holds the mutex.
Entry *pop_locked(PLAT_MAILSLOT *s) {
  Entry *e = s->queue.front();
  s->queue.pop_front();
  s->bytes -= entry_cost(e);
  return e;
}

// Has the drain thread's landing block ready before it takes anything from the socket, so that
// a datagram is always either in the socket or in the memory queue. Without memory the
// datagrams wait in the socket; false when the handle closes meanwhile.
bool have_spare(PLAT_MAILSLOT *s) {
  while (s->spare == nullptr) {
    s->spare = static_cast<Entry *>(malloc(sizeof(Entry) + PLAT_MAILSLOT_MSG_MAX));
    if (s->spare != nullptr) break;
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    pthread_mutex_lock(&s->mutex);
    const bool stopping = s->stop;
    pthread_mutex_unlock(&s->mutex);
    if (stopping) return false;
  }
  return true;
}

// Turns the datagram of `got` bytes in the landing block into an entry of its own size; when
// no memory can be had for that, the landing block itself is queued and a new one is had
// before the next receive.
Entry *entry_from_spare(PLAT_MAILSLOT *s, size_t got) {
  const bool bad = got > PLAT_MAILSLOT_MSG_MAX;
  const size_t keep = bad ? 0 : got;
  Entry *spare = s->spare;
  Entry *e = static_cast<Entry *>(malloc(sizeof(Entry) + keep));
  if (e == nullptr) {
    e = spare;
    s->spare = nullptr;
  } else if (keep) {
    memcpy(e->data, spare->data, keep);
  }
  // The landing block keeps no message bytes that its own entry does not account for.
  if (bad)
    explicit_bzero(spare->data, PLAT_MAILSLOT_MSG_MAX);
  else if (e != spare)
    explicit_bzero(spare->data, keep);
  e->len = uint32_t(bad ? (got > UINT32_MAX ? UINT32_MAX : got) : keep);
  e->bad = bad ? 1 : 0;
  return e;
}

void *drain_thread(void *arg) {
  PLAT_MAILSLOT *s = static_cast<PLAT_MAILSLOT *>(arg);
  int err = 0;
  while (have_spare(s)) {
    epoll_event ev[2];
    // Only this thread changes `lent`.
    const int n = epoll_wait(s->epoll_fd, ev, 2, s->lent ? kLendMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    pthread_mutex_lock(&s->mutex);
    if (s->stop) {
      pthread_mutex_unlock(&s->mutex);
      break;
    }
    const bool reader_busy = monotonic_ns() - s->last_receive_ns < kLendMs * 1000000LL;
    if (s->lent != reader_busy) {
      // Lend the socket to a reader that is receiving, or take it back from one that stopped:
      // a datagram waiting in it then wakes this thread at once.
      s->lent = reader_busy;
      update_watch_locked(s);
      pthread_mutex_unlock(&s->mutex);
      continue;
    }
    // A full queue may have stopped the watch since the wake-up.
    if (!s->watching) {
      pthread_mutex_unlock(&s->mutex);
      continue;
    }
    // MSG_TRUNC: the result is the datagram's real length even when it did not fit.
    const ssize_t got = recv(s->fd, s->spare->data, PLAT_MAILSLOT_MSG_MAX,
                             MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      const int recv_errno = errno;
      pthread_mutex_unlock(&s->mutex);
      if (recv_errno == EAGAIN || recv_errno == EINTR) continue;
      err = recv_errno;
      break;
    }
    Entry *e = entry_from_spare(s, size_t(got));
    s->queue.push_back(e);
    s->bytes += entry_cost(e);
    update_watch_locked(s);  // a full queue stops the watch
    // A wait that began before this datagram came may sleep on an empty socket now.
    if (s->waiting) ring(s->wake_fd);
    pthread_mutex_unlock(&s->mutex);
  }
  if (err != 0) {
    pthread_mutex_lock(&s->mutex);
    s->recv_error = err;
    pthread_mutex_unlock(&s->mutex);
  }
  return nullptr;
}

// EAGAIN for a socket with nothing to read, else the failure of a receive.
int recv_failure(PLAT_MAILSLOT *s, int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return EAGAIN;
  return PLAT_IpcFail(err, "mailslot %s: recv: %s", s->path, strerror(err));
}

// The length of the next datagram in the socket, which stays there; the caller holds the mutex,
// so the drain thread cannot take it meanwhile.
int peek_length(PLAT_MAILSLOT *s, size_t *len) {
  ssize_t got;
  do {
    got = recv(s->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return recv_failure(s, errno);
  *len = size_t(got);
  return 0;
}

// The reading thread's own receive, the memory queue being empty; the caller holds the mutex.
// A buffer that may be too small for the next message has its length looked at first, so that
// a message that does not fit stays in the socket.
int receive_direct(PLAT_MAILSLOT *s, void *buf, size_t size, size_t *len) {
  if (size < PLAT_MAILSLOT_MSG_MAX) {
    const int rc = peek_length(s, len);
    if (rc != 0) return rc;
    if (*len > size && *len <= PLAT_MAILSLOT_MSG_MAX) return EMSGSIZE;
  }
  ssize_t got;
  do {
    got = recv(s->fd, buf, size, MSG_TRUNC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return recv_failure(s, errno);
  *len = size_t(got);
  if (size_t(got) > PLAT_MAILSLOT_MSG_MAX) {
    explicit_bzero(buf, size < size_t(got) ? size : size_t(got));
    return PLAT_IpcFail(EBADMSG, "mailslot %s: a datagram of %zd bytes passed %u and was dropped",
                        s->path, got, PLAT_MAILSLOT_MSG_MAX);
  }
  return 0;
}

// Releases everything a handle holds; for a reader also its socket file and its lock.
int destroy(PLAT_MAILSLOT *s) {
  int first = 0;
  if (s->thread_started) {
    pthread_mutex_lock(&s->mutex);
    s->stop = true;
    pthread_mutex_unlock(&s->mutex);
    ring(s->stop_fd);
    pthread_join(s->thread, nullptr);
  }
  // The socket file goes before the lock: whoever takes the lock next finds no live socket.
  if (s->role == kReader && s->fd >= 0 && s->path[0] != '\0') {
    if (unlink(s->path) != 0 && errno != ENOENT && first == 0) first = errno;
  }
  if (s->fd >= 0 && close(s->fd) != 0 && first == 0) first = errno;
  if (s->epoll_fd >= 0) close(s->epoll_fd);
  if (s->stop_fd >= 0) close(s->stop_fd);
  if (s->wait_fd >= 0) close(s->wait_fd);
  if (s->wake_fd >= 0) close(s->wake_fd);
  if (s->lockfd >= 0) close(s->lockfd);
  for (Entry *e : s->queue) entry_free(e);
  s->queue.clear();
  free(s->spare);  // wiped after each datagram it held
  pthread_mutex_destroy(&s->mutex);
  pthread_mutex_destroy(&s->send_mutex);
  delete s;
  return first;
}

// An epoll set holding `event` (an eventfd) and then the socket, watched exclusively.
int make_set(PLAT_MAILSLOT *s, int *set, int *event, const char **call) {
  *call = "eventfd";
  *event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (*event < 0) return errno;
  *call = "epoll_create1";
  *set = epoll_create1(EPOLL_CLOEXEC);
  if (*set < 0) return errno;
  *call = "epoll_ctl";
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = *event;
  if (epoll_ctl(*set, EPOLL_CTL_ADD, *event, &ev) != 0) return errno;
  return watch_socket(*set, s->fd);
}

// The two epoll sets, the reading thread's first, so that a waiting reader is woken before
// the drain thread.
int watch_setup(PLAT_MAILSLOT *s, const char **call) {
  int rc = make_set(s, &s->wait_fd, &s->wake_fd, call);
  if (rc == 0) rc = make_set(s, &s->epoll_fd, &s->stop_fd, call);
  if (rc == 0) s->watching = true;
  return rc;
}

// Puts the interrupt's descriptor (-1: none) in the reading thread's set in place of the one
// there. A descriptor closed since it was added has left the set by itself, so adding the same
// number again is how a recreated event gets watched: EEXIST says it is still the one there.
int watch_interrupt(PLAT_MAILSLOT *s, int evfd) {
  if (s->interrupt_fd >= 0 && s->interrupt_fd != evfd) {
    epoll_ctl(s->wait_fd, EPOLL_CTL_DEL, s->interrupt_fd, nullptr);  // may have gone already
    s->interrupt_fd = -1;
  }
  if (evfd < 0 || evfd == s->interrupt_fd) return 0;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = evfd;
  if (epoll_ctl(s->wait_fd, EPOLL_CTL_ADD, evfd, &ev) != 0 && errno != EEXIST) {
    const int rc = errno;
    return PLAT_IpcFail(rc, "mailslot %s: epoll_ctl: %s", s->path, strerror(rc));
  }
  s->interrupt_fd = evfd;
  return 0;
}

// The reading thread's wait for the socket, a datagram the drain thread queued, or the
// interrupt: 0, EINTR, ETIMEDOUT or the failure. With both there, news_first decides which wins.
int wait_readable(PLAT_MAILSLOT *s, PLAT_EVENT *interrupt, int32_t ms, bool news_first) {
  const int evfd = PLAT_EventFd(interrupt);
  int rc = watch_interrupt(s, evfd);
  if (rc != 0) return rc;
  const int64_t start = ms > 0 ? monotonic_ns() : 0;
  for (;;) {
    int wait_ms = ms < 0 ? -1 : 0;
    if (ms > 0) {
      const int64_t spent = (monotonic_ns() - start) / 1000000;
      wait_ms = spent >= ms ? 0 : int(ms - spent);
    }
    epoll_event ev[3];
    const int n = epoll_wait(s->wait_fd, ev, 3, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      return PLAT_IpcFail(rc, "mailslot %s: epoll_wait: %s", s->path, strerror(rc));
    }
    bool news = false, interrupted = false;
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.fd == s->fd) {
        news = true;
      } else if (ev[i].data.fd == s->wake_fd) {
        uint64_t count;
        while (read(s->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&s->mutex);
        if (!s->queue.empty()) news = true;
        pthread_mutex_unlock(&s->mutex);
      } else if (ev[i].data.fd == evfd) {
        interrupted = true;
      }
    }
    if (news && news_first) return 0;  // the interrupt stays set for the next wait
    // Otherwise the interrupt wins over news: a queued message stays for the next read.
    if (interrupted && PLAT_EventConsume(interrupt)) return EINTR;
    if (news) return 0;
    if (n == 0 && wait_ms == 0) return ETIMEDOUT;
  }
}

}  // namespace

extern "C" int PLAT_MailslotCreate(PLAT_MAILSLOT **out, const char *sysname) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  PLAT_MAILSLOT *s = new (std::nothrow) PLAT_MAILSLOT;
  if (s == nullptr) return PLAT_IpcFail(ENOMEM, "no memory for a mailslot");
  s->role = kReader;
  int rc = PLAT_UnixBindReader(sysname, SOCK_DGRAM, "mailslot", s->path, sizeof s->path,
                               &s->lockfd, &s->fd);
  if (rc != 0) {
    destroy(s);
    return rc;
  }
  const char *call = nullptr;
  rc = watch_setup(s, &call);
  if (rc == 0) {
    call = "pthread_create";
    rc = pthread_create(&s->thread, nullptr, drain_thread, s);
    if (rc == 0) s->thread_started = true;
  }
  if (rc != 0) {
    PLAT_IpcFail(rc, "mailslot %s: %s: %s", s->path, call, strerror(rc));
    destroy(s);
    return rc;
  }
  *out = s;
  return 0;
}

extern "C" int PLAT_MailslotOpen(PLAT_MAILSLOT **out, const char *sysname) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  PLAT_MAILSLOT *s = new (std::nothrow) PLAT_MAILSLOT;
  if (s == nullptr) return PLAT_IpcFail(ENOMEM, "no memory for a mailslot");
  s->role = kWriter;
  int rc = PLAT_IpcPath(sysname, 0, s->path, sizeof s->path);
  if (rc != 0) {
    destroy(s);
    return rc;
  }
  sockaddr_un addr;
  PLAT_UnixAddr(&addr, s->path);
  s->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s->fd < 0) {
    rc = errno;
    PLAT_IpcFail(rc, "mailslot %s: socket: %s", s->path, strerror(rc));
    destroy(s);
    return rc;
  }
  rc = PLAT_UnixSetSendTimeout(s->fd, PLAT_MAILSLOT_SEND_TIMEOUT);
  if (rc == 0 && connect(s->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    rc = errno;
    // No socket file, or the socket of a reader that died: no reader either way.
    if (rc == ENOENT || rc == ECONNREFUSED) {
      PLAT_IpcFail(ENOENT, "mailslot %s has no reader", s->path);
      destroy(s);
      return ENOENT;
    }
  }
  if (rc != 0) {
    PLAT_IpcFail(rc, "mailslot %s: connect: %s", s->path, strerror(rc));
    destroy(s);
    return rc;
  }
  // The reader now connected to, for PLAT_MailslotReaderEndFd; unknown when it wrote none.
  PLAT_IpcLockOwner(s->path, &s->reader_pid);
  *out = s;
  return 0;
}

extern "C" int PLAT_MailslotReaderEndFd(PLAT_MAILSLOT *slot, int *fd) {
  if (fd != nullptr) *fd = -1;
  if (slot == nullptr || slot->role != kWriter) return EBADF;
  if (fd == nullptr) return EINVAL;
  if (slot->reader_pid <= 0)
    return PLAT_IpcFail(ENOENT, "mailslot %s: its reader's process is not known", slot->path);
  const int pidfd = int(syscall(SYS_pidfd_open, slot->reader_pid, 0));
  const int open_error = pidfd < 0 ? errno : 0;
  if (open_error != 0 && open_error != ESRCH)
    return PLAT_IpcFail(open_error, "mailslot %s: pidfd_open(%d): %s", slot->path,
                        slot->reader_pid, strerror(open_error));
  // Only while that process still holds the name is the descriptor its: had it ended before
  // pidfd_open, its id could name another process by now.
  int owner = 0;
  if (PLAT_IpcLockOwner(slot->path, &owner) != 0 || owner != slot->reader_pid) {
    if (pidfd >= 0) close(pidfd);
    return PLAT_IpcFail(ESRCH, "mailslot %s: its reader (process %d) has gone", slot->path,
                        slot->reader_pid);
  }
  // A reader that holds the name but whose id names no process here runs in another process
  // namespace: its end cannot be watched.
  if (pidfd < 0)
    return PLAT_IpcFail(ENOENT, "mailslot %s: its reader's process %d is not seen here",
                        slot->path, slot->reader_pid);
  *fd = pidfd;
  return 0;
}

extern "C" int PLAT_MailslotSetSendTimeout(PLAT_MAILSLOT *slot, int32_t ms) {
  if (slot == nullptr || slot->role != kWriter || ms <= 0) return EINVAL;
  return PLAT_UnixSetSendTimeout(slot->fd, ms);
}

extern "C" int PLAT_MailslotSendLock(PLAT_MAILSLOT *slot) {
  if (slot == nullptr || slot->role != kWriter) return EBADF;
  return pthread_mutex_lock(&slot->send_mutex);
}

extern "C" int PLAT_MailslotSendUnlock(PLAT_MAILSLOT *slot) {
  if (slot == nullptr || slot->role != kWriter) return EBADF;
  return pthread_mutex_unlock(&slot->send_mutex);
}

extern "C" int PLAT_MailslotSend(PLAT_MAILSLOT *slot, const void *bytes, size_t len) {
  if (slot == nullptr || slot->role != kWriter) return EBADF;
  if (len > 0 && bytes == nullptr) return EINVAL;
  if (len > PLAT_MAILSLOT_MSG_MAX)
    return PLAT_IpcFail(EMSGSIZE, "message of %zu bytes passes %u", len,
                        PLAT_MAILSLOT_MSG_MAX);
  int rc = PLAT_FaultCheck(PLAT_FAULT_WRITE);
  if (rc != 0) return PLAT_IpcFail(rc, "mailslot %s: send: injected failure", slot->path);
  pthread_mutex_lock(&slot->send_mutex);
  ssize_t n;
  do {
    n = send(slot->fd, bytes, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  rc = n < 0 ? errno : 0;
  pthread_mutex_unlock(&slot->send_mutex);
  if (rc == EAGAIN || rc == EWOULDBLOCK)
    return PLAT_IpcFail(ETIMEDOUT, "mailslot %s: the reader took nothing within the send "
                                   "time-out", slot->path);
  // The kernel refuses the first send after the reader went, then unhooks the socket from
  // it and says "not connected": for the caller both mean the reader has gone.
  if (rc == ECONNREFUSED || rc == ENOTCONN)
    return PLAT_IpcFail(ECONNREFUSED, "mailslot %s: the reader has gone", slot->path);
  if (rc != 0) return PLAT_IpcFail(rc, "mailslot %s: send: %s", slot->path, strerror(rc));
  return 0;
}

extern "C" int PLAT_MailslotReceive(PLAT_MAILSLOT *slot, void *buf, size_t size, size_t *len) {
  if (slot == nullptr || slot->role != kReader) return EBADF;
  if (len == nullptr || (size > 0 && buf == nullptr)) return EINVAL;
  *len = 0;
  Entry *e = nullptr;
  int rc = 0;
  pthread_mutex_lock(&slot->mutex);
  if (!slot->queue.empty()) {
    *len = slot->queue.front()->len;
    if (!slot->queue.front()->bad && *len > size)
      rc = EMSGSIZE;
    else
      e = pop_locked(slot);
  } else if (slot->recv_error != 0) {
    rc = PLAT_IpcFail(slot->recv_error, "mailslot %s: recv: %s", slot->path,
                      strerror(slot->recv_error));
  } else {
    rc = receive_direct(slot, buf, size, len);
  }
  // A receive right after a wait that timed its end takes that time: the clock once a read.
  slot->last_receive_ns = slot->woken_ns != 0 ? slot->woken_ns : monotonic_ns();
  slot->woken_ns = 0;
  update_watch_locked(slot);  // a queue that has room again is watched again
  pthread_mutex_unlock(&slot->mutex);
  if (e == nullptr) return rc;
  if (e->bad)
    rc = PLAT_IpcFail(EBADMSG, "mailslot %s: a datagram of %u bytes passed %u and was dropped",
                      slot->path, e->len, PLAT_MAILSLOT_MSG_MAX);
  else if (e->len)
    memcpy(buf, e->data, e->len);
  entry_free(e);
  return rc;
}

extern "C" int PLAT_MailslotNextSize(PLAT_MAILSLOT *slot, size_t *len) {
  if (slot == nullptr || slot->role != kReader) return EBADF;
  if (len == nullptr) return EINVAL;
  *len = 0;
  int rc = 0;
  pthread_mutex_lock(&slot->mutex);
  if (!slot->queue.empty()) {
    *len = slot->queue.front()->len;
  } else {
    rc = peek_length(slot, len);
  }
  pthread_mutex_unlock(&slot->mutex);
  return rc;
}

namespace {

// Both waits of the reading thread; *prompt (when not null) says whether the wait ended at
// once, without sleeping.
int reader_wait(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, int32_t ms, bool news_first,
                int *prompt) {
  if (slot == nullptr || slot->role != kReader) return EBADF;
  pthread_mutex_lock(&slot->mutex);
  const bool news = !slot->queue.empty() || slot->recv_error != 0;
  // From here the drain thread rings the wait when it queues a datagram.
  slot->waiting = !news;
  pthread_mutex_unlock(&slot->mutex);
  if (news) {
    if (prompt != nullptr) *prompt = 1;
    // The interrupt wins over news, as in a wait, unless news comes first: the queued message
    // stays for the next read.
    return !news_first && PLAT_EventConsume(interrupt) ? EINTR : 0;
  }
  const int64_t start = prompt != nullptr ? monotonic_ns() : 0;
  const int rc = wait_readable(slot, interrupt, ms, news_first);
  slot->waiting = false;
  // Being woken takes a few microseconds at the least (two thread switches); a wait whose news
  // was already in the socket returns well within kPromptNs.
  if (prompt != nullptr) {
    const int64_t end = monotonic_ns();
    *prompt = end - start < kPromptNs ? 1 : 0;
    if (rc == 0) slot->woken_ns = end;
  }
  return rc;
}

}  // namespace

extern "C" int PLAT_MailslotWait(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, int32_t ms) {
  return reader_wait(slot, interrupt, ms, false, nullptr);
}

extern "C" int PLAT_MailslotWaitToReceive(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt,
                                          int32_t ms, int *prompt) {
  return reader_wait(slot, interrupt, ms, true, prompt);
}

extern "C" int PLAT_MailslotClose(PLAT_MAILSLOT *slot) {
  if (slot == nullptr) return 0;
  return destroy(slot);
}

extern "C" int PLAT_MailslotIsReader(const PLAT_MAILSLOT *slot) {
  return slot != nullptr && slot->role == kReader ? 1 : 0;
}
