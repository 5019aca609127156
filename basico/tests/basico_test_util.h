// Shared helpers of the framework tests: a scratch product root, child processes, file reads
// and a trace recorder.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// Programs outside the libraries' tests include this header too, without the test-support
// include directory: hence the relative paths.
#include "../../testsupport/morvo_test_child.h"
#include "../../testsupport/morvo_test_files.h"
#include "qd_trace.h"

namespace basico_test {

using morvo_test::Exists;
using morvo_test::List;
using morvo_test::MakeDir;
using morvo_test::RemoveTree;
using morvo_test::ScratchRoot;  // with `setRoot` (the default), MORVO_DIR points at it

inline bool WriteBytes(const std::string &path, const std::string &bytes) {
  return morvo_test::WriteFile(path, bytes);
}
inline std::string ReadBytes(const std::string &path) { return morvo_test::ReadFile(path); }

// ---- Child processes ----------------------------------------------------------------------

using morvo_test::Child;
using morvo_test::Finish;
using morvo_test::RunChild;
using morvo_test::Start;

// Waits for the path to exist, up to ms but never less than 30 s: every caller waits for a
// path that must come, and a program starting on a busy machine, its syncs behind a loaded disk,
// can take longer than the few seconds a caller names.
inline bool WaitFor(const std::string &path, int ms) {
  const int limite = ms > 30000 ? ms : 30000;
  for (int waited = 0; waited < limite; waited += 10) {
    if (Exists(path)) return true;
    usleep(10000);
  }
  return Exists(path);
}

// Whether the child has a handler of its own for the signal (the "SigCgt" mask of its status
// record). A test that signals a child it has just started waits for this rather than for a
// fixed time: on busy cores the signal could otherwise come before the handler.
inline bool CatchesSignal(const Child &child, int signal) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(child.pid));
  FILE *f = fopen(path, "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long mask = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr)
    found = sscanf(line, "SigCgt: %llx", &mask) == 1;
  fclose(f);
  return found && ((mask >> (signal - 1)) & 1u) != 0;
}

// Waits up to ms for the child to end; true with its wait status when it did.
inline bool WaitExit(Child &child, int ms, int *status) {
  for (int waited = 0; waited <= ms; waited += 5) {
    pid_t r = waitpid(child.pid, status, WNOHANG);
    if (r == child.pid) {
      child.pid = -1;
      if (child.out >= 0) close(child.out);
      child.out = -1;
      return true;
    }
    usleep(5000);
  }
  return false;
}

inline std::string Prog(const char *name) { return std::string(MORVO_TEST_BIN_DIR) + "/" + name; }

// ---- Trace recorder ----------------------------------------------------------------------------

// Records every trace record's text and category; inserted after the framework's sink.
class TraceRecorder {
 public:
  TraceRecorder() {
    self_ = this;
    QD_TraceHandlerConfigure(&handler_, "basico_test_recorder", QD_TRACE_HMODE_INSERT);
  }
  ~TraceRecorder() {
    QD_TraceHandlerConfigure(&handler_, "basico_test_recorder", QD_TRACE_HMODE_REMOVE);
    self_ = nullptr;
  }
  std::vector<std::string> texts;
  std::vector<std::string> categories;

 private:
  static QD_STATUS Handle(QD_TRACEMSG *record, QD_TRACE_HANDLER *) {
    if (self_ != nullptr) {
      self_->texts.push_back(record->text != nullptr ? record->text : "");
      self_->categories.push_back(record->category != nullptr ? record->category : "");
    }
    return 0;
  }
  static inline TraceRecorder *self_ = nullptr;
  QD_TRACE_HANDLER handler_{Handle};
};

}  // namespace basico_test
