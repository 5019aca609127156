// Reading file contents from descriptors: short reads, the bound in both modes, empty data,
// read errors and interrupted reads.
#include "qd_readfile.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "morvo_test_files.h"
#include "morvo_test_syscall.h"
#include "plat_fault.h"
#include "qd_mem.h"

namespace {

using morvo_test::ScratchRoot;
using morvo_test::WaitInSyscall;
using morvo_test::WriteFile;

// Multiplying by 7 steps through all 256 byte values before repeating, so lost or shifted data
// shows up. Zero bytes occur too (at index 73 first), so contents must be compared by length, not
// as C strings.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

enum class Kind { kFile, kPipe };

// A descriptor that delivers `bytes`: a regular file, or a pipe that a thread fills with one
// write a byte, so that reads come back short.
class Source {
 public:
  // A failure leaves fd_ at -1 instead of throwing, so each test has to check fd() before using
  // it.
  Source(Kind kind, const std::string& bytes, const std::string& path) {
    if (kind == Kind::kFile) {
      if (WriteFile(path, bytes)) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      return;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    fd_ = ends[0];
    // The thread works on its own copy of the bytes and does not depend on the caller's string.
    writer_ = std::thread([bytes, out = ends[1]] {
      for (char c : bytes) {
        if (write(out, &c, 1) != 1) break;
      }
      // Closing the write end is what gives the reader its end of file; otherwise it would wait
      // for more.
      close(out);
    });
  }
  ~Source() {
    // The contents fit in the pipe, so the writer ends even when the reader stopped early.
    if (writer_.joinable()) writer_.join();
    // Closed only after the writer has been joined: writing to a pipe with no read end raises
    // SIGPIPE, which by default ends the process.
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::thread writer_;
};

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    // Fault settings live outside the fixture, so they are cleared before and after each test; one
    // left armed by a test that stopped early would otherwise reach the next.
    PLAT_FaultClear(-1);
  }
  void TearDown() override { PLAT_FaultClear(-1); }
  std::string Path() const { return root_ / "dados.bin"; }
  ScratchRoot root_;
};

// length is how many bytes the source delivers, max the bound given to the reader.
struct Case {
  const char* name;
  size_t length;
  uint32_t max;
};

const Case kCases[] = {
    {"empty", 0, 100},
    {"one byte", 1, 100},
    {"below the bound", 99, 100},
    {"at the bound", 100, 100},
    {"one past the bound", 101, 100},
    {"far past the bound", 300, 100},
    {"growing past the first block", 9000, 10000},
    {"at a bound past the first block", 10000, 10000},
    {"one past a bound past the first block", 10001, 10000},
};

TEST_F(ReadFileTest, FirstBytesAndWholeFileOfFilesAndPipes) {
  for (Kind kind : {Kind::kFile, Kind::kPipe}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(kind == Kind::kFile ? "file, " : "pipe, ") + c.name);
      const std::string bytes = Bytes(c.length);
      const size_t first = std::min<size_t>(c.length, c.max);
      {
        // Each mode gets a source of its own, since the other would already have moved the file
        // position or drained the pipe.
        Source source(kind, bytes, Path());
        ASSERT_GE(source.fd(), 0);
        // Sixteen marker bytes follow the bound, to reveal a write beyond it.
        std::string buffer(c.max + 16, '\xEE');
        size_t count = 12345;
        EXPECT_EQ(QD_ReadFileFirst(source.fd(), buffer.data(), c.max, &count), 0);
        EXPECT_EQ(count, first);
        EXPECT_EQ(buffer.substr(0, first), bytes.substr(0, first));
        EXPECT_EQ(buffer.substr(c.max), std::string(16, '\xEE'));  // nothing past the bound
      }
      {
        Source source(kind, bytes, Path());
        ASSERT_GE(source.fd(), 0);
        // Starts as a bogus non-null pointer, so a null afterwards proves that the call set it;
        // size is preset for the same reason.
        void* data = reinterpret_cast<void*>(1);
        size_t size = 12345;
        QD_STATUS rc = QD_ReadFileWhole(source.fd(), c.max, &data, &size);
        // The two modes differ past the bound: for 101 bytes and a bound of 100, the first-bytes
        // mode succeeds with 100, while this one refuses and hands back nothing.
        if (c.length > c.max) {
          EXPECT_EQ(rc, QD_EFBIG);
          EXPECT_EQ(data, nullptr);
          EXPECT_EQ(size, 0u);
        } else {
          EXPECT_EQ(rc, 0);
          // Holds for empty contents as well: success gives a non-null block even when size is 0,
          // and the caller frees it.
          ASSERT_NE(data, nullptr);
          EXPECT_EQ(std::string(static_cast<char*>(data), size), bytes);
          QD_MemFree(data);
        }
      }
    }
  }
}

TEST_F(ReadFileTest, RegularFileAboveTheBoundIsRefusedBeforeReading) {
  Source source(Kind::kFile, Bytes(101), Path());
  ASSERT_GE(source.fd(), 0);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(QD_ReadFileWhole(source.fd(), 100, &data, &size), QD_EFBIG);
  EXPECT_EQ(data, nullptr);
  // No read call and an unmoved file position together show that the refusal came from the file's
  // size, not from its contents.
  EXPECT_EQ(PLAT_FaultCalls(PLAT_FAULT_READ), 0u);
  EXPECT_EQ(lseek(source.fd(), 0, SEEK_CUR), 0);
}

TEST_F(ReadFileTest, ReadErrors) {
  struct ErrorCase {
    const char* name;
    bool directory;     // else a file of 10 bytes whose second read fails
    QD_STATUS error;
    size_t first_count;  // what the first-bytes mode keeps
  };
  const ErrorCase kErrors[] = {
      {"directory", true, EISDIR, 0},
      {"second read refused", false, EIO, 10},
  };
  const std::string bytes = Bytes(10);
  for (const ErrorCase& e : kErrors) {
    SCOPED_TRACE(e.name);
    for (int whole = 0; whole < 2; ++whole) {
      ASSERT_TRUE(WriteFile(Path(), bytes));
      int fd = open(e.directory ? root_.path().c_str() : Path().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (!e.directory) {
        // The first read delivers all 10 bytes. The buffer still has room, so a second read is
        // needed to find the end, and that is the one that fails.
        ASSERT_EQ(PLAT_FaultSet(PLAT_FAULT_READ, EIO, 1, 1), 0);
      }
      if (whole) {
        void* data = reinterpret_cast<void*>(1);
        size_t size = 12345;
        EXPECT_EQ(QD_ReadFileWhole(fd, 100, &data, &size), e.error);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
      } else {
        char buffer[100];
        size_t count = 12345;
        EXPECT_EQ(QD_ReadFileFirst(fd, buffer, sizeof buffer, &count), e.error);
        // Must stop the test on a mismatch: an untouched count of 12345 would make the next line
        // read far outside the buffer.
        ASSERT_EQ(count, e.first_count);
        EXPECT_EQ(std::string(buffer, count), bytes.substr(0, count));
      }
      PLAT_FaultClear(PLAT_FAULT_READ);
      close(fd);
    }
  }
}

// Atomic because a signal handler on the reader thread changes it while the test thread polls it.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST_F(ReadFileTest, InterruptedReadIsResumed) {
  struct sigaction action = {}, old = {};
  action.sa_handler = CountSignal;  // no SA_RESTART: the read returns EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  for (int whole = 0; whole < 2; ++whole) {
    SCOPED_TRACE(whole ? "whole file" : "first bytes");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    g_signals = 0;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    QD_STATUS rc = -1;
    std::string got;
    std::thread reader([&] {
      // Published before the read starts, so the test thread knows which thread to watch; 0 means
      // not yet known.
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      if (whole) {
        void* data = nullptr;
        size_t size = 0;
        rc = QD_ReadFileWhole(ends[0], 100, &data, &size);
        if (data != nullptr) got.assign(static_cast<char*>(data), size);
        QD_MemFree(data);
      } else {
        char buffer[100];
        size_t count = 0;
        rc = QD_ReadFileFirst(ends[0], buffer, sizeof buffer, &count);
        got.assign(buffer, count);
      }
      done = true;
    });
    while (tid.load() == 0) std::this_thread::yield();
    bool waiting = WaitInSyscall(tid, SYS_read, ends[0], done);
    EXPECT_TRUE(waiting);
    if (waiting) {
      // Aimed at the reader thread itself; a signal sent to the whole process could land on
      // another thread and interrupt nothing.
      pthread_kill(reader.native_handle(), SIGUSR1);
      while (g_signals.load() == 0) std::this_thread::yield();
      // Interrupted, the reader goes back to waiting for the data.
      EXPECT_TRUE(WaitInSyscall(tid, SYS_read, ends[0], done));
    }
    // Nothing was in the pipe until now, so the payload can only arrive through a read made after
    // the interruption.
    EXPECT_EQ(write(ends[1], "payload", 7), 7);
    // Seven bytes do not fill the bound of 100, so the reader goes on until end of file; without
    // this close the join would hang.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, "payload");
  }
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
