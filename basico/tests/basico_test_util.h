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

#include "qd_trace.h"

extern char **environ;

namespace basico_test {

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

inline void RemoveTree(const std::string &path) {
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory; with `setRoot`, MORVO_DIR points at it for the life of the object.
class ScratchRoot {
 public:
  explicit ScratchRoot(bool setRoot = true) : setRoot_(setRoot) {
    char templ[] = "/tmp/basico_test_XXXXXX";
    if (mkdtemp(templ) != nullptr) path_ = templ;
    if (setRoot_) setenv("MORVO_DIR", path_.c_str(), 1);
  }
  ~ScratchRoot() {
    RemoveTree(path_);
    if (setRoot_) unsetenv("MORVO_DIR");
  }
  ScratchRoot(const ScratchRoot &) = delete;
  ScratchRoot &operator=(const ScratchRoot &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool setRoot_;
};

inline bool WriteBytes(const std::string &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

inline std::string ReadBytes(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void MakeDir(const std::string &path) { mkdir(path.c_str(), 0755); }

inline std::vector<std::string> List(const std::string &directory) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(directory.c_str())) {
    while (struct dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Child processes ----------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

// Starts argv[0] with the current environment plus `env` ("NAME=value"; "NAME=" alone removes
// the variable), its standard output on a pipe, its standard input from `input` when given.
inline Child Start(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   const std::string &input = "") {
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) environment.push_back(*e);
  for (const std::string &set : env) {
    std::string name = set.substr(0, set.find('=') + 1);
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&](const std::string &s) { return s.rfind(name, 0) == 0; }),
                      environment.end());
    if (set.size() > name.size()) environment.push_back(set);
  }
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  Child child;
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads the child's output to its end and waits for it; returns the wait status.
inline int Finish(Child &child, std::string *output = nullptr) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (child.out >= 0 && (n = read(child.out, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  if (child.out >= 0) close(child.out);
  child.out = -1;
  int status = -1;
  if (child.pid > 0) {
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output != nullptr) *output = text;
  return status;
}

inline int RunChild(const std::vector<std::string> &args, const std::vector<std::string> &env,
               std::string *output) {
  Child child = Start(args, env);
  return Finish(child, output);
}

// Waits up to ms for the path to exist.
inline bool WaitFor(const std::string &path, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (Exists(path)) return true;
    usleep(10000);
  }
  return Exists(path);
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
