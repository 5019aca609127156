// Socket sets: see qd_socket_set.h.
//
// The select and poll back ends keep the registered records and the pending notices in growing
// arrays; the one-shot wait runs the same code on a state of its own stack, with the caller's
// array as the registered array, so up to 4 records need no allocation. The wakeable back end
// wraps an inner set and wakes its waiter through a loopback socket pair.
#include "qd_socket_set.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/select.h>

#include "qd_clock.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_trace.h"

namespace {

constexpr const char *kCategory = "qdpr/socket";
constexpr uint32_t kStackEntries = 4;

// All the bits of QD_SOCKEV_NOTIFY have to be set; a record that carries just some of them gets no
// notices.
bool WantsNotices(uint32_t events) { return (events & QD_SOCKEV_NOTIFY) == QD_SOCKEV_NOTIFY; }

// Callers pass errno and their own __LINE__, so the trace points at the failing system call; what
// the trace call returns is then turned into the library status.
QD_STATUS TracedWait(const char *api, int err, int line) {
  return QD_ErrorFromErrno(
      QD_TraceWinsock(QD_TRACE_LEVEL_CALLFAIL, kCategory, api, err, __FILE__, line));
}

// A growing array of event records; a borrowed array (the caller's, or one on the stack) is
// never resized or freed.
struct EventList {
  QD_SOCKET_EVENT *items;
  uint32_t count;
  uint32_t capacity;
  bool borrowed;
};

// Makes room for `need` records, growing to `target` when the array is too small.
QD_STATUS Reserve(void **items, uint32_t *capacity, bool borrowed, uint32_t need,
                  uint32_t target, uint32_t itemSize) {
  // Only `need` decides whether to grow; `target` is just the new size, so it must be at least
  // `need`, as it is in the calls below.
  if (need <= *capacity) return 0;
  if (borrowed) return QD_ENOMEM;
  // The product is formed in 64 bits because the allocator takes a 32-bit size. With 8-byte items,
  // a target of 0x20000000 gives 0x100000000 bytes, which is refused here instead of wrapping to
  // 0.
  const uint64_t bytes = static_cast<uint64_t>(target) * itemSize;
  if (bytes > UINT32_MAX) return QD_ENOMEM;
  void *grown = *items == nullptr
                    ? QD_MemMallocEx(static_cast<uint32_t>(bytes), QD_MEM_NOWIPE, 0)
                    : QD_MemReallocEx(*items, static_cast<uint32_t>(bytes), QD_MEM_NOWIPE, 0);
  if (grown == nullptr) return QD_ENOMEM;  // the old array stays as it was
  *items = grown;
  *capacity = target;
  return 0;
}

// Typed wrapper around Reserve. The pointer goes through a void * local and is stored back even on
// failure, when Reserve has left it unchanged.
QD_STATUS ReserveList(EventList &list, uint32_t need, uint32_t target) {
  void *items = list.items;
  QD_STATUS rc = Reserve(&items, &list.capacity, list.borrowed, need, target,
                         sizeof(QD_SOCKET_EVENT));
  list.items = static_cast<QD_SOCKET_EVENT *>(items);
  return rc;
}

// Registered arrays grow to the need plus a quarter.
uint32_t WithQuarter(uint32_t need) { return need + need / 4; }

// A borrowed array is only forgotten, since its owner frees it. Either way the list ends empty,
// with no capacity.
void FreeList(EventList &list) {
  if (!list.borrowed) QD_MemFreeEx(list.items, QD_MEM_NOWIPE, 0);
  list.items = nullptr;
  list.count = list.capacity = 0;
}

// Does no bounds check: the caller must have reserved the room first, which is why the add and
// remove code reserves for the whole batch before its loop.
void Push(EventList &list, QD_SOCKET *socket, uint32_t user, uint32_t events, QD_STATUS status) {
  list.items[list.count++] = QD_SOCKET_EVENT{socket, user, events, status};
}

// Hands out up to `room` pending notices, the last queued first.
uint32_t TakeNotices(EventList &pending, QD_SOCKET_EVENT *out, uint32_t room) {
  // Taking from the tail means nothing has to be shifted. With 3 pending and room for 2, out gets
  // items 2 and 1, and item 0 stays for the next call.
  uint32_t n = pending.count < room ? pending.count : room;
  for (uint32_t i = 0; i < n; ++i) out[i] = pending.items[pending.count - 1 - i];
  pending.count -= n;
  return n;
}

// Index of the registered record with this socket record, or -1.
int64_t FindRecord(const EventList &regs, const QD_SOCKET *socket) {
  // Compares the addresses of the socket records, not descriptors, and returns the first match; a
  // record registered twice therefore loses its older entry first.
  for (uint32_t i = 0; i < regs.count; ++i)
    if (regs.items[i].socket == socket) return i;
  return -1;
}

// Milliseconds left of a time-out that began at `start` (ns); negative time-outs stay negative.
int32_t MsLeft(int32_t timeoutMs, uint64_t start) {
  // The clock is read afresh on each call, so a retry loop can keep passing the same start. For a
  // time-out of 500 ms, 120 ms spent leaves 380 and 600 ms spent leaves 0; the comparison comes
  // before the cast, so the narrowed value fits.
  if (timeoutMs < 0) return timeoutMs;
  uint64_t now = 0;
  QD_ClockNowNs(&now);
  uint64_t spent = QD_ClockDiff(start, now, QD_CLOCK_MS);
  return spent >= static_cast<uint64_t>(timeoutMs) ? 0
                                                   : timeoutMs - static_cast<int32_t>(spent);
}

// A set with nothing registered waits the time-out out.
QD_STATUS EmptyWait(int32_t timeoutMs) {
  // Zero and negative time-outs return at once, so an endless wait on an empty set does not hang.
  if (timeoutMs > 0) QD_Sleep(timeoutMs);
  return QD_ETIMEDOUT;
}

// A wait of the select and poll back ends: pending notices first, with no system call; else
// the results left from the last system wait, or those of a new one.
template <typename State, typename SystemWait, typename Collect>
QD_STATUS WaitInOrder(State *st, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                      int32_t timeoutMs, SystemWait systemWait, Collect collect) {
  // `room` must be at least 1, because a wait with nowhere to put a result could never hand one
  // out. After this check *count is cleared, so later failures leave it at 0.
  if (count == nullptr || out == nullptr || room == 0) return QD_EINVAL;
  *count = 0;
  // Notices and socket results are not mixed in one call: while notices are pending, the sockets
  // are not looked at.
  if (st->pending.count > 0) {
    *count = TakeNotices(st->pending, out, room);
    return 0;
  }
  // A nonzero `ready` means the last system wait found more than the caller had room for, and a
  // new wait would overwrite it. With 5 ready poll entries and room for 2, three calls return 2, 2
  // and 1, and only the first enters the system.
  if (st->ready == 0) {
    QD_STATUS rc = systemWait(st, timeoutMs);
    if (rc != 0) return rc;
  }
  *count = collect(st, out, room);
  // The collector may find nothing left to report, and such a call counts as timed out.
  return *count > 0 ? 0 : QD_ETIMEDOUT;
}

/* ---------------------------------------------------------------------------------------- */
/* Select back end                                                                           */

struct SelectState {
  // Registered records in the order they were added; `scan` is an index into this list.
  EventList regs;
  EventList pending;
  // The next record SelectCollect looks at. Those before it have already been handed out or passed
  // over for the last select, so removal must keep it in step.
  uint32_t scan;
  uint32_t ready; // memberships of the last select not yet handed out
  fd_set sets[3];  // read, write, except: the results of the last select
};

enum { kRead, kWrite, kExcept };

// Counts the result sets that hold fd, from 0 to 3. select returns the total of set bits over all
// three sets, so a socket both readable and writable accounts for 2 of `ready`. The range check is
// needed because FD_ISSET is undefined outside the bitmap.
uint32_t SelectMemberships(const SelectState &st, int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return 0;
  uint32_t n = 0;
  for (const fd_set &s : st.sets) n += FD_ISSET(fd, &s) ? 1 : 0;
  return n;
}

SelectState *SelectOf(QD_SOCKETSET *set) { return static_cast<SelectState *>(set->state); }

// Shared by real sets and the one-shot wait. The result sets must be cleared too, since a removal
// before the first wait already looks up memberships in them.
QD_STATUS SelectInitState(SelectState *st) {
  st->regs = EventList{nullptr, 0, 0, false};
  st->pending = EventList{nullptr, 0, 0, false};
  st->scan = st->ready = 0;
  for (fd_set &s : st->sets) FD_ZERO(&s);
  return 0;
}

QD_STATUS SelectInit(QD_SOCKETSET *set, uint32_t) { return SelectInitState(SelectOf(set)); }

QD_STATUS SelectDestroyState(SelectState *st) {
  FreeList(st->regs);
  FreeList(st->pending);
  return 0;
}

QD_STATUS SelectDestroy(QD_SOCKETSET *set) { return SelectDestroyState(SelectOf(set)); }

// Checks the whole batch and reserves both arrays before it registers anything, so a failure
// leaves the registered and pending records as they were.
QD_STATUS SelectAddState(SelectState *st, const QD_SOCKET_EVENT *events, uint32_t n) {
  // Testing n by itself first keeps the sum that follows from wrapping.
  if (n > QD_SOCKETSET_SELECT_MAX || st->regs.count + n > QD_SOCKETSET_SELECT_MAX)
    return QD_ERANGE;
  for (uint32_t i = 0; i < n; ++i) {
    if (events[i].socket == nullptr) return QD_EINVAL;
    // An fd_set is a bitmap of FD_SETSIZE descriptors: a higher number cannot be waited on.
    if (events[i].socket->socket >= FD_SETSIZE) return QD_EINVAL;
  }
  const uint32_t total = st->regs.count + n;
  QD_STATUS rc = ReserveList(st->regs, total, WithQuarter(total));
  // Each event queues at most one notice, either bad socket or added, so n more slots are enough
  // for the loop below.
  if (rc == 0) rc = ReserveList(st->pending, st->pending.count + n, st->pending.count + n);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    // In the one-shot wait the list starts empty over the same array, so the write position never
    // passes i and no unread event is overwritten. Skipped sockets close the gap: with descriptors
    // -1 and 5, the second event lands in slot 0.
    const QD_SOCKET_EVENT e = events[i];  // events may be the registered array itself
    // A record without a descriptor is not registered. It is reported through a notice, whether or
    // not notices were asked for, and the add as a whole still succeeds.
    if (e.socket->socket < 0) {
      Push(st->pending, e.socket, e.user, QD_SOCKEV_BADSOCKET, QD_EBADFD);
      continue;
    }
    Push(st->regs, e.socket, e.user, e.events, 0);
    if (WantsNotices(e.events)) Push(st->pending, e.socket, e.user, QD_SOCKEV_ADDED, 0);
  }
  return 0;
}

QD_STATUS SelectAdd(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  return SelectAddState(SelectOf(set), events, n);
}

// Removal shared by the select and poll back ends: `dropped` is told the index of each record
// before it goes, so the back end can settle its own bookkeeping.
template <typename Dropped>
QD_STATUS RemoveRecords(EventList &regs, EventList &pending, uint32_t &scan,
                        const QD_SOCKET_EVENT *events, uint32_t n, Dropped dropped) {
  // Room for one notice per event is reserved before the first removal, so running out of memory
  // cannot stop the batch halfway.
  QD_STATUS rc = ReserveList(pending, pending.count + n, pending.count + n);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t at = FindRecord(regs, events[i].socket);
    if (at < 0) {
      // An unknown socket does not end the batch: the others are still removed, and the status
      // tells that at least one was missing.
      rc = QD_NOTFOUND;
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(at);
    // Has to run before the memmove and the count change, because the callback reads the record at
    // `index` and, for poll, the old count.
    dropped(index);
    memmove(&regs.items[index], &regs.items[index + 1],
            (regs.count - index - 1) * sizeof(QD_SOCKET_EVENT));
    --regs.count;
    // Keeps `scan` on the same record after the shift: with scan at 3 and record 1 removed, the
    // next record to visit has moved from 3 to 2.
    if (index < scan) --scan;
    // The wish for a notice and the user value come from the caller's event, not from the
    // registered record.
    if (WantsNotices(events[i].events))
      Push(pending, events[i].socket, events[i].user, QD_SOCKEV_REMOVED, 0);
  }
  return rc;
}

QD_STATUS SelectRemove(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  SelectState *st = SelectOf(set);
  // Reads the descriptor through the registered pointer, so the socket record must still exist
  // when it is removed from the set.
  return RemoveRecords(st->regs, st->pending, st->scan, events, n, [st](uint32_t index) {
    // Memberships not yet handed out leave with the record.
    if (index >= st->scan) {
      // Records before `scan` were already subtracted by SelectCollect, so only later ones are
      // settled here. The clamp to 0 keeps the unsigned count from wrapping.
      uint32_t m = SelectMemberships(*st, st->regs.items[index].socket->socket);
      st->ready = m < st->ready ? st->ready - m : 0;
    }
  });
}

// One select over every registered record; 0 with st->ready set, or the failure.
QD_STATUS SelectSystemWait(SelectState *st, int32_t timeoutMs) {
  if (st->regs.count == 0) return EmptyWait(timeoutMs);
  st->scan = st->ready = 0;
  uint64_t start = 0;
  // Taken once, before the loop, so that waits resumed after a signal share one time-out.
  QD_ClockNowNs(&start);
  for (;;) {
    int maxfd = -1;
    // select overwrites the sets with its results, so they are rebuilt from the registered records
    // on every pass.
    for (fd_set &s : st->sets) FD_ZERO(&s);
    for (uint32_t i = 0; i < st->regs.count; ++i) {
      const QD_SOCKET_EVENT &e = st->regs.items[i];
      // A registered socket that has since become invalid fails the whole wait, not just its own
      // record; `ready` is still 0 at this point.
      if (!QD_SocketIsValid(e.socket) || e.socket->socket < 0) return QD_EBADFD;
      const int fd = e.socket->socket;
      if (fd >= FD_SETSIZE) return QD_EINVAL;
      if (e.events & QD_SOCKEV_READ) FD_SET(fd, &st->sets[kRead]);
      if (e.events & QD_SOCKEV_WRITE) FD_SET(fd, &st->sets[kWrite]);
      // select has one exception set for all four of these events, and SelectCollect reports a hit
      // there as QD_SOCKEV_ERROR.
      if (e.events & (QD_SOCKEV_PRIORITY | QD_SOCKEV_ERROR | QD_SOCKEV_HANGUP | QD_SOCKEV_INVALID))
        FD_SET(fd, &st->sets[kExcept]);
      if (fd > maxfd) maxfd = fd;
    }
    const int32_t left = MsLeft(timeoutMs, start);
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000. For a negative
    // time-out the value goes unused, as a null pointer makes select wait without limit.
    struct timeval tv = {left / 1000, (left % 1000) * 1000};
    int rc = select(maxfd + 1, &st->sets[kRead], &st->sets[kWrite], &st->sets[kExcept],
                    left < 0 ? nullptr : &tv);
    if (rc < 0 && errno == EINTR) continue;  // a signal is no event: wait out the rest
    if (rc < 0) {
      // After a failed select the sets are not results; clearing them keeps a later removal from
      // counting stale bits.
      for (fd_set &s : st->sets) FD_ZERO(&s);
      return TracedWait("QD_select", errno, __LINE__);
    }
    if (rc == 0) return QD_ETIMEDOUT;
    // This is a number of set bits, not of sockets, which is why collecting and removing subtract
    // memberships.
    st->ready = static_cast<uint32_t>(rc);
    return 0;
  }
}

// Resumes at `scan` and stops when out is full or no result is left. If A is readable and writable
// and B is readable, `ready` is 3; with room for 1, the first call returns A and leaves 1, and the
// next returns B.
uint32_t SelectCollect(SelectState *st, QD_SOCKET_EVENT *out, uint32_t room) {
  uint32_t written = 0;
  uint32_t j = st->scan;
  for (; j < st->regs.count && written < room && st->ready > 0; ++j) {
    // At most one result is written per record visited, so `written` never passes j and sharing
    // the array destroys no unvisited record.
    const QD_SOCKET_EVENT e = st->regs.items[j];  // out may be the registered array itself
    const int fd = e.socket->socket;
    // The descriptor is read anew from the socket record and may have changed since the select, so
    // its range is checked again before the bitmaps are used.
    if (fd < 0 || fd >= FD_SETSIZE) continue;
    uint32_t bits = 0;
    if (FD_ISSET(fd, &st->sets[kRead])) bits |= QD_SOCKEV_READ;
    if (FD_ISSET(fd, &st->sets[kWrite])) bits |= QD_SOCKEV_WRITE;
    if (FD_ISSET(fd, &st->sets[kExcept])) bits |= QD_SOCKEV_ERROR;
    uint32_t m = SelectMemberships(*st, fd);
    st->ready = m < st->ready ? st->ready - m : 0;
    if (bits != 0) out[written++] = QD_SOCKET_EVENT{e.socket, e.user, bits, 0};
  }
  st->scan = j;
  // Past the last record nothing more can be handed out; dropping any remainder makes the next
  // call enter the system again.
  if (j >= st->regs.count) st->ready = 0;
  return written;
}

QD_STATUS SelectWaitState(SelectState *st, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                          int32_t timeoutMs) {
  return WaitInOrder(st, count, out, room, timeoutMs, SelectSystemWait, SelectCollect);
}

QD_STATUS SelectWait(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                     int32_t timeoutMs) {
  return SelectWaitState(SelectOf(set), count, out, room, timeoutMs);
}

// Fills the interrupt slot of the select and poll tables, which have no means of waking a waiter.
QD_STATUS NotOffered(QD_SOCKETSET *) { return QD_EINVAL; }

QD_STATUS SelectWaitOnce(uint32_t *count, QD_SOCKET_EVENT *events, uint32_t n,
                         int32_t timeoutMs) {
  if (count == nullptr || (n > 0 && events == nullptr)) return QD_EINVAL;
  *count = 0;
  if (n == 0) return EmptyWait(timeoutMs);
  SelectState st;
  SelectInitState(&st);
  QD_SOCKET_EVENT localPending[kStackEntries];
  // The list starts at count 0 over the caller's own array with capacity n, so SelectAddState
  // writes the events back in place and never has to grow it.
  st.regs = EventList{events, 0, n, true};
  st.pending = EventList{localPending, 0, kStackEntries, true};
  if (n > kStackEntries) {
    // The list stays marked as borrowed even with heap memory behind it, so the shared code
    // neither resizes nor frees it; this function frees it after the wait.
    st.pending.items = static_cast<QD_SOCKET_EVENT *>(
        QD_MemMallocEx(n * static_cast<uint32_t>(sizeof(QD_SOCKET_EVENT)), QD_MEM_NOWIPE, 0));
    if (st.pending.items == nullptr) return QD_ENOMEM;
    st.pending.capacity = n;
  }
  QD_STATUS rc = SelectAddState(&st, events, n);
  // The results overwrite the caller's events, so the array must be filled again before another
  // call. Added or bad-socket notices come back at once, without a select.
  if (rc == 0) rc = SelectWaitState(&st, count, events, n, timeoutMs);
  if (n > kStackEntries) QD_MemFreeEx(st.pending.items, QD_MEM_NOWIPE, 0);
  return rc;
}

/* ---------------------------------------------------------------------------------------- */
/* Poll back end                                                                             */

struct PollBit {
  uint32_t bit;
  short events;
};

// The library's event bits and the poll bits of the same names.
constexpr PollBit kPollBits[] = {
    {QD_SOCKEV_READ, POLLRDNORM | POLLRDBAND}, {QD_SOCKEV_PRIORITY, POLLPRI},
    {QD_SOCKEV_WRITE, POLLWRNORM},             {QD_SOCKEV_ERROR, POLLERR},
    {QD_SOCKEV_HANGUP, POLLHUP},               {QD_SOCKEV_INVALID, POLLNVAL},
};

// Bits with no entry in the table, such as those that only ask for notices, are dropped.
short ToPoll(uint32_t events) {
  short out = 0;
  for (const PollBit &b : kPollBits)
    if (events & b.bit) out = static_cast<short>(out | b.events);
  return out;
}

// Either of the two read bits is enough for QD_SOCKEV_READ. poll reports POLLERR, POLLHUP and
// POLLNVAL without being asked, so a result can hold bits the record did not request.
uint32_t FromPoll(short revents) {
  uint32_t out = 0;
  for (const PollBit &b : kPollBits)
    if (revents & b.events) out |= b.bit;
  return out;
}

struct PollState {
  EventList regs;
  // Entry i belongs to regs.items[i], so each add and remove must change both arrays alike. There
  // is no capacity field of its own: regs.capacity stands for both.
  struct pollfd *fds;  // parallel to regs, same capacity
  bool fdsBorrowed;
  EventList pending;
  uint32_t scan;
  // Counts entries, not event bits: a socket both readable and writable is 1 here, unlike in the
  // select state.
  uint32_t ready;  // entries of the last poll not yet handed out
};

PollState *PollOf(QD_SOCKETSET *set) { return static_cast<PollState *>(set->state); }

// All zero is a valid empty state: null arrays, no capacity, nothing borrowed and no results left
// over.
QD_STATUS PollInit(QD_SOCKETSET *set, uint32_t) {
  PollState *st = PollOf(set);
  memset(st, 0, sizeof *st);
  return 0;
}

QD_STATUS PollDestroyState(PollState *st) {
  FreeList(st->regs);
  if (!st->fdsBorrowed) QD_MemFreeEx(st->fds, QD_MEM_NOWIPE, 0);
  st->fds = nullptr;
  FreeList(st->pending);
  return 0;
}

QD_STATUS PollDestroy(QD_SOCKETSET *set) { return PollDestroyState(PollOf(set)); }

QD_STATUS PollAddState(PollState *st, const QD_SOCKET_EVENT *events, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (events[i].socket == nullptr) return QD_EINVAL;
  const uint32_t total = st->regs.count + n;
  // The sum wraps if it comes out smaller than the old count, and the capacity test below would
  // then pass wrongly.
  if (total < st->regs.count) return QD_ENOMEM;
  if (total > st->regs.capacity) {
    // The two parallel arrays grow together; the poll entries first, so that a failure of
    // the second leaves both usable at their old size.
    uint32_t fdsCapacity = st->regs.capacity;
    void *fds = st->fds;
    QD_STATUS rc = Reserve(&fds, &fdsCapacity, st->fdsBorrowed, total, WithQuarter(total),
                           sizeof(struct pollfd));
    st->fds = static_cast<struct pollfd *>(fds);
    // If this fails, the poll array may already be larger than regs.capacity says. That is only
    // spare room, and the next growth starts from the recorded capacity.
    if (rc == 0) rc = ReserveList(st->regs, total, WithQuarter(total));
    if (rc != 0) return rc;
  }
  QD_STATUS rc = ReserveList(st->pending, st->pending.count + n, st->pending.count + n);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    const QD_SOCKET_EVENT e = events[i];  // events may be the registered array itself
    // Must come before the Push, which advances regs.count and with it the index. The descriptor
    // is copied here, so a later change in the socket record does not reach poll. revents starts
    // at 0 so that a new entry does not look like a result.
    st->fds[st->regs.count] = pollfd{e.socket->socket, ToPoll(e.events), 0};
    Push(st->regs, e.socket, e.user, e.events, 0);
    if (WantsNotices(e.events)) Push(st->pending, e.socket, e.user, QD_SOCKEV_ADDED, 0);
  }
  return 0;
}

QD_STATUS PollAdd(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  return PollAddState(PollOf(set), events, n);
}

QD_STATUS PollRemove(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  PollState *st = PollOf(set);
  return RemoveRecords(st->regs, st->pending, st->scan, events, n, [st](uint32_t index) {
    // PollCollect clears revents when it hands an entry out, so a nonzero value means it is still
    // counted in `ready`; no comparison with `scan` is needed.
    if (st->fds[index].revents != 0 && st->ready > 0) --st->ready;
    memmove(&st->fds[index], &st->fds[index + 1],
            (st->regs.count - index - 1) * sizeof(struct pollfd));
  });
}

QD_STATUS PollSystemWait(PollState *st, int32_t timeoutMs) {
  if (st->regs.count == 0) return EmptyWait(timeoutMs);
  // Linux poll skips a negative descriptor; such a record is reported invalid, at once.
  uint32_t invalid = 0;
  for (uint32_t i = 0; i < st->regs.count; ++i) invalid += st->fds[i].fd < 0 ? 1 : 0;
  // With an invalid record present the wait must not block, but a zero time-out still picks up the
  // sockets that are ready now.
  int rc = QD_PollMs(st->fds, st->regs.count, invalid > 0 ? 0 : timeoutMs);
  if (rc < 0) return TracedWait("WSAPoll", errno, __LINE__);
  // poll sets revents to 0 for the entries it skips, so the invalid mark has to be written after
  // the call.
  for (uint32_t i = 0; i < st->regs.count; ++i)
    if (st->fds[i].fd < 0) st->fds[i].revents = POLLNVAL;
  st->scan = 0;
  // poll's own count leaves out the skipped entries, so nothing is counted twice: one readable
  // socket and one with descriptor -1 give 1 + 1 = 2.
  st->ready = static_cast<uint32_t>(rc) + invalid;
  return st->ready > 0 ? 0 : QD_ETIMEDOUT;
}

uint32_t PollCollect(PollState *st, QD_SOCKET_EVENT *out, uint32_t room) {
  uint32_t written = 0;
  uint32_t j = st->scan;
  for (; j < st->regs.count && written < room && st->ready > 0; ++j) {
    if (st->fds[j].revents == 0) continue;
    const QD_SOCKET_EVENT e = st->regs.items[j];  // out may be the registered array itself
    out[written++] = QD_SOCKET_EVENT{e.socket, e.user, FromPoll(st->fds[j].revents), 0};
    // Marks the entry as handed out; PollRemove relies on this to keep `ready` right.
    st->fds[j].revents = 0;
    --st->ready;
  }
  st->scan = j;
  if (j >= st->regs.count) st->ready = 0;
  return written;
}

QD_STATUS PollWaitState(PollState *st, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                        int32_t timeoutMs) {
  return WaitInOrder(st, count, out, room, timeoutMs, PollSystemWait, PollCollect);
}

QD_STATUS PollWait(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                   int32_t timeoutMs) {
  return PollWaitState(PollOf(set), count, out, room, timeoutMs);
}

QD_STATUS PollWaitOnce(uint32_t *count, QD_SOCKET_EVENT *events, uint32_t n,
                       int32_t timeoutMs) {
  if (count == nullptr || (n > 0 && events == nullptr)) return QD_EINVAL;
  *count = 0;
  if (n == 0) return EmptyWait(timeoutMs);
  PollState st;
  memset(&st, 0, sizeof st);
  struct pollfd localFds[kStackEntries];
  QD_SOCKET_EVENT localPending[kStackEntries];
  // As in the select version, the caller's array serves as both the registered list and the
  // output, starting empty so that PollAddState refills it in place.
  st.regs = EventList{events, 0, n, true};
  st.fds = localFds;
  st.fdsBorrowed = true;
  st.pending = EventList{localPending, 0, kStackEntries, true};
  struct pollfd *heapFds = nullptr;
  QD_SOCKET_EVENT *heapPending = nullptr;
  if (n > kStackEntries) {
    heapFds = static_cast<struct pollfd *>(
        QD_MemMallocEx(n * static_cast<uint32_t>(sizeof(struct pollfd)), QD_MEM_NOWIPE, 0));
    heapPending = static_cast<QD_SOCKET_EVENT *>(
        QD_MemMallocEx(n * static_cast<uint32_t>(sizeof(QD_SOCKET_EVENT)), QD_MEM_NOWIPE, 0));
    // Both arrays are needed, so if either allocation fails the other must be given back before
    // returning.
    if (heapFds == nullptr || heapPending == nullptr) {
      QD_MemFreeEx(heapFds, QD_MEM_NOWIPE, 0);
      QD_MemFreeEx(heapPending, QD_MEM_NOWIPE, 0);
      return QD_ENOMEM;
    }
    st.fds = heapFds;
    // Marked as borrowed so that the shared code leaves it alone; both heap arrays are freed at
    // the end of this function.
    st.pending = EventList{heapPending, 0, n, true};
  }
  QD_STATUS rc = PollAddState(&st, events, n);
  if (rc == 0) rc = PollWaitState(&st, count, events, n, timeoutMs);
  QD_MemFreeEx(heapFds, QD_MEM_NOWIPE, 0);
  QD_MemFreeEx(heapPending, QD_MEM_NOWIPE, 0);
  return rc;
}

/* ---------------------------------------------------------------------------------------- */
/* Wakeable back end                                                                         */

constexpr uint8_t kWakeInterrupt = 0;
// The waiter searches only for the interrupt byte. This one merely ends the inner wait, as the
// change itself sits in the pending lists.
constexpr uint8_t kWakeChange = 1;

struct WakeState {
  // The select or poll set that does the real waiting. While `busy` is set, only the waiting
  // thread may touch it.
  QD_SOCKETSET inner;
  // Registered in `inner` by address, and WakeInnerWait recognises its result by that address.
  QD_SOCKET reader;
  QD_SOCKET writer;
  // Guards `busy` and the two pending lists, and also `inner` whenever nobody waits. It is not
  // held during the inner wait.
  QD_MUTEX mutex;
  EventList pendingAdd;
  EventList pendingRemove;
  int32_t busy;  // 1 while a thread waits
};

WakeState *WakeOf(QD_SOCKETSET *set) { return static_cast<WakeState *>(set->state); }

QD_STATUS SendWakeByte(WakeState *st, uint8_t byte) {
  uint32_t sent = 0;
  return QD_SocketSend(&st->writer, &sent, &byte, 1, 0);
}

QD_STATUS WakeInit(QD_SOCKETSET *set, uint32_t flags) {
  WakeState *st = WakeOf(set);
  // Without the wakeable bit the inner set becomes a poll or select set instead of another
  // wakeable one. The caller must therefore give one of those flags as well.
  QD_STATUS rc = QD_SocketSetInit(&st->inner, flags & ~static_cast<uint32_t>(QD_SOCKETSET_WAKEABLE));
  if (rc != 0) return rc;
  rc = QD_SocketPair(&st->reader, &st->writer, 0, QD_SOCK_STREAM, 0);
  if (rc != 0) {
    QD_SocketSetDestroy(&st->inner);
    return rc;
  }
  // Added before any user socket, so it is record 0 and its result, when there is one, comes first
  // in the output.
  QD_SOCKET_EVENT wake = {&st->reader, 0, QD_SOCKEV_READ, 0};
  // The reader is drained until it is empty, so a receive with nothing left must return QD_EAGAIN
  // instead of blocking.
  rc = QD_SocketSetBlocking(&st->reader, 0);
  if (rc == 0) rc = QD_SocketSetAdd(&st->inner, &wake, 1);
  if (rc == 0) rc = QD_MutexObjInit(&st->mutex, 0);
  if (rc != 0) {
    QD_SocketClose(&st->reader);
    QD_SocketClose(&st->writer);
    QD_SocketSetDestroy(&st->inner);
    return rc;
  }
  st->busy = 0;
  st->pendingAdd = EventList{nullptr, 0, 0, false};
  st->pendingRemove = EventList{nullptr, 0, 0, false};
  return 0;
}

QD_STATUS WakeDestroy(QD_SOCKETSET *set) {
  WakeState *st = WakeOf(set);
  QD_STATUS rc = QD_SocketSetDestroy(&st->inner);
  QD_SocketClose(&st->reader);
  QD_SocketClose(&st->writer);
  FreeList(st->pendingAdd);
  FreeList(st->pendingRemove);
  QD_MutexObjDestroy(&st->mutex);
  return rc;
}

// Adds or removes at once when nobody waits; else queues the change for the waiter, between
// two of its inner waits, and wakes it.
QD_STATUS WakeChange(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n, bool adding) {
  // Taking the mutex before reading `busy` means no waiter can start or finish in the middle of a
  // change.
  WakeState *st = WakeOf(set);
  QD_MutexObjLock(&st->mutex);
  QD_STATUS rc;
  if (st->busy) {
    EventList &list = adding ? st->pendingAdd : st->pendingRemove;
    const uint32_t total = list.count + n;
    rc = total < list.count ? QD_ENOMEM : ReserveList(list, total, WithQuarter(total));
    if (rc == 0) {
      // The records are copied, so the caller's array may go away after the call, but the sockets
      // they point to must live on. Success here means only queued; an error from the change
      // itself comes out of the waiter's call.
      memcpy(&list.items[list.count], events, n * sizeof(QD_SOCKET_EVENT));
      list.count = total;
      rc = SendWakeByte(st, kWakeChange);
    }
  } else {
    rc = adding ? QD_SocketSetAdd(&st->inner, events, n) : QD_SocketSetRemove(&st->inner, events, n);
  }
  QD_MutexObjUnlock(&st->mutex);
  return rc;
}

QD_STATUS WakeAdd(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  return WakeChange(set, events, n, true);
}

QD_STATUS WakeRemove(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t n) {
  return WakeChange(set, events, n, false);
}

// Takes no lock, so it can run while another thread waits. If nobody is waiting, the byte stays in
// the socket and wakes the next wait.
QD_STATUS WakeInterrupt(QD_SOCKETSET *set) { return SendWakeByte(WakeOf(set), kWakeInterrupt); }

// The inner wait with the wake socket's own result taken out: 4 for an interrupt alone, 303
// for a queued change alone, else the other results.
QD_STATUS WakeInnerWait(WakeState *st, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                        int32_t timeoutMs) {
  QD_STATUS rc = QD_SocketSetWait(&st->inner, count, out, room, timeoutMs);
  if (rc != 0 || *count == 0 || out[0].socket != &st->reader) return rc;
  // Fills the gap with the last result, so order is not kept: [wake, a, b] becomes [b, a] with a
  // count of 2. With a count of 1 the record is copied onto itself and the count drops to 0.
  out[0] = out[*count - 1];
  --*count;
  bool interrupted = false;
  for (;;) {
    uint8_t bytes[100];
    uint32_t got = 0;
    rc = QD_SocketRecv(&st->reader, &got, bytes, sizeof bytes, 0);
    if (rc == QD_EAGAIN) break;
    if (rc != 0) return rc;
    // Several wake-ups may have piled up in one read, and a single interrupt byte among them is
    // enough.
    if (memchr(bytes, kWakeInterrupt, got) != nullptr) interrupted = true;
    // A short read means the socket is drained; exactly 100 bytes may leave more behind, so the
    // loop reads again.
    if (got != sizeof bytes) break;
  }
  // Socket results take precedence: an interrupt that arrives along with them is consumed, and the
  // call returns 0.
  if (*count > 0) return 0;
  return interrupted ? QD_EINTR : QD_CONTINUE;
}

// The caller must hold the mutex. Adds go first, so that a socket added and then removed during
// the same inner wait is found by its removal.
QD_STATUS ApplyPending(WakeState *st) {
  QD_STATUS rc = 0;
  if (st->pendingAdd.count > 0) {
    rc = QD_SocketSetAdd(&st->inner, st->pendingAdd.items, st->pendingAdd.count);
    if (rc == 0) st->pendingAdd.count = 0;
  }
  if (rc == 0 && st->pendingRemove.count > 0) {
    rc = QD_SocketSetRemove(&st->inner, st->pendingRemove.items, st->pendingRemove.count);
    if (rc == 0) st->pendingRemove.count = 0;
  }
  return rc;
}

QD_STATUS WakeWait(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out, uint32_t room,
                   int32_t timeoutMs) {
  if (count == nullptr || out == nullptr || room == 0) return QD_EINVAL;
  *count = 0;
  WakeState *st = WakeOf(set);
  QD_MutexObjLock(&st->mutex);
  // Only one thread may wait at a time; a second one is turned away instead of being blocked.
  if (st->busy) {
    QD_MutexObjUnlock(&st->mutex);
    return QD_EALREADY;
  }
  st->busy = 1;
  QD_STATUS rc;
  do {
    // Released for the length of the inner wait, so that other threads can queue changes and send
    // the byte that ends it.
    QD_MutexObjUnlock(&st->mutex);
    rc = WakeInnerWait(st, count, out, room, timeoutMs);
    QD_MutexObjLock(&st->mutex);
    // Runs after every inner wait, whatever its result, so queued changes are in the inner set
    // before `busy` is cleared and direct changes resume.
    QD_STATUS applied = ApplyPending(st);
    if (applied != 0) rc = applied;
  } while (rc == QD_CONTINUE);
  st->busy = 0;
  QD_MutexObjUnlock(&st->mutex);
  return rc;
}

// Only fills the table slot: QD_SocketSetWaitOnce asks for poll or select and never picks this
// back end.
QD_STATUS WakeWaitOnce(uint32_t *, QD_SOCKET_EVENT *, uint32_t, int32_t) { return QD_EINVAL; }

// The entries are positional, and the last one is the number of bytes QD_SocketSetInit allocates
// for the state, so each table must name its own state type.
constexpr QD_SOCKETSET_OPS kSelectOps = {SelectInit,  SelectDestroy, SelectAdd,
                                         SelectRemove, SelectWait,   NotOffered,
                                         SelectWaitOnce, sizeof(SelectState)};
constexpr QD_SOCKETSET_OPS kPollOps = {PollInit, PollDestroy, PollAdd,      PollRemove,
                                       PollWait, NotOffered,  PollWaitOnce, sizeof(PollState)};
constexpr QD_SOCKETSET_OPS kWakeOps = {WakeInit,      WakeDestroy, WakeAdd,
                                       WakeRemove,    WakeWait,    WakeInterrupt,
                                       WakeWaitOnce,  sizeof(WakeState)};

}  // namespace

extern "C" {

QD_STATUS QD_SocketSetSelectOps(QD_SOCKETSET *set, uint32_t flags) {
  if (set == nullptr) return QD_EINVAL;
  // Tested first, since a wakeable set also carries the flag of its inner back end, which WakeInit
  // passes on.
  if ((flags & QD_SOCKETSET_WAKEABLE) != 0 && (flags & 0xFC) == 0) {
    set->ops = &kWakeOps;
  } else if ((flags & QD_SOCKETSET_POLL) != 0 && QD_SocketOptionalBound()) {
    set->ops = &kPollOps;
  } else if ((flags & QD_SOCKETSET_SELECT) != 0) {
    set->ops = &kSelectOps;
  } else {
    // Flags of 0 are an invalid argument; a low byte that names something but matches no usable
    // back end gives QD_ENOSYS.
    return (flags & 0xFF) != 0 ? QD_ENOSYS : QD_EINVAL;
  }
  return 0;
}

QD_STATUS QD_SocketSetInit(QD_SOCKETSET *set, uint32_t flags) {
  if (set == nullptr) return QD_EINVAL;
  // Cleared first, so that after a failed init the other calls see a null state and return
  // QD_EINVAL.
  set->ops = nullptr;
  set->state = nullptr;
  QD_STATUS rc = QD_SocketSetSelectOps(set, flags);
  if (rc != 0) return rc;
  set->state = QD_MemMallocEx(set->ops->stateSize, QD_MEM_NOWIPE, 0);
  if (set->state == nullptr) return QD_ENOMEM;
  memset(set->state, 0, set->ops->stateSize);
  rc = set->ops->init(set, flags);
  if (rc != 0) {
    QD_MemFreeEx(set->state, QD_MEM_NOWIPE, 0);
    set->state = nullptr;
  }
  return rc;
}

// Frees the state but not the set structure, which belongs to the caller. The state pointer is
// cleared, so a second destroy returns QD_EINVAL.
QD_STATUS QD_SocketSetDestroy(QD_SOCKETSET *set) {
  if (set == nullptr || set->ops == nullptr || set->state == nullptr) return QD_EINVAL;
  QD_STATUS rc = set->ops->destroy(set);
  QD_MemFreeEx(set->state, QD_MEM_NOWIPE, 0);
  set->state = nullptr;
  return rc;
}

QD_STATUS QD_SocketSetAdd(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count) {
  if (set == nullptr || set->state == nullptr || (count > 0 && events == nullptr))
    return QD_EINVAL;
  return set->ops->add(set, events, count);
}

QD_STATUS QD_SocketSetRemove(QD_SOCKETSET *set, const QD_SOCKET_EVENT *events, uint32_t count) {
  if (set == nullptr || set->state == nullptr || (count > 0 && events == nullptr))
    return QD_EINVAL;
  return set->ops->remove(set, events, count);
}

// `count`, `out` and `room` are checked by the back end's own wait.
QD_STATUS QD_SocketSetWait(QD_SOCKETSET *set, uint32_t *count, QD_SOCKET_EVENT *out,
                           uint32_t room, int32_t timeoutMs) {
  if (set == nullptr || set->state == nullptr) return QD_EINVAL;
  return set->ops->wait(set, count, out, room, timeoutMs);
}

QD_STATUS QD_SocketSetInterrupt(QD_SOCKETSET *set) {
  if (set == nullptr || set->state == nullptr) return QD_EINVAL;
  return set->ops->interrupt(set);
}

QD_STATUS QD_SocketSetWaitOnce(uint32_t *count, QD_SOCKET_EVENT *events, uint32_t n,
                               int32_t timeoutMs) {
  // Only its ops pointer is ever set and read; the one-shot wait keeps its state on its own stack,
  // so there is nothing to init or destroy.
  QD_SOCKETSET chooser;
  // With both flags given, poll is used when QD_SocketOptionalBound allows it, and select
  // otherwise.
  QD_STATUS rc = QD_SocketSetSelectOps(&chooser, QD_SOCKETSET_SELECT | QD_SOCKETSET_POLL);
  if (rc != 0) return rc;
  return chooser.ops->waitOnce(count, events, n, timeoutMs);
}

}  // extern "C"
