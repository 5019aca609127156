// Test support: child processes started with their standard output on a pipe and run to their
// end. Header-only.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace morvo_test {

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

// Reads the child's output to its end and waits for it; returns the wait status (-1 when the
// child never started).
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

// Starts the child and runs it to its end; its wait status.
inline int RunChild(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                    std::string *output = nullptr) {
  Child child = Start(args, env);
  return Finish(child, output);
}

// The exit status in a wait status; -1 when the child did not start or end normally.
inline int ExitCode(int status) {
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace morvo_test
