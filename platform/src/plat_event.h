/* A one-shot (auto-reset) event: an eventfd polled by its waiters.
 *
 * A set wakes exactly one wait: the wait that sees it resets it. A set made while nobody waits
 * stays until the next wait; sets that pile up before a wait count as one. Setting is
 * async-signal-safe, so a signal handler may set the event to end a main-loop wait.
 * Functions return 0 or an errno number. */
#ifndef PLAT_EVENT_H
#define PLAT_EVENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PLAT_EVENT {
  int fd; /* -1 when not created */
} PLAT_EVENT;

#define PLAT_EVENT_INITIALIZER {-1}

/* Creates the event, not set. */
int PLAT_EventInit(PLAT_EVENT *event);
/* Closes it; the record can be initialised again. EBADF when not created. */
int PLAT_EventDestroy(PLAT_EVENT *event);
/* Sets the event. Async-signal-safe. */
int PLAT_EventSet(PLAT_EVENT *event);
/* Clears the event without waiting. */
int PLAT_EventReset(PLAT_EVENT *event);
/* Waits until the event is set and resets it: 0; ETIMEDOUT when ms elapsed first (ms < 0 waits
 * for ever, 0 only looks). */
int PLAT_EventWait(PLAT_EVENT *event, int32_t ms);
/* For waits on the event together with other descriptors: the descriptor to poll for POLLIN,
 * and the reset to try when poll reports it readable: 1 when this caller took the set, 0 when
 * another waiter took it first (poll again). */
int PLAT_EventFd(const PLAT_EVENT *event);
int PLAT_EventConsume(PLAT_EVENT *event);

#ifdef __cplusplus
}
#endif

#endif
