// One-shot event over an eventfd. The counter is the "set" state: a waiter that finds the
// descriptor readable tries to read it; the read that empties the counter is the wait that
// took the set, and a concurrent waiter whose read finds it empty polls again. So one set ends
// exactly one wait, whoever polled first.
#include "plat_event.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

extern "C" int PLAT_EventInit(PLAT_EVENT *event) {
  if (event == nullptr) return EINVAL;
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    event->fd = -1;
    return errno;
  }
  event->fd = fd;
  return 0;
}

extern "C" int PLAT_EventDestroy(PLAT_EVENT *event) {
  if (event == nullptr) return EINVAL;
  if (event->fd < 0) return EBADF;
  int fd = event->fd;
  event->fd = -1;
  // close() may report EINTR after the descriptor is already released; never retry it.
  close(fd);
  return 0;
}

extern "C" int PLAT_EventSet(PLAT_EVENT *event) {
  if (event == nullptr || event->fd < 0) return EBADF;
  const uint64_t one = 1;
  for (;;) {
    ssize_t n = write(event->fd, &one, sizeof one);
    if (n == sizeof one) return 0;
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: the counter is at its maximum, which is set all the same.
    if (n < 0 && errno == EAGAIN) return 0;
    return n < 0 ? errno : EIO;
  }
}

extern "C" int PLAT_EventConsume(PLAT_EVENT *event) {
  if (event == nullptr || event->fd < 0) return 0;
  uint64_t value;
  for (;;) {
    ssize_t n = read(event->fd, &value, sizeof value);
    if (n == sizeof value) return 1;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

extern "C" int PLAT_EventReset(PLAT_EVENT *event) {
  if (event == nullptr || event->fd < 0) return EBADF;
  PLAT_EventConsume(event);
  return 0;
}

extern "C" int PLAT_EventFd(const PLAT_EVENT *event) {
  return event == nullptr ? -1 : event->fd;
}

extern "C" int PLAT_EventWait(PLAT_EVENT *event, int32_t ms) {
  if (event == nullptr || event->fd < 0) return EBADF;
  const int64_t deadline = ms < 0 ? 0 : monotonic_ms() + ms;
  for (;;) {
    int wait_ms = -1;
    if (ms >= 0) {
      int64_t left = deadline - monotonic_ms();
      wait_ms = left > 0 ? int(left) : 0;
    }
    pollfd pfd{event->fd, POLLIN, 0};
    int n = poll(&pfd, 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n > 0) {
      if (pfd.revents & (POLLERR | POLLNVAL)) return EBADF;
      if (PLAT_EventConsume(event)) return 0;
      // Another waiter took this set; wait for the next one.
    }
    if (ms >= 0 && monotonic_ms() >= deadline) {
      // One last look, so that a set that arrived exactly at the deadline is not lost.
      if (PLAT_EventConsume(event)) return 0;
      return ETIMEDOUT;
    }
  }
}
