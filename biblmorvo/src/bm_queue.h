/* Bounded blocking queue of fixed-size items between threads: time-outs, an orderly close and
 * optional wiping of taken items.
 *
 * One heap block: the header below followed by capacity x itemsize bytes of item slots. The
 * slot of the i-th item counted from the head is (head + i) modulo capacity. Every operation
 * but creation takes the address of the caller's queue pointer; resizing replaces the block. */
#ifndef BM_QUEUE_H
#define BM_QUEUE_H

#include <stdint.h>

#include "qd_process.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation flags. */
#define BM_QUEUE_WIPE 1 /* a slot is zero-filled after its item is taken */

typedef struct BM_Queue_st {
  uint32_t itemsize;
  uint32_t capacity;
  uint32_t wipe;
  uint32_t reserved;
  QD_MUTEX *mutex;
  int32_t producers_waiting;
  int32_t consumers_waiting;
  int32_t closed;
  QD_COND *space; /* producers wait here */
  QD_COND *items; /* consumers wait here */
  uint32_t head;  /* slot of the oldest item */
  uint32_t count;
  /* capacity x itemsize bytes of slots follow */
} BM_Queue_st;

/* The first byte of the slots. */
#define BM_QUEUE_SLOTS(q) ((unsigned char *)((BM_Queue_st *)(q) + 1))

/* 0; 22 for a zero size or capacity; 12 or a creation failure (everything undone). The out
 * pointer is null on failure. */
QD_STATUS BM_QueueCria(BM_Queue_st **out, uint32_t itemsize, uint32_t capacity, uint32_t flags);
/* Copies one item in. ms: 0 no wait, negative forever. 0; 4 when the queue is closed; 105
 * (QD_ENOBUFS) when it is still full when the wait ends. */
QD_STATUS BM_QueueInsere(BM_Queue_st **queue, const void *item, int32_t ms);
/* Copies the oldest item out. 0; 4 when closed (even with items left); 2 when still empty when
 * the wait ends. */
QD_STATUS BM_QueueRetira(BM_Queue_st **queue, void *item, int32_t ms);
/* 22 for 0 or less than the items held; 12 without memory. Only while no other thread is inside
 * an operation on the queue: *queue points at the new block afterwards. */
QD_STATUS BM_QueueRedimensiona(BM_Queue_st **queue, uint32_t capacity);
/* With wait set, first waits (50 ms polls) until the queue is empty; then closes it and wakes
 * every waiting producer and consumer. */
QD_STATUS BM_QueueFecha(BM_Queue_st **queue, int32_t wait);
/* Destroys both conditions and the mutex, frees the block and clears *queue. */
QD_STATUS BM_QueueDestroi(BM_Queue_st **queue);

#ifdef __cplusplus
}
#endif

#endif
