// bm_queue: bounded blocking queue of fixed-size items.
#include "bm_queue.h"

#include <string.h>

#include "qd_mem.h"

namespace {

unsigned char *Slot(BM_Queue_st *q, uint32_t index) {
  // Does no bounds check: callers pass a position already reduced modulo capacity.
  return BM_QUEUE_SLOTS(q) + static_cast<size_t>(index) * q->itemsize;
}

// Header plus slots; 0 when the size does not fit an allocation.
uint32_t BlockSize(uint32_t itemsize, uint32_t capacity) {
  // The 64-bit sum cannot wrap, whatever the two factors. In 32 bits 65536 items of 65536 bytes
  // would come to 0 and pass for a tiny block.
  uint64_t bytes = sizeof(BM_Queue_st) + static_cast<uint64_t>(itemsize) * capacity;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Checks and locks the queue behind a caller's pointer.
QD_STATUS Enter(BM_Queue_st **queue, BM_Queue_st **q) {
  if (queue == nullptr || *queue == nullptr) return QD_EINVAL;
  *q = *queue;
  // On 0 the caller holds the mutex and must unlock it on every path out.
  return QD_MutexLock(&(*q)->mutex);
}

// One item into the queue (from `in`) or out of it (into `out`), waiting up to ms for room or
// for an item; the other side's waiters are woken when the item moved.
QD_STATUS Transfer(BM_Queue_st **queue, const void *in, void *out, int32_t ms) {
  const bool producer = in != nullptr;
  QD_TIMEOUT deadline;
  // Set once, outside the loop, so a wake-up that finds nothing to do does not restart the time
  // allowed.
  QD_TimeoutInit(&deadline, ms);
  BM_Queue_st *q;
  QD_STATUS st = Enter(queue, &q);
  if (st != 0) return st;
  // Full for a producer, empty for a consumer.
  const QD_STATUS blocked = producer ? QD_ENOBUFS : QD_ENOENT;
  // These point into the queue block itself, which is why the block must not be replaced while a
  // thread waits here.
  QD_COND **mine = producer ? &q->space : &q->items;
  QD_COND **theirs = producer ? &q->items : &q->space;
  int32_t *mine_waiting = producer ? &q->producers_waiting : &q->consumers_waiting;
  int32_t *theirs_waiting = producer ? &q->consumers_waiting : &q->producers_waiting;
  QD_STATUS moved;
  QD_STATUS wait = 0;
  for (;;) {
    // Tested before the item count, so closing also cuts off items still in the slots.
    if (q->closed) {
      moved = QD_EINTR;
    } else if (producer ? q->count >= q->capacity : q->count == 0) {
      moved = blocked;
    } else if (producer) {
      // With capacity 4, head 3 and count 2 the items sit in slots 3 and 0, and the new one goes
      // to (3 + 2) % 4 = 1.
      memcpy(Slot(q, (q->head + q->count) % q->capacity), in, q->itemsize);
      q->count += 1;
      moved = 0;
    } else {
      unsigned char *slot = Slot(q, q->head);
      memcpy(out, slot, q->itemsize);
      if (q->wipe) QD_MemWipe(slot, q->itemsize);
      q->head = (q->head + 1) % q->capacity;
      q->count -= 1;
      moved = 0;
    }
    // A failed or timed-out wait does not end the loop by itself: the state is tested once more,
    // so an item or slot that turned up at the last moment is still used. Otherwise the full or
    // empty status is returned, not that of the wait.
    if (moved != blocked || wait != 0) break;
    *mine_waiting += 1;
    wait = QD_CondTimedWait(mine, &q->mutex, &deadline);
    *mine_waiting -= 1;
  }
  QD_STATUS result = moved;
  // One item moved makes room or work for one thread, so a single signal is enough.
  if (moved == 0 && *theirs_waiting > 0) result = QD_CondSignal(theirs);
  QD_MutexUnlock(&q->mutex);
  return result;
}

}  // namespace

extern "C" {

QD_STATUS BM_QueueCria(BM_Queue_st **out, uint32_t itemsize, uint32_t capacity, uint32_t flags) {
  if (out == nullptr) return QD_EINVAL;
  *out = nullptr;
  if (itemsize == 0 || capacity == 0) return QD_EINVAL;
  uint32_t size = BlockSize(itemsize, capacity);
  if (size == 0) return QD_ENOMEM;
  // Default flags: zero-filled, and wiped when freed (items may hold request data).
  BM_Queue_st *q = static_cast<BM_Queue_st *>(QD_MemMallocAt(size, __func__, __FILE__, __LINE__));
  if (q == nullptr) return QD_ENOMEM;
  memset(q, 0, sizeof *q);
  q->itemsize = itemsize;
  q->capacity = capacity;
  q->wipe = (flags & BM_QUEUE_WIPE) ? 1 : 0;
  QD_STATUS st = QD_MutexCreate(&q->mutex, 0);
  if (st == 0) {
    st = QD_CondCreate(&q->space, 0);
    if (st == 0) {
      st = QD_CondCreate(&q->items, 0);
      if (st != 0) QD_CondDestroy(&q->space);
    }
    if (st != 0) QD_MutexDestroy(&q->mutex);
  }
  if (st != 0) {
    QD_MemFree(q);
    return st;
  }
  *out = q;
  return 0;
}

QD_STATUS BM_QueueInsere(BM_Queue_st **queue, const void *item, int32_t ms) {
  // Transfer takes its direction from which pointer is null, so a null item here would turn the
  // insertion into a removal.
  if (item == nullptr) return QD_EINVAL;
  return Transfer(queue, item, nullptr, ms);
}

QD_STATUS BM_QueueRetira(BM_Queue_st **queue, void *item, int32_t ms) {
  if (item == nullptr) return QD_EINVAL;
  return Transfer(queue, nullptr, item, ms);
}

QD_STATUS BM_QueueRedimensiona(BM_Queue_st **queue, uint32_t capacity) {
  BM_Queue_st *q;
  QD_STATUS st = Enter(queue, &q);
  if (st != 0) return st;
  // A capacity equal to count is accepted and leaves the queue full.
  if (capacity == 0 || capacity < q->count) {
    QD_MutexUnlock(&q->mutex);
    return QD_EINVAL;
  }
  uint32_t size = BlockSize(q->itemsize, capacity);
  BM_Queue_st *n = size == 0 ? nullptr : static_cast<BM_Queue_st *>(QD_MemMallocAt(size, __func__, __FILE__, __LINE__));
  if (n == nullptr) {
    QD_MutexUnlock(&q->mutex);
    return QD_ENOMEM;
  }
  memcpy(n, q, sizeof *q);  // the mutex and conditions go along by handle
  n->head = 0;
  n->capacity = capacity;
  // Unrolls the ring so the oldest item lands in slot 0: with capacity 4, head 3 and count 2,
  // slots 3 and 0 become 0 and 1.
  for (uint32_t i = 0; i < q->count; ++i)
    memcpy(Slot(n, i), Slot(q, (q->head + i) % q->capacity), q->itemsize);
  memset(q, 0, sizeof *q);
  QD_MemFree(q);  // wiped: the old slots may hold request data
  *queue = n;
  // The same mutex that Enter locked, now reached through the new header.
  QD_MutexUnlock(&n->mutex);
  return 0;
}

QD_STATUS BM_QueueFecha(BM_Queue_st **queue, int32_t wait) {
  BM_Queue_st *q;
  QD_STATUS st = Enter(queue, &q);
  if (st != 0) return st;
  if (wait) {
    // The lock is dropped between polls so consumers can drain the queue. Without a consumer this
    // lasts until another thread closes it.
    while (q->count > 0 && !q->closed) {
      QD_MutexUnlock(&q->mutex);
      QD_Sleep(50);
      QD_MutexLock(&q->mutex);
    }
  }
  q->closed = 1;
  QD_STATUS result = 0;
  // Broadcast rather than signal, since every waiter has to wake, see closed and leave.
  if (q->consumers_waiting > 0) result = QD_CondBroadcast(&q->items);
  if (q->producers_waiting > 0) {
    QD_STATUS s2 = QD_CondBroadcast(&q->space);
    if (result == 0) result = s2;
  }
  QD_MutexUnlock(&q->mutex);
  return result;
}

QD_STATUS BM_QueueDestroi(BM_Queue_st **queue) {
  if (queue == nullptr || *queue == nullptr) return QD_EINVAL;
  BM_Queue_st *q = *queue;
  // Takes no lock, so no other thread may still be using the queue. Each step runs even after a
  // failure, and the first failure is the one returned.
  QD_STATUS first = QD_CondDestroy(&q->items);
  QD_STATUS st = QD_CondDestroy(&q->space);
  if (first == 0) first = st;
  st = QD_MutexDestroy(&q->mutex);
  if (first == 0) first = st;
  QD_MemFree(q);
  *queue = nullptr;
  return first;
}

}  // extern "C"
