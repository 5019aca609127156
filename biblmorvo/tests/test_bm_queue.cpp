// Bounded blocking queue: time-outs, close, wipe, resize, many producers and consumers.
// ctest: run serial (time-outs and answers given at once are measured)
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <vector>

#include "bm_queue.h"
#include "qd_clock.h"
#include "qd_process.h"

namespace {

// Whole milliseconds, rounded down, so a difference can be off by almost one; the lower bound of
// 39 for a 40 ms wait allows for that.
uint64_t NowMs() {
  uint64_t ns = 0;
  QD_ClockNowNs(&ns);
  return ns / 1000000u;
}

struct Item {
  uint32_t a;
  uint32_t b;
};

// A test may destroy its queue itself and create another in q_: BM_QueueDestroi clears the
// pointer, and TearDown skips a null one.
class QueueTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (q_ != nullptr) {
      EXPECT_EQ(BM_QueueDestroi(&q_), 0);
      EXPECT_EQ(q_, nullptr);
    }
  }
  BM_Queue_st* q_ = nullptr;
};

TEST_F(QueueTest, CreationRefusesZeroSizes) {
  // An invalid address that is not used, only there to show that a failed creation sets the
  // pointer to null.
  BM_Queue_st* q = reinterpret_cast<BM_Queue_st*>(8);
  EXPECT_EQ(BM_QueueCria(&q, sizeof(Item), 0, 0), QD_EINVAL);
  EXPECT_EQ(q, nullptr);
  q = reinterpret_cast<BM_Queue_st*>(8);
  EXPECT_EQ(BM_QueueCria(&q, 0, 4, 0), QD_EINVAL);
  EXPECT_EQ(q, nullptr);
  // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits. The size has to be checked before the
  // multiplication can overflow.
  EXPECT_EQ(BM_QueueCria(&q, 0x10000, 0x10000, 0), QD_ENOMEM);  // more than a block can hold
  EXPECT_EQ(q, nullptr);
}

TEST_F(QueueTest, ZeroTimeoutAnswersAtOnce) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 2, 0), 0);
  Item it = {1, 2};
  Item out = {};
  uint64_t t0 = NowMs();
  // An empty queue answers QD_ENOENT and a full one QD_ENOBUFS, so the caller can tell which limit
  // it met.
  EXPECT_EQ(BM_QueueRetira(&q_, &out, 0), QD_ENOENT);
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 0), QD_ENOBUFS);
  // No wait at all: the bound only leaves room for a busy machine's scheduling (over 30 ms
  // seen beside other test programs).
  EXPECT_LT(NowMs() - t0, 500u);
  t0 = NowMs();
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 40), QD_ENOBUFS);  // waits its time, then gives up
  uint64_t waited = NowMs() - t0;
  EXPECT_GE(waited, 39u);
  EXPECT_LT(waited, 500u);
  // Neither of the refused insertions changed the queue.
  EXPECT_EQ(q_->count, 2u);
}

TEST_F(QueueTest, CloseWithoutWaitingRefusesTheItemsLeft) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 8, 0), 0);
  for (uint32_t i = 0; i < 3; ++i) {
    Item it = {i, i};
    ASSERT_EQ(BM_QueueInsere(&q_, &it, -1), 0);
  }
  EXPECT_EQ(BM_QueueFecha(&q_, 0), 0);
  Item out = {};
  // A time-out of -1 waits without limit on an open queue. On this closed one it returns at once,
  // and the three items stay inside, uncounted as taken.
  EXPECT_EQ(BM_QueueRetira(&q_, &out, -1), QD_EINTR);
  EXPECT_EQ(BM_QueueRetira(&q_, &out, 0), QD_EINTR);
  EXPECT_EQ(BM_QueueInsere(&q_, &out, 0), QD_EINTR);
  EXPECT_EQ(q_->count, 3u);
}

// Carries one blocked call to its thread and its result back. The queue is passed as the address
// of the test's pointer, as the queue functions require. The status is a plain field, so tests
// read it only after joining the thread.
struct Blocked {
  BM_Queue_st** q;
  std::atomic<int> started{0};
  QD_STATUS status = -1;
};

int32_t BlockedConsumer(void* p) {
  auto* b = static_cast<Blocked*>(p);
  Item out;
  b->started = 1;
  b->status = BM_QueueRetira(b->q, &out, -1);
  return 0;
}
int32_t BlockedProducer(void* p) {
  auto* b = static_cast<Blocked*>(p);
  Item it = {7, 7};
  b->started = 1;
  b->status = BM_QueueInsere(b->q, &it, -1);
  return 0;
}

TEST_F(QueueTest, CloseWakesBlockedConsumersAndProducers) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 1, 0), 0);
  Blocked c;
  c.q = &q_;
  QD_THREAD* tc = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&tc, BlockedConsumer, &c, nullptr), 0);
  while (q_->consumers_waiting == 0) QD_Sleep(1);
  // A second queue pointer is not needed: the closing thread uses the same queue.
  Item it = {1, 1};
  // The loop above has seen the consumer counted as waiting. Closing sooner could let its call
  // start on a closed queue, which would not test the waking.
  ASSERT_EQ(BM_QueueFecha(&q_, 0), 0);
  ASSERT_EQ(QD_ThreadJoin(&tc, nullptr), 0);
  EXPECT_EQ(c.status, QD_EINTR);
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 0), QD_EINTR);
  EXPECT_EQ(BM_QueueDestroi(&q_), 0);

  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 1, 0), 0);
  // Fills the single slot, so the producer started next has to block.
  ASSERT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  Blocked p;
  p.q = &q_;
  QD_THREAD* tp = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&tp, BlockedProducer, &p, nullptr), 0);
  while (q_->producers_waiting == 0) QD_Sleep(1);
  ASSERT_EQ(BM_QueueFecha(&q_, 0), 0);
  ASSERT_EQ(QD_ThreadJoin(&tp, nullptr), 0);
  EXPECT_EQ(p.status, QD_EINTR);
}

TEST_F(QueueTest, BlockedProducerGetsTheFreedSlot) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 1, 0), 0);
  Item first = {1, 1};
  ASSERT_EQ(BM_QueueInsere(&q_, &first, 0), 0);
  Blocked p;
  p.q = &q_;
  QD_THREAD* tp = nullptr;
  ASSERT_EQ(QD_ThreadCreate(&tp, BlockedProducer, &p, nullptr), 0);
  while (q_->producers_waiting == 0) QD_Sleep(1);
  Item out = {};
  // Taking the only item frees the slot and wakes the producer, whose {7, 7} then goes in and is
  // taken last.
  EXPECT_EQ(BM_QueueRetira(&q_, &out, 0), 0);
  EXPECT_EQ(out.a, 1u);
  ASSERT_EQ(QD_ThreadJoin(&tp, nullptr), 0);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(BM_QueueRetira(&q_, &out, 1000), 0);
  EXPECT_EQ(out.a, 7u);
}

TEST_F(QueueTest, WipeFlagZeroesTheTakenSlot) {
  for (uint32_t flags : {0u, static_cast<uint32_t>(BM_QUEUE_WIPE)}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 4, flags), 0);
    Item it = {0xDEADBEEF, 0xCAFEBABE};
    ASSERT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
    Item out = {};
    ASSERT_EQ(BM_QueueRetira(&q_, &out, 0), 0);
    EXPECT_EQ(out.a, 0xDEADBEEFu);
    EXPECT_EQ(out.b, 0xCAFEBABEu);
    Item slot;
    // The first item of a new queue goes into slot 0, and taking it only moves the head on, so its
    // bytes can still be inspected there.
    memcpy(&slot, BM_QUEUE_SLOTS(q_), sizeof slot);
    if (flags) {
      EXPECT_EQ(slot.a, 0u);
      EXPECT_EQ(slot.b, 0u);
    } else {
      EXPECT_EQ(slot.a, 0xDEADBEEFu);  // left as it was
    }
    ASSERT_EQ(BM_QueueDestroi(&q_), 0);
  }
}

TEST_F(QueueTest, ResizeUnwrapsTheRing) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 4, 0), 0);
  Item it;
  Item out;
  for (uint32_t i = 0; i < 4; ++i) {
    it = {i, 0};
    ASSERT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  }
  // Leaves item 3 alone at slot 3, so that items 4 and 5 wrap round to slots 0 and 1.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(BM_QueueRetira(&q_, &out, 0), 0);
  for (uint32_t i = 4; i < 6; ++i) {
    it = {i, 0};
    ASSERT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  }
  // Items 3, 4, 5 at slots 3, 0, 1.
  ASSERT_EQ(q_->head, 3u);
  ASSERT_EQ(q_->count, 3u);
  EXPECT_EQ(BM_QueueRedimensiona(&q_, 2), QD_EINVAL);  // fewer than it holds
  EXPECT_EQ(BM_QueueRedimensiona(&q_, 0), QD_EINVAL);
  // Resizing moves the queue to a new block and updates q_. A copy of the old pointer, such as
  // this one, must not be used afterwards except for comparing.
  BM_Queue_st* before = q_;
  ASSERT_EQ(BM_QueueRedimensiona(&q_, 8), 0);
  EXPECT_NE(q_, before);
  EXPECT_EQ(q_->capacity, 8u);
  EXPECT_EQ(q_->head, 0u);
  EXPECT_EQ(q_->count, 3u);
  // Items 3, 4 and 5 must now lie in order from slot 0. Copying the old slots as they stood would
  // put a gap of unused slots inside the larger ring.
  for (uint32_t i = 0; i < 3; ++i) {
    Item slot;
    memcpy(&slot, BM_QUEUE_SLOTS(q_) + i * sizeof(Item), sizeof slot);
    EXPECT_EQ(slot.a, 3u + i);
  }
  for (uint32_t i = 6; i < 11; ++i) {  // room for five more
    it = {i, 0};
    ASSERT_EQ(BM_QueueInsere(&q_, &it, 0), 0);
  }
  EXPECT_EQ(BM_QueueInsere(&q_, &it, 0), QD_ENOBUFS);
  for (uint32_t i = 3; i < 11; ++i) {
    ASSERT_EQ(BM_QueueRetira(&q_, &out, 0), 0);
    EXPECT_EQ(out.a, i);
  }
}

// Shared by all the threads of the test, hence the atomic totals. The count reveals lost or
// repeated items, and the sum also reveals a loss hidden by a repeat.
struct Traffic {
  BM_Queue_st** q;
  int per_producer;
  std::atomic<uint64_t> sum{0};
  std::atomic<int> taken{0};
};

int32_t Produce(void* p) {
  auto* t = static_cast<Traffic*>(p);
  // Starts at 1, so that a wiped slot handed out as an item would lower the sum.
  for (int i = 1; i <= t->per_producer; ++i) {
    Item it = {static_cast<uint32_t>(i), 0};
    if (BM_QueueInsere(t->q, &it, -1) != 0) return 1;
  }
  return 0;
}
int32_t Consume(void* p) {
  auto* t = static_cast<Traffic*>(p);
  for (;;) {
    Item out;
    QD_STATUS st = BM_QueueRetira(t->q, &out, -1);
    // QD_EINTR, the answer of a closed queue, is the normal way out; any other error makes the
    // thread return 1 and fails the test.
    if (st == QD_EINTR) return 0;
    if (st != 0) return 1;
    t->sum += out.a;
    t->taken++;
  }
}

TEST_F(QueueTest, ManyProducersAndConsumersCloseAfterDraining) {
  ASSERT_EQ(BM_QueueCria(&q_, sizeof(Item), 8, BM_QUEUE_WIPE), 0);
  Traffic t;
  t.q = &q_;
  t.per_producer = 2000;
  std::vector<QD_THREAD*> producers(4), consumers(3);
  for (auto& th : consumers) ASSERT_EQ(QD_ThreadCreate(&th, Consume, &t, nullptr), 0);
  for (auto& th : producers) ASSERT_EQ(QD_ThreadCreate(&th, Produce, &t, nullptr), 0);
  for (auto& th : producers) {
    int32_t code = -1;
    ASSERT_EQ(QD_ThreadJoin(&th, &code), 0);
    EXPECT_EQ(code, 0);
  }
  // Must follow the joining of the producers, because a closed queue refuses insertions and they
  // would return 1. With 1 as second argument the items left are still handed out, unlike the
  // close with 0 tested above.
  EXPECT_EQ(BM_QueueFecha(&q_, 1), 0);  // waits until every item is taken
  for (auto& th : consumers) {
    int32_t code = -1;
    ASSERT_EQ(QD_ThreadJoin(&th, &code), 0);
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(t.taken.load(), 4 * 2000);
  // Each producer adds 1 + 2 + ... + 2000 = 2001000, and the four together 8004000.
  EXPECT_EQ(t.sum.load(), 4ull * 2000 * 2001 / 2);
}

TEST_F(QueueTest, NullQueue) {
  Item it = {};
  // The address passed is valid but the queue it points to is null, as after BM_QueueDestroi.
  BM_Queue_st* none = nullptr;
  EXPECT_EQ(BM_QueueInsere(&none, &it, 0), QD_EINVAL);
  EXPECT_EQ(BM_QueueRetira(&none, &it, 0), QD_EINVAL);
  EXPECT_EQ(BM_QueueFecha(&none, 0), QD_EINVAL);
  EXPECT_EQ(BM_QueueRedimensiona(&none, 4), QD_EINVAL);
  EXPECT_EQ(BM_QueueDestroi(&none), QD_EINVAL);
}

}  // namespace
