// The legacy split and join: the pieces on the wire and the messages rebuilt from them.
#include "plat_mailslot_legacy.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ipc_fixture.h"
#include "plat_ipcdir.h"

namespace {

// Sends messages through the legacy writer and examines them in one of two ways: as raw pieces, to
// pin the layout on the wire, or through the joining read, to see them come back whole. A message
// over 16384 bytes travels as several pieces, where all but the last begin 0xFF 0xFF; a message
// may therefore not begin with those two bytes itself. Each test has its own pair of handles, one
// reading and one writing the same slot. Refused messages, a broken sequence, failed sends, an
// interrupted wait and two threads on one handle are covered too.
const char kName[] = "\\\\.\\mailslot\\Morvo\\queues\\pdvrd.7d";

using Bytes = std::vector<uint8_t>;

// Computed from length and seed alone, so a test can regenerate the expected bytes instead of
// keeping them. i * 31 repeats every 256 bytes; the i >> 9 term changes the sequence every 512, so
// that a piece joined at a wrong multiple of 256 can show.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + (i >> 9));
  if (n >= 2 && v[0] == 0xFF && v[1] == 0xFF) v[0] = 0;
  return v;
}

class Legacy : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    ASSERT_EQ(PLAT_MailslotCreate(&r_, kName), 0) << PLAT_IpcLastError();
    ASSERT_EQ(PLAT_MailslotOpen(&w_, kName), 0) << PLAT_IpcLastError();
  }
  void TearDown() override {
    PLAT_MailslotClose(w_);
    PLAT_MailslotClose(r_);
    IpcTest::TearDown();
  }
  // The next raw piece.
  Bytes Piece() {
    Bytes b(PLAT_MAILSLOT_MSG_MAX);
    size_t n = 0;
    // The bound of 2 s makes a missing piece a failed check instead of a test that hangs.
    EXPECT_EQ(PLAT_MailslotWait(r_, nullptr, 2000), 0);
    EXPECT_EQ(PLAT_MailslotReceive(r_, b.data(), b.size(), &n), 0);
    b.resize(n);
    return b;
  }
  bool Empty() {
    size_t n;
    return PLAT_MailslotWait(r_, nullptr, 50) == ETIMEDOUT &&
           PLAT_MailslotNextSize(r_, &n) == EAGAIN;
  }
  int Join(Bytes *out) {
    void *msg = nullptr;
    size_t len = 0;
    int rc = PLAT_MailslotLegacyRead(r_, nullptr, &msg, &len);
    out->clear();
    if (rc == 0) {
      out->assign(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
      // A successful read hands its buffer to the caller, who gives it back with the same length;
      // the copy above has to come first.
      PLAT_MailslotLegacyFree(msg, len);
    } else {
      EXPECT_EQ(msg, nullptr);
      EXPECT_EQ(len, 0u);
    }
    return rc;
  }
  PLAT_MAILSLOT *r_ = nullptr, *w_ = nullptr;
};

TEST_F(Legacy, PiecesOnTheWire) {
  struct Case {
    size_t len;
    // Sizes in sending order. 16385 splits into 0xFF 0xFF plus message bytes 2 to 16383, then the
    // message's first two bytes plus the one byte left, 3 in all. For 40000 the last piece is 2 +
    // (39998 - 2 * 16382) = 7236.
    std::vector<size_t> pieces;
  } cases[] = {
      {1, {1}},
      {16384, {16384}},
      {16385, {16384, 3}},
      {16384 + 16382, {16384, 16384}},
      {40000, {16384, 16384, 7236}},
  };
  for (const Case &c : cases) {
    const Bytes m = Pattern(c.len, uint8_t(c.len));
    ASSERT_EQ(PLAT_MailslotLegacyWrite(w_, m.data(), m.size(), nullptr), 0) << c.len;
    Bytes rebuilt;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
      const Bytes p = Piece();
      ASSERT_EQ(p.size(), c.pieces[k]) << c.len << " piece " << k;
      const bool last = k + 1 == c.pieces.size();
      if (c.pieces.size() == 1) {
        EXPECT_EQ(p, m);
      } else if (!last) {
        // 0xFF 0xFF, then the message bytes from 2 + k * 16382.
        ASSERT_EQ(p[0], 0xFF);
        ASSERT_EQ(p[1], 0xFF);
        EXPECT_TRUE(std::equal(p.begin() + 2, p.end(), m.begin() + 2 + k * 16382));
      } else {
        // The message's first two bytes, then the rest of it.
        EXPECT_EQ(p[0], m[0]);
        EXPECT_EQ(p[1], m[1]);
        EXPECT_TRUE(std::equal(p.begin() + 2, p.end(), m.end() - (p.size() - 2)));
      }
    }
    EXPECT_TRUE(Empty()) << c.len;
  }
}

TEST_F(Legacy, JoinRebuildsEveryLength) {
  // Lengths on both sides of each boundary: 16384 is the last sent whole, 32766 = 2 + 2 * 16382
  // fills two pieces exactly, and 32767 needs a third.
  const size_t lens[] = {0, 1, 2, 3, 16383, 16384, 16385, 16386, 32766, 32767, 40000, 100000};
  for (size_t len : lens) {
    const Bytes m = Pattern(len, uint8_t(len * 3));
    ASSERT_EQ(PLAT_MailslotLegacyWrite(w_, m.data(), m.size(), nullptr), 0) << len;
  }
  // Every message is already queued here, so the join must find where each one ends from the
  // pieces alone.
  for (size_t len : lens) {
    Bytes got;
    ASSERT_EQ(Join(&got), 0) << len;
    EXPECT_EQ(got, Pattern(len, uint8_t(len * 3))) << len;
  }
}

TEST_F(Legacy, MessageBeginningFFFFIsRefusedAndNothingSent) {
  for (size_t len : {2u, 100u, 16384u, 40000u}) {
    Bytes m(len, 0x11);
    m[0] = m[1] = 0xFF;
    PLAT_LEGACY_WRITE_FAILURE f;
    EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, m.data(), m.size(), &f), EINVAL) << len;
    EXPECT_EQ(f.error, EINVAL);
  }
  const uint8_t one = 0xFF;  // a single 0xFF byte is a message like any other
  EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, &one, 1, nullptr), 0);
  // Getting the lone 0xFF first also shows that the refused messages above left no piece in the
  // slot.
  EXPECT_EQ(Piece(), Bytes{0xFF});
  EXPECT_TRUE(Empty());
}

TEST_F(Legacy, ShortPieceAfterAContinuationLosesTheMessage) {
  // A first piece beginning 0xFF 0xFF, then a piece of 1 byte: nothing comes back, and the
  // next message reads whole.
  Bytes first(16384, 0x22);
  first[0] = first[1] = 0xFF;
  ASSERT_EQ(PLAT_MailslotSend(w_, first.data(), first.size()), 0);
  // After a continuation a piece holds at least two bytes, the marker or the message's first two;
  // a single byte can be neither.
  ASSERT_EQ(PLAT_MailslotSend(w_, "z", 1), 0);
  const Bytes good = Pattern(20000, 9);
  ASSERT_EQ(PLAT_MailslotLegacyWrite(w_, good.data(), good.size(), nullptr), 0);
  Bytes got;
  EXPECT_EQ(Join(&got), EBADMSG);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(Join(&got), 0);
  EXPECT_EQ(got, good);
}

TEST_F(Legacy, FailedWriteSaysWhichPiece) {
  PLAT_MailslotSetSendTimeout(w_, 100);
  PLAT_MailslotClose(r_);  // the reader goes: every send fails
  // Cleared so that TearDown does not close the same handle again.
  r_ = nullptr;
  const Bytes small = Pattern(10, 1), big = Pattern(40000, 2);
  PLAT_LEGACY_WRITE_FAILURE f;
  EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, small.data(), small.size(), &f), ECONNREFUSED);
  EXPECT_EQ(f.piece, PLAT_LEGACY_SINGLE);
  EXPECT_EQ(f.error, ECONNREFUSED);
  EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, big.data(), big.size(), &f), ECONNREFUSED);
  EXPECT_EQ(f.piece, PLAT_LEGACY_FRAGMENT);
}

TEST_F(Legacy, InterruptEndsAWaitingRead) {
  PLAT_EVENT ev;
  ASSERT_EQ(PLAT_EventInit(&ev), 0);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PLAT_EventSet(&ev);
  });
  void *msg = nullptr;
  size_t len = 0;
  // Nothing was sent, so only the event can end this read.
  EXPECT_EQ(PLAT_MailslotLegacyRead(r_, &ev, &msg, &len), EINTR);
  EXPECT_EQ(msg, nullptr);
  t.join();
  PLAT_EventDestroy(&ev);
}

TEST_F(Legacy, ConcurrentWritersOfOneHandleDoNotInterleavePieces) {
  const Bytes a = Pattern(50000, 1), b = Pattern(45000, 2);
  std::thread ta([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, a.data(), a.size(), nullptr), 0);
  });
  std::thread tb([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PLAT_MailslotLegacyWrite(w_, b.data(), b.size(), nullptr), 0);
  });
  int na = 0, nb = 0;
  // Reads while the threads are still writing; otherwise 20 * 95000 bytes would have to queue up
  // in the slot before the joins.
  for (int i = 0; i < 40; ++i) {
    Bytes got;
    ASSERT_EQ(Join(&got), 0);
    if (got == a) ++na;
    else if (got == b) ++nb;
    else ADD_FAILURE() << "a mixed message of " << got.size() << " bytes";
  }
  ta.join();
  tb.join();
  EXPECT_EQ(na, 20);
  EXPECT_EQ(nb, 20);
}

}  // namespace
