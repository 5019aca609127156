// A product root and an IPC directory of the test's own, removed afterwards.
#ifndef MORVO_TESTS_IPC_FIXTURE_H
#define MORVO_TESTS_IPC_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Gives each test a fresh temporary tree and points MORVO_IPC_DIR and MORVO_DIR into it, so the
// calls under test build their paths there.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mqt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Only the path is set; the directory stays absent so that tests can check its creation.
    ipc_ = base_ + "/ipc";
    root_ = base_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
    setenv("MORVO_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MORVO_IPC_DIR");
    std::string cmd = "rm -rf '" + base_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << base_;
  }
  std::string base_, ipc_, root_;
};

#endif
