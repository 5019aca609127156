// Mailslots over AF_UNIX datagram sockets, with a receive thread per reader.
//
// The reader's receive thread is the only one that calls recv on the socket. It moves each
// datagram into a heap entry at the back of the memory queue; the reading thread takes entries
// from the front. A second eventfd ("ready") is readable exactly while the queue holds
// something, so a reading thread can poll it together with its interrupt event. When the
// queue is full the receive thread stops polling the socket; the kernel's own small queue then
// fills and writers wait in send until the reader takes messages, or until their time-out.
//
// Every block that held a message is wiped before it is freed: messages carry card data.
#include "plat_mailslot.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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

void entry_free(Entry *e) {
  if (e == nullptr) return;
  explicit_bzero(e, sizeof(Entry) + (e->bad ? 0 : e->len));
  free(e);
}

void eventfd_add(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void eventfd_drain(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct PLAT_MAILSLOT {
  int role = 0;
  int fd = -1;      // the socket
  int lockfd = -1;  // reader: the lock on "<path>.lock"
  char path[PLAT_IPC_PATH_MAX] = {};
  // Writer: serialises sends, so a split message goes out back to back.
  pthread_mutex_t send_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  // Reader state below, guarded by mutex.
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::deque<Entry *> queue;
  size_t bytes = 0;
  int ready_fd = -1;  // readable while the queue is not empty
  int ctl_fd = -1;    // wakes the receive thread (stop, room again)
  bool stop = false;
  bool wants_room = false;  // the receive thread waits for room
  int recv_error = 0;       // the receive thread ended on this error
  bool thread_started = false;
  pthread_t thread{};
};

namespace {

// Pushes an entry; the caller holds the mutex.
void push_locked(PLAT_MAILSLOT *s, Entry *e) {
  const bool was_empty = s->queue.empty();
  s->queue.push_back(e);
  s->bytes += entry_cost(e);
  if (was_empty) eventfd_add(s->ready_fd);
}

// Pops the front entry; the caller holds the mutex.
Entry *pop_locked(PLAT_MAILSLOT *s) {
  Entry *e = s->queue.front();
  s->queue.pop_front();
  s->bytes -= entry_cost(e);
  if (s->queue.empty() && s->recv_error == 0) eventfd_drain(s->ready_fd);
  if (s->wants_room && s->bytes < PLAT_MAILSLOT_QUEUE_MAX) {
    s->wants_room = false;
    eventfd_add(s->ctl_fd);
  }
  return e;
}

void *receive_thread(void *arg) {
  PLAT_MAILSLOT *s = static_cast<PLAT_MAILSLOT *>(arg);
  // One datagram at a time lands here, then moves into an entry of its own size.
  static_assert(PLAT_MAILSLOT_MSG_MAX <= 65536, "receive buffer lives on the stack");
  uint8_t buf[PLAT_MAILSLOT_MSG_MAX];
  for (;;) {
    pthread_mutex_lock(&s->mutex);
    const bool stop = s->stop;
    const bool room = s->bytes < PLAT_MAILSLOT_QUEUE_MAX;
    s->wants_room = !room;
    pthread_mutex_unlock(&s->mutex);
    if (stop) break;
    pollfd fds[2] = {{s->ctl_fd, POLLIN, 0}, {s->fd, short(room ? POLLIN : 0), 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      n = errno;
      pthread_mutex_lock(&s->mutex);
      s->recv_error = n;
      eventfd_add(s->ready_fd);
      pthread_mutex_unlock(&s->mutex);
      break;
    }
    if (fds[0].revents & POLLIN) {
      eventfd_drain(s->ctl_fd);
      continue;
    }
    if (!(fds[1].revents & (POLLIN | POLLERR))) continue;
    // MSG_TRUNC: the result is the datagram's real length even when it did not fit.
    ssize_t got = recv(s->fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      const int err = errno;
      pthread_mutex_lock(&s->mutex);
      s->recv_error = err;
      eventfd_add(s->ready_fd);
      pthread_mutex_unlock(&s->mutex);
      break;
    }
    const bool bad = size_t(got) > PLAT_MAILSLOT_MSG_MAX;
    const size_t keep = bad ? 0 : size_t(got);
    Entry *e = nullptr;
    // Without memory the datagram waits here; it is never dropped for that.
    while ((e = static_cast<Entry *>(malloc(sizeof(Entry) + keep))) == nullptr) {
      timespec ts{0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
      pthread_mutex_lock(&s->mutex);
      const bool stopping = s->stop;
      pthread_mutex_unlock(&s->mutex);
      if (stopping) break;
    }
    if (e == nullptr) {
      explicit_bzero(buf, keep);
      break;
    }
    e->len = uint32_t(bad ? (size_t(got) > UINT32_MAX ? UINT32_MAX : size_t(got)) : keep);
    e->bad = bad ? 1 : 0;
    if (keep) memcpy(e->data, buf, keep);
    explicit_bzero(buf, keep);
    pthread_mutex_lock(&s->mutex);
    push_locked(s, e);
    pthread_mutex_unlock(&s->mutex);
  }
  return nullptr;
}

// Releases everything a handle holds; for a reader also its socket file and its lock.
int destroy(PLAT_MAILSLOT *s) {
  int first = 0;
  if (s->thread_started) {
    pthread_mutex_lock(&s->mutex);
    s->stop = true;
    pthread_mutex_unlock(&s->mutex);
    eventfd_add(s->ctl_fd);
    pthread_join(s->thread, nullptr);
  }
  // The socket file goes before the lock: whoever takes the lock next finds no live socket.
  if (s->role == kReader && s->fd >= 0 && s->path[0] != '\0') {
    if (unlink(s->path) != 0 && errno != ENOENT && first == 0) first = errno;
  }
  if (s->fd >= 0 && close(s->fd) != 0 && first == 0) first = errno;
  if (s->ready_fd >= 0) close(s->ready_fd);
  if (s->ctl_fd >= 0) close(s->ctl_fd);
  if (s->lockfd >= 0) close(s->lockfd);
  for (Entry *e : s->queue) entry_free(e);
  s->queue.clear();
  pthread_mutex_destroy(&s->mutex);
  pthread_mutex_destroy(&s->send_mutex);
  delete s;
  return first;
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
  const char *call = "eventfd";
  s->ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s->ctl_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->ready_fd < 0 || s->ctl_fd < 0) rc = errno;
  if (rc == 0) {
    call = "pthread_create";
    rc = pthread_create(&s->thread, nullptr, receive_thread, s);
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
  *out = s;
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
  pthread_mutex_lock(&slot->mutex);
  if (slot->queue.empty()) {
    const int err = slot->recv_error;
    pthread_mutex_unlock(&slot->mutex);
    if (err != 0) return PLAT_IpcFail(err, "mailslot %s: recv: %s", slot->path, strerror(err));
    return EAGAIN;
  }
  Entry *e = slot->queue.front();
  *len = e->len;
  if (!e->bad && e->len > size) {
    pthread_mutex_unlock(&slot->mutex);
    return EMSGSIZE;
  }
  pop_locked(slot);
  pthread_mutex_unlock(&slot->mutex);
  int rc = 0;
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
  pthread_mutex_lock(&slot->mutex);
  const bool empty = slot->queue.empty();
  *len = empty ? 0 : slot->queue.front()->len;
  pthread_mutex_unlock(&slot->mutex);
  return empty ? EAGAIN : 0;
}

extern "C" int PLAT_MailslotWait(PLAT_MAILSLOT *slot, PLAT_EVENT *interrupt, int32_t ms) {
  if (slot == nullptr || slot->role != kReader) return EBADF;
  return PLAT_UnixWaitReadable(slot->ready_fd, interrupt, ms, "mailslot", slot->path);
}

extern "C" int PLAT_MailslotClose(PLAT_MAILSLOT *slot) {
  if (slot == nullptr) return 0;
  return destroy(slot);
}

extern "C" int PLAT_MailslotIsReader(const PLAT_MAILSLOT *slot) {
  return slot != nullptr && slot->role == kReader ? 1 : 0;
}
