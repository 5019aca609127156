// Test support: how many threads this process has. Header-only.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace morvo_test {

// Threads listed under /proc/self/task right now.
inline int ThreadCount() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The count once no thread is still on its way out: a joined thread can stay listed for a
// moment while the kernel finishes its exit, whereas a running thread stays for good. Waits
// until two readings 10 ms apart agree (at most about a second).
inline int SettledThreadCount() {
  int n = ThreadCount();
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int now = ThreadCount();
    if (now == n) break;
    n = now;
  }
  return n;
}

}  // namespace morvo_test
