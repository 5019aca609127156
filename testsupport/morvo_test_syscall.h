// Test support: waiting until another thread of this process sleeps in a given system call, so
// that a test can interrupt or release it knowing the call is under way. Header-only.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <initializer_list>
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

// Whether thread `tid` sleeps now in one of the system calls `numbers`, whatever its arguments
// (the kernel shows "running" for a thread that runs).
inline bool SleepsInSyscall(pid_t tid, std::initializer_list<long> numbers) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
  for (long n : numbers) {
    if (n == number) return true;
  }
  return false;
}

}  // namespace morvo_test
