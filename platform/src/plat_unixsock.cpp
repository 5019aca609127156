// AF_UNIX socket set-up and waiting shared by the mailslot and pipe stand-ins.
#include "plat_unixsock.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "plat_ipcdir.h"

extern "C" int PLAT_UnixAddr(struct sockaddr_un *addr, const char *path) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const size_t n = strlen(path);
  if (n >= sizeof addr->sun_path) return ENAMETOOLONG;
  memcpy(addr->sun_path, path, n + 1);
  return 0;
}

extern "C" int PLAT_UnixSetSendTimeout(int fd, int32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}

extern "C" int PLAT_UnixBindReader(const char *sysname, int type, const char *what, char *path,
                                   size_t size, int *lockfd, int *fd) {
  if (path == nullptr || size == 0 || lockfd == nullptr || fd == nullptr) return EINVAL;
  *lockfd = -1;
  *fd = -1;
  int rc = PLAT_IpcPath(sysname, 1, path, size);
  if (rc == 0) rc = PLAT_IpcLockTake(path, lockfd);
  if (rc != 0) {
    path[0] = '\0';  // nothing of ours to remove
    return rc;
  }
  // Holding the lock, any socket file left at the path belongs to a reader that died.
  if (unlink(path) != 0 && errno != ENOENT) {
    rc = errno;
    PLAT_IpcFail(rc, "stale socket %s: unlink: %s", path, strerror(rc));
  }
  sockaddr_un addr;
  if (rc == 0) rc = PLAT_UnixAddr(&addr, path);
  if (rc == 0) {
    const int sock = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const char *call = "socket";
    if (sock >= 0) {
      call = "bind";
      if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        *fd = sock;
        return 0;
      }
    }
    rc = errno;
    if (sock >= 0) close(sock);
    PLAT_IpcFail(rc, "%s %s: %s: %s", what, path, call, strerror(rc));
  }
  close(*lockfd);
  *lockfd = -1;
  path[0] = '\0';
  return rc;
}

extern "C" int PLAT_UnixWaitReadable(int fd, PLAT_EVENT *interrupt, int32_t ms, const char *what,
                                     const char *path) {
  const int evfd = PLAT_EventFd(interrupt);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int wait_ms = -1;
    if (ms >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t spent =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      wait_ms = spent >= ms ? 0 : int(ms - spent);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {evfd, POLLIN, 0}};
    const int n = poll(fds, evfd >= 0 ? 2 : 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int rc = errno;
      return PLAT_IpcFail(rc, "%s %s: poll: %s", what, path, strerror(rc));
    }
    // The interrupt wins over news on fd: a queued message stays for the next read.
    if (evfd >= 0 && (fds[1].revents & POLLIN) && PLAT_EventConsume(interrupt)) return EINTR;
    // A hang-up or an error is news too: the next read reports it.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return 0;
    if (fd < 0) return EPIPE;
    if (n == 0 && wait_ms == 0) return ETIMEDOUT;
  }
}
