// Test support: waiting until another thread of this process sleeps in a given system call, so
// that a test can interrupt or release it knowing the call is under way. Header-only.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace morvo_test {

// True once thread `tid` sleeps in system call `number` (SYS_read, SYS_fcntl, ...) with `fd` as
// its first argument; false when `done` is set first.
inline bool WaitInSyscall(pid_t tid, long number, int fd, const std::atomic<bool> &done) {
  char expected[64];
  snprintf(expected, sizeof expected, "%ld 0x%x ", number, fd);
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (!done.load()) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (line.rfind(expected, 0) == 0) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace morvo_test
