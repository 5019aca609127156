// Runs a helper program as a child process for the crash tests: its standard output and error
// go to files that are read back, core dumps are off, and extra environment entries are set.
#ifndef MORVO_TESTS_CHILD_RUN_H
#define MORVO_TESTS_CHILD_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ChildResult {
  int status = -1;  // as from waitpid
  std::string out;
  std::string err;
  bool KilledBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// The sanitizer options a crashing child needs: its own handlers stay out of the way.
inline std::vector<std::string> CrashChildEnv() {
  return {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
          "handle_abort=0:allow_user_segv_handler=1:detect_leaks=0",
          "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"};
}

inline std::string SlurpFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline ChildResult RunChild(const std::vector<std::string> &args,
                            const std::vector<std::string> &env = CrashChildEnv()) {
  ChildResult r;
  char out_path[] = "/tmp/morvo_child_out_XXXXXX";
  char err_path[] = "/tmp/morvo_child_err_XXXXXX";
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) waitpid(pid, &r.status, 0);
  close(out_fd);
  close(err_fd);
  r.out = SlurpFile(out_path);
  r.err = SlurpFile(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

inline std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

#endif
