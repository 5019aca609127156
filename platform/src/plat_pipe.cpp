// One-instance named pipes over AF_UNIX stream sockets.
//
// The listening socket has a backlog of 0, which on Linux lets exactly one connection wait to
// be accepted; a second connect then finds the queue full (EAGAIN on a non-blocking socket)
// and is refused as busy. Once the writer is accepted the listening socket is closed, so later
// connects are refused by the kernel; the reader's lock tells such a busy pipe from the socket
// of a reader that died.
#include "plat_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>

#include "plat_fault.h"
#include "plat_ipcdir.h"
#include "plat_unixsock.h"

namespace {

enum Role { kReader = 2, kWriter = 1 };

void set_buffers(int fd) {
  const int size = PLAT_PIPE_BUFFER;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

struct PLAT_PIPE {
  int role = 0;
  int listen_fd = -1;  // reader, until the writer is accepted
  int fd = -1;         // the connection
  int lockfd = -1;
  bool bound = false;  // the reader's socket file exists
  char path[PLAT_IPC_PATH_MAX] = {};
};

namespace {

int destroy(PLAT_PIPE *p) {
  int first = 0;
  if (p->role == kReader && p->bound) {
    if (unlink(p->path) != 0 && errno != ENOENT) first = errno;
  }
  if (p->listen_fd >= 0 && close(p->listen_fd) != 0 && first == 0) first = errno;
  if (p->fd >= 0 && close(p->fd) != 0 && first == 0) first = errno;
  if (p->lockfd >= 0) close(p->lockfd);
  delete p;
  return first;
}

}  // namespace

extern "C" int PLAT_PipeCreate(PLAT_PIPE **out, const char *sysname) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  PLAT_PIPE *p = new (std::nothrow) PLAT_PIPE;
  if (p == nullptr) return PLAT_IpcFail(ENOMEM, "no memory for a pipe");
  p->role = kReader;
  int rc = PLAT_UnixBindReader(sysname, SOCK_STREAM, "pipe", p->path, sizeof p->path,
                               &p->lockfd, &p->listen_fd);
  if (rc != 0) {
    destroy(p);
    return rc;
  }
  p->bound = true;
  const char *call = "listen";
  if (listen(p->listen_fd, 0) != 0) rc = errno;
  if (rc != 0) {
    PLAT_IpcFail(rc, "pipe %s: %s: %s", p->path, call, strerror(rc));
    destroy(p);
    return rc;
  }
  *out = p;
  return 0;
}

extern "C" int PLAT_PipeOpen(PLAT_PIPE **out, const char *sysname) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  PLAT_PIPE *p = new (std::nothrow) PLAT_PIPE;
  if (p == nullptr) return PLAT_IpcFail(ENOMEM, "no memory for a pipe");
  p->role = kWriter;
  int rc = PLAT_IpcPath(sysname, 0, p->path, sizeof p->path);
  if (rc != 0) {
    destroy(p);
    return rc;
  }
  sockaddr_un addr;
  PLAT_UnixAddr(&addr, p->path);
  p->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (p->fd < 0) {
    rc = errno;
    PLAT_IpcFail(rc, "pipe %s: socket: %s", p->path, strerror(rc));
    destroy(p);
    return rc;
  }
  set_buffers(p->fd);
  if (connect(p->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    rc = errno;
    if (rc == EAGAIN) {
      rc = PLAT_IpcFail(EBUSY, "pipe %s: its one instance is taken", p->path);
    } else if (rc == ECONNREFUSED) {
      // Nobody listens: either the instance is taken (the reader stopped listening) or the
      // socket belongs to a reader that died.
      if (PLAT_IpcLockHeld(p->path))
        rc = PLAT_IpcFail(EBUSY, "pipe %s: its one instance is taken", p->path);
      else
        rc = PLAT_IpcFail(ENOENT, "pipe %s has no reader", p->path);
    } else if (rc == ENOENT) {
      rc = PLAT_IpcFail(ENOENT, "pipe %s has no reader", p->path);
    } else {
      PLAT_IpcFail(rc, "pipe %s: connect: %s", p->path, strerror(rc));
    }
    destroy(p);
    return rc;
  }
  // Writes block from now on, up to the send time-out.
  const int fl = fcntl(p->fd, F_GETFL);
  if (fl < 0 || fcntl(p->fd, F_SETFL, fl & ~O_NONBLOCK) != 0) rc = errno;
  if (rc == 0) rc = PLAT_UnixSetSendTimeout(p->fd, PLAT_PIPE_SEND_TIMEOUT);
  if (rc != 0) {
    PLAT_IpcFail(rc, "pipe %s: fcntl: %s", p->path, strerror(rc));
    destroy(p);
    return rc;
  }
  *out = p;
  return 0;
}

extern "C" int PLAT_PipeAccept(PLAT_PIPE *pipe) {
  if (pipe == nullptr || pipe->role != kReader) return EBADF;
  if (pipe->fd >= 0) return 0;
  if (pipe->listen_fd < 0) return EPIPE;
  int fd;
  do {
    fd = accept4(pipe->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int rc = errno;
    if (rc == EAGAIN || rc == EWOULDBLOCK) return EAGAIN;
    return PLAT_IpcFail(rc, "pipe %s: accept: %s", pipe->path, strerror(rc));
  }
  set_buffers(fd);
  pipe->fd = fd;
  // One instance: nobody else connects from now on.
  close(pipe->listen_fd);
  pipe->listen_fd = -1;
  return 0;
}

extern "C" int PLAT_PipeRead(PLAT_PIPE *pipe, void *buf, size_t size, size_t *count) {
  if (pipe == nullptr || pipe->role != kReader) return EBADF;
  if (count == nullptr || (size > 0 && buf == nullptr)) return EINVAL;
  *count = 0;
  if (pipe->fd < 0) return ENOTCONN;
  if (size == 0) return 0;
  int rc = PLAT_FaultCheck(PLAT_FAULT_READ);
  if (rc != 0) return PLAT_IpcFail(rc, "pipe %s: recv: injected failure", pipe->path);
  ssize_t n;
  do {
    n = recv(pipe->fd, buf, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    *count = size_t(n);
    return 0;
  }
  if (n == 0) return PLAT_IpcFail(EPIPE, "pipe %s: the writer has gone", pipe->path);
  rc = errno;
  if (rc == EAGAIN || rc == EWOULDBLOCK) return EAGAIN;
  return PLAT_IpcFail(rc, "pipe %s: recv: %s", pipe->path, strerror(rc));
}

extern "C" int PLAT_PipeWait(PLAT_PIPE *pipe, PLAT_EVENT *interrupt, int32_t ms) {
  if (pipe == nullptr || pipe->role != kReader) return EBADF;
  const int fd = pipe->fd >= 0 ? pipe->fd : pipe->listen_fd;
  return PLAT_UnixWaitReadable(fd, interrupt, ms, "pipe", pipe->path);
}

extern "C" int PLAT_PipeWrite(PLAT_PIPE *pipe, const void *bytes, size_t len, size_t *count) {
  size_t dummy;
  if (count == nullptr) count = &dummy;
  *count = 0;
  if (pipe == nullptr || pipe->role != kWriter) return EBADF;
  if (len > 0 && bytes == nullptr) return EINVAL;
  int rc = PLAT_FaultCheck(PLAT_FAULT_WRITE);
  if (rc != 0) return PLAT_IpcFail(rc, "pipe %s: send: injected failure", pipe->path);
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  while (*count < len) {
    const ssize_t n = send(pipe->fd, p + *count, len - *count, MSG_NOSIGNAL);
    if (n > 0) {
      *count += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    rc = n < 0 ? errno : EIO;
    if (rc == EAGAIN || rc == EWOULDBLOCK)
      return PLAT_IpcFail(ETIMEDOUT, "pipe %s: the reader took nothing within the send "
                                     "time-out", pipe->path);
    return PLAT_IpcFail(rc, "pipe %s: send: %s", pipe->path, strerror(rc));
  }
  return 0;
}

extern "C" int PLAT_PipeSetSendTimeout(PLAT_PIPE *pipe, int32_t ms) {
  if (pipe == nullptr || pipe->role != kWriter || ms <= 0) return EINVAL;
  return PLAT_UnixSetSendTimeout(pipe->fd, ms);
}

extern "C" int PLAT_PipeClose(PLAT_PIPE *pipe) {
  if (pipe == nullptr) return 0;
  return destroy(pipe);
}

extern "C" int PLAT_PipeIsReader(const PLAT_PIPE *pipe) {
  return pipe != nullptr && pipe->role == kReader ? 1 : 0;
}
