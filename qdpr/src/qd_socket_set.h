/* Socket sets: waiting for events on several QD_SOCKET records at once, behind one table of
 * operations with three back ends (select, poll, and a wakeable set another thread can
 * interrupt), and the one-shot wait over an array of event records that every socket wait of
 * the library goes through. */
#ifndef QD_SOCKET_SET_H
#define QD_SOCKET_SET_H

#include <stdint.h>

#include "qd_socket.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event bits. */
#define QD_SOCKEV_READ 0x01
#define QD_SOCKEV_PRIORITY 0x02
#define QD_SOCKEV_WRITE 0x04
#define QD_SOCKEV_ERROR 0x10
#define QD_SOCKEV_HANGUP 0x20
#define QD_SOCKEV_INVALID 0x40
#define QD_SOCKEV_NOTIFY 0xF0000 /* all four bits: report adding and removal as notices */

/* Notices, reported in the events field. */
#define QD_SOCKEV_ADDED 0x10000
#define QD_SOCKEV_REMOVED 0x20000
#define QD_SOCKEV_BADSOCKET 0x40000 /* socket -1 when added to a select set; status 77 */

/* Set flags. */
#define QD_SOCKETSET_SELECT 0x1
#define QD_SOCKETSET_POLL 0x2
#define QD_SOCKETSET_WAKEABLE 0x100

/* A select set holds at most this many records; it refuses sockets numbered at or above it. */
#define QD_SOCKETSET_SELECT_MAX 1024

typedef struct QD_SOCKET_EVENT {
  QD_SOCKET *socket;
  uint32_t user;
  uint32_t events;
  QD_STATUS status;
} QD_SOCKET_EVENT;

typedef struct QD_SOCKETSET QD_SOCKETSET;

typedef struct QD_SOCKETSET_OPS {
  QD_STATUS (*init)(QD_SOCKETSET *set, uint32_t flags);
  QD_STATUS (*destroy)(QD_SOCKETSET *set);
  QD_STATUS (*add)(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count);
  QD_STATUS (*remove)(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count);
  QD_STATUS (*wait)(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                    int32_t timeoutMs);
  QD_STATUS (*interrupt)(QD_SOCKETSET *set);
  QD_STATUS (*waitOnce)(uint32_t *count, QD_SOCKET_EVENT *events, uint32_t n,
                        int32_t timeoutMs);
  uint32_t stateSize;
} QD_SOCKETSET_OPS;

/* Caller-owned, used in place. */
struct QD_SOCKETSET {
  const QD_SOCKETSET_OPS *ops;
  void *state;
};

/* Flags with 0x100 and none of 0x04 to 0x80: wakeable; else with 2 and poll bound: poll; else
 * with 1: select; else 38 (22 when the low byte is 0). */
QD_STATUS QD_SocketSetSelectOps(QD_SOCKETSET *set, uint32_t flags);
QD_STATUS QD_SocketSetInit(QD_SOCKETSET *set, uint32_t flags);
QD_STATUS QD_SocketSetDestroy(QD_SOCKETSET *set);
QD_STATUS QD_SocketSetAdd(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count);
/* An entry that is not in the set answers 304. */
QD_STATUS QD_SocketSetRemove(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count);
/* Pending notices first; else ready results of the last system wait; else a new one. A
 * time-out below 0 waits without limit, 0 polls once; 110 when nothing came. */
QD_STATUS QD_SocketSetWait(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out,
                           uint32_t room, int32_t timeoutMs);
/* Wakeable sets only (else 22): ends a wait in progress with 4. */
QD_STATUS QD_SocketSetInterrupt(QD_SOCKETSET *set);
/* One wait over the array without a set object; the results overwrite the array from its
 * start and *count says how many there are. Up to 4 entries need no allocation. */
QD_STATUS QD_SocketSetWaitOnce(uint32_t *count, QD_SOCKET_EVENT *events, uint32_t n,
                               int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
