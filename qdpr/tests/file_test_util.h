// Shared helpers of the file-layer tests: a scratch product root and a child process driven
// through its standard input and output.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "morvo_test_files.h"

extern char** environ;

namespace file_test {

using morvo_test::Exists;
using morvo_test::List;
using morvo_test::ReadFile;
using morvo_test::ScratchRoot;  // MORVO_DIR points at it for the life of the object
using morvo_test::WriteFile;

// A child process (the test helper program) with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = std::string(MORVO_TEST_BIN_DIR) + "/prog_qdfile";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Child() {
    CloseInput();
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // One line of the child's output without its newline ("<eof>" when it ended).
  std::string ReadLine() {
    std::string line;
    char c;
    for (;;) {
      ssize_t n = read(fromChild_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return line.empty() ? "<eof>" : line;
      if (c == '\n') return line;
      line += c;
    }
  }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) < 0) perror("write to child");
  }
  void CloseInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
  }
  // Exit status of the child, or -1 when it did not exit normally.
  int Wait() {
    CloseInput();
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace file_test
