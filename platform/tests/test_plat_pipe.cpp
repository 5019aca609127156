// One-instance pipes: a byte stream from one writer to the reader that created the pipe.
#include "plat_pipe.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ipc_fixture.h"
#include "plat_ipcdir.h"

namespace {

const char kName[] = "\\\\.\\pipe\\quillonardextro:morvo:teste";

using Pipe = IpcTest;

// Reads exactly n bytes (or until a failure), waiting up to 2 s for each piece.
int ReadAll(PLAT_PIPE *r, size_t n, std::vector<uint8_t> *out) {
  out->clear();
  std::vector<uint8_t> buf(65536);
  while (out->size() < n) {
    int rc = PLAT_PipeAccept(r);
    if (rc == 0) {
      size_t got = 0;
      rc = PLAT_PipeRead(r, buf.data(), buf.size(), &got);
      if (rc == 0) {
        out->insert(out->end(), buf.begin(), buf.begin() + got);
        continue;
      }
    }
    if (rc != EAGAIN) return rc;
    rc = PLAT_PipeWait(r, nullptr, 2000);
    if (rc != 0) return rc;
  }
  return 0;
}

TEST_F(Pipe, CarriesAStreamFromItsOneWriter) {
  PLAT_PIPE *r = nullptr, *w = nullptr, *w2 = nullptr;
  EXPECT_EQ(PLAT_PipeOpen(&w, kName), ENOENT);
  EXPECT_EQ(w, nullptr);
  ASSERT_EQ(PLAT_PipeCreate(&r, kName), 0) << PLAT_IpcLastError();
  EXPECT_EQ(PLAT_PipeIsReader(r), 1);
  size_t n = 0;
  char c;
  EXPECT_EQ(PLAT_PipeRead(r, &c, 1, &n), ENOTCONN);
  EXPECT_EQ(PLAT_PipeAccept(r), EAGAIN);
  ASSERT_EQ(PLAT_PipeOpen(&w, kName), 0) << PLAT_IpcLastError();
  // Taken, though the reader has not accepted yet.
  EXPECT_EQ(PLAT_PipeOpen(&w2, kName), EBUSY);
  EXPECT_EQ(w2, nullptr);
  std::vector<uint8_t> msg(40000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 13);
  // Larger than what the socket holds: the writer's thread waits for the reader.
  std::thread writer([&] {
    size_t written = 0;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(PLAT_PipeWrite(w, msg.data(), msg.size(), &written), 0);
  });
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadAll(r, msg.size() * 10, &got), 0);
  writer.join();
  for (int k = 0; k < 10; ++k)
    ASSERT_TRUE(std::equal(msg.begin(), msg.end(), got.begin() + k * msg.size())) << k;
  // Still taken after the accept.
  EXPECT_EQ(PLAT_PipeOpen(&w2, kName), EBUSY);
  // The writer goes: the reader learns it, and the pipe stays broken.
  PLAT_PipeClose(w);
  EXPECT_EQ(PLAT_PipeWait(r, nullptr, 2000), 0);
  EXPECT_EQ(PLAT_PipeRead(r, &c, 1, &n), EPIPE);
  PLAT_PipeClose(r);
  EXPECT_EQ(PLAT_PipeOpen(&w2, kName), ENOENT);
}

TEST_F(Pipe, SecondReaderRefusedAndWaitInterrupted) {
  PLAT_PIPE *r = nullptr, *r2 = nullptr;
  ASSERT_EQ(PLAT_PipeCreate(&r, kName), 0);
  EXPECT_EQ(PLAT_PipeCreate(&r2, kName), EEXIST);
  EXPECT_EQ(r2, nullptr);
  PLAT_EVENT ev;
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  EXPECT_EQ(PLAT_PipeWait(r, &ev, 30), ETIMEDOUT);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PLAT_EventSet(&ev);
  });
  EXPECT_EQ(PLAT_PipeWait(r, &ev, -1), EINTR);
  t.join();
  PLAT_EventDestroy(&ev);
  PLAT_PipeClose(r);
}

TEST_F(Pipe, WriterTimesOutOnAStuckReader) {
  PLAT_PIPE *r = nullptr, *w = nullptr;
  ASSERT_EQ(PLAT_PipeCreate(&r, kName), 0);
  ASSERT_EQ(PLAT_PipeOpen(&w, kName), 0);
  ASSERT_EQ(PLAT_PipeSetSendTimeout(w, 150), 0);
  std::vector<uint8_t> big(8 * 1024 * 1024);
  size_t written = 0;
  EXPECT_EQ(PLAT_PipeWrite(w, big.data(), big.size(), &written), ETIMEDOUT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  PLAT_PipeClose(w);
  PLAT_PipeClose(r);
}

}  // namespace
