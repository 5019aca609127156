// The runtime's socket library over BSD sockets: see qd_socket.h.
#include "qd_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "qd_byteorder.h"
#include "qd_clock.h"
#include "qd_mem.h"
#include "qd_process.h"
#include "qd_random.h"
#include "qd_socket_set.h"
#include "qd_trace.h"

// Wraps Linux sockets in small records and reports failing socket calls as a trace entry plus a
// status made from errno. Receives and sends first wait for readiness when a time-out applies,
// then make the system call and repeat it while signals interrupt it. Addresses are 16-byte IPv4
// records laid out like sockaddr_in, so they go to the kernel by cast; functions that return one
// through a handle allocate it and take it back on failure. The vectored receive and send answer
// QD_ENOSYS unless the flag set by the first QD_SocketStartup, and cleared by the last
// QD_SocketCleanup, is on.
static_assert(sizeof(QD_SOCKET) == 20, "five 32-bit fields");
static_assert(sizeof(QD_SOCKADDR) == 16 && sizeof(QD_SOCKADDR) == sizeof(struct sockaddr_in),
              "the 16-byte IPv4 address layout");
static_assert(sizeof(QD_KEEPALIVE) == 12, "three 32-bit fields");

namespace {

constexpr const char *kCategory = "qdpr/socket";

std::atomic<int32_t> g_startups{0};
std::atomic<bool> g_optionalBound{false};
QD_ONCE g_errorsOnce = 0;

// A failing call: one socket trace record with its errno, and that errno as the status.
QD_STATUS Traced(const char *api, int err, const char *file, int line) {
  return QD_ErrorFromErrno(
      QD_TraceWinsock(QD_TRACE_LEVEL_CALLFAIL, kCategory, api, err, file, line));
}
// A macro, because __FILE__ and __LINE__ must be those of the failing call and errno must be read
// before another library call can overwrite it. Inside SetIntOption the line is the helper's own,
// so the api text is what tells a plain option from a keep-alive request.
#define QD_SOCK_TRACED(api) Traced((api), errno, __FILE__, __LINE__)

void RegisterErrorsOnce() { QD_SocketErrorsRegister(); }

// Address handles: 16-byte blocks without zero fill or wipe.
QD_STATUS NewAddr(QD_SOCKADDR **handle) {
  *handle = static_cast<QD_SOCKADDR *>(QD_MemMallocEx(sizeof(QD_SOCKADDR), QD_MEM_NOWIPE, 0));
  return *handle != nullptr ? 0 : QD_ENOMEM;
}

void FreeAddr(QD_SOCKADDR **handle) {
  QD_MemFreeEx(*handle, QD_MEM_NOWIPE, 0);
  *handle = nullptr;
}

// Runs an operation on a newly allocated handle; a failure frees it and nulls the handle.
template <typename F>
QD_STATUS WithNewAddr(QD_SOCKADDR **handle, F operation) {
  if (handle == nullptr) return QD_EINVAL;
  QD_STATUS rc = NewAddr(handle);
  if (rc != 0) return rc;
  rc = operation(*handle);
  // The caller owns the block only after a 0 answer; each failure leaves the handle null.
  if (rc != 0) FreeAddr(handle);
  return rc;
}

QD_STATUS FamilyToSystem(int32_t family, int *out) {
  switch (family) {
    case QD_AF_INET: *out = AF_INET; return 0;
    case 1:
    case 10: return QD_ENOSYS;
    default: return QD_EAFNOSUPPORT;
  }
}

QD_STATUS TypeToSystem(int32_t type, int *out) {
  // Only the low byte selects the type; bits above it are dropped rather than refused, and none of
  // them reaches socket().
  switch (type & 0xFF) {
    case QD_SOCK_STREAM: *out = SOCK_STREAM; return 0;
    case QD_SOCK_DGRAM: *out = SOCK_DGRAM; return 0;
    default: return QD_EINVAL;
  }
}

QD_STATUS ProtocolToSystem(int32_t protocol, int *out) {
  switch (protocol & 0xFFFF) {
    case 0: *out = 0; return 0;
    case QD_IPPROTO_TCP: *out = IPPROTO_TCP; return 0;
    case QD_IPPROTO_UDP: *out = IPPROTO_UDP; return 0;
    default: return QD_EINVAL;
  }
}

QD_STATUS BufferOptionToSystem(int32_t option, int *out) {
  switch (option) {
    case QD_SOCKOPT_SNDBUF: *out = SO_SNDBUF; return 0;
    case QD_SOCKOPT_RCVBUF: *out = SO_RCVBUF; return 0;
    default: return QD_EINVAL;
  }
}

QD_STATUS SetIntOption(QD_SOCKET *sock, int level, int name, int32_t value, const char *api) {
  int v = value;
  if (setsockopt(sock->socket, level, name, &v, sizeof v) != 0) return QD_SOCK_TRACED(api);
  return 0;
}

QD_STATUS GetIntOption(QD_SOCKET *sock, int level, int name, int32_t *value) {
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(sock->socket, level, name, &v, &len) != 0) return QD_SOCK_TRACED("getsockopt");
  *value = v;
  return 0;
}

// The effective time-out of a receive or send: its own when positive, else the record's.
int32_t EffectiveTimeout(int32_t own, int32_t records) {
  // Zero does not mean "do not wait" here. With a record time-out of 500, an own value of 200
  // gives 200, while 0 or -1 gives 500; with both at 0 or below the result is 0, which stands for
  // no limit.
  if (own > 0) return own;
  return records > 0 ? records : 0;
}

// Waits for the socket when a time-out applies; 0 when the call may go on.
QD_STATUS WaitBeforeIo(QD_SOCKET *sock, uint32_t events, int32_t own, int32_t records) {
  int32_t timeout = EffectiveTimeout(own, records);
  // Without a time-out the system call is made straight away, so a blocking socket then waits in
  // the kernel as long as it takes, while a non-blocking one answers with its would-block error.
  return timeout > 0 ? QD_SocketWait(sock, events, timeout) : 0;
}

// Copies a received sender into the peer record; a sender of length 0 (connected stream
// sockets name none) zeroes it.
QD_STATUS StorePeer(const struct sockaddr_storage &from, socklen_t length, QD_SOCKADDR *peer) {
  if (peer == nullptr) return 0;
  // Must come before the copy: the caller zeroed from, so its family would read as 0 and
  // QD_SockAddrObjCopyOut would turn a successful receive into QD_EAFNOSUPPORT.
  if (length == 0) {
    memset(peer, 0, sizeof *peer);
    return 0;
  }
  return QD_SockAddrObjCopyOut(&from, length, peer);
}

// The caller's vector as system buffers: on the stack for up to 4 entries.
struct IoVector {
  struct iovec local[4];
  // The pointer doubles as the mark of ownership: while it points at local nothing has to be
  // freed, otherwise the destructor releases the block. A copied IoVector would point into the
  // other object's array or free the same block twice.
  struct iovec *iov = local;
  uint64_t total = 0;

  QD_STATUS Fill(const QD_MSGHDR *msg) {
    if (msg->iovcount > 4) {
      iov = static_cast<struct iovec *>(
          QD_MemMallocEx(msg->iovcount * static_cast<uint32_t>(sizeof(struct iovec)),
                         QD_MEM_NOWIPE, 0));
      if (iov == nullptr) return QD_ENOMEM;
    }
    for (uint32_t i = 0; i < msg->iovcount; ++i) {
      iov[i].iov_base = msg->iov[i].base;
      iov[i].iov_len = msg->iov[i].len;
      total += msg->iov[i].len;
    }
    return 0;
  }
  ~IoVector() {
    if (iov != local) QD_MemFreeEx(iov, QD_MEM_NOWIPE, 0);
  }
};

QD_STATUS CloseDescriptor(int fd) {
  // An interrupted close is not repeated: Linux has already released the number, and another
  // thread may hold it by then.
  if (close(fd) != 0) return QD_SOCK_TRACED("closesocket");
  return 0;
}

}  // namespace

extern "C" {

/* ---------------------------------------------------------------------------------------- */
/* Start-up and errors                                                                       */

QD_STATUS QD_SocketStartup(void) {
  QD_RunOnce(RegisterErrorsOnce, &g_errorsOnce);
  // Linux sockets need no start-up call; the counter keeps the balance of the callers.
  if (g_startups.fetch_add(1) == 0) QD_SocketBindOptional();
  return 0;
}

QD_STATUS QD_SocketCleanup(void) {
  int32_t count = g_startups.load();
  do {
    // A failed exchange puts the current value into count, so this test runs again on each turn
    // and the counter does not drop below 0. Two cleanups racing for a count of 1 end with one
    // success and one QD_WSANOTINITIALISED.
    if (count <= 0) return QD_WSANOTINITIALISED;
  } while (!g_startups.compare_exchange_weak(count, count - 1));
  if (count == 1) QD_SocketUnbindOptional();
  return 0;
}

// poll, recvmsg and sendmsg always exist on Linux.
void QD_SocketBindOptional(void) { g_optionalBound.store(true); }
void QD_SocketUnbindOptional(void) { g_optionalBound.store(false); }
int QD_SocketOptionalBound(void) { return g_optionalBound.load() ? 1 : 0; }

void QD_SocketErrorsRegister(void) {
  QD_ErrorSourceSet2(QD_SocketErrorRead);
  QD_TraceWinsockSetMapper(QD_ErrorFromErrno);
}

QD_STATUS QD_SocketErrorRead(void *value, uint32_t valuesize, char *text, uint32_t textsize) {
  // errno is taken first and put back last, because the text lookup in between may change it and
  // the caller may still want to read it.
  int err = errno;
  if (value != nullptr) {
    if (valuesize != sizeof(int32_t)) return QD_EINVAL;
    int32_t v = err;
    memcpy(value, &v, sizeof v);
  }
  QD_STATUS rc = 0;
  if (text != nullptr) rc = QD_ErrorSystemText(err, text, textsize);
  errno = err;
  return rc;
}

/* ---------------------------------------------------------------------------------------- */
/* The socket record                                                                         */

QD_STATUS QD_SocketInit(QD_SOCKET *sock) {
  if (sock == nullptr) return QD_EINVAL;
  // -1 rather than 0, since 0 is a valid descriptor: closing a record that was never opened then
  // fails with EBADF instead of closing the process's standard input.
  sock->socket = -1;
  sock->recvTimeout = 0;
  sock->sendTimeout = 0;
  sock->blocking = 0;
  sock->tag = 0;
  return 0;
}

QD_STATUS QD_SocketCreate(QD_SOCKET *sock, int32_t family, int32_t type, int32_t protocol) {
  if (sock == nullptr) return QD_EINVAL;
  // Reset first, so that every failure below leaves a record with tag 0, which QD_SocketIsValid
  // rejects. A descriptor the record held before is overwritten, not closed.
  QD_SocketInit(sock);
  int sysFamily = 0, sysType = 0, sysProtocol = 0;
  QD_STATUS rc = FamilyToSystem(family, &sysFamily);
  if (rc == 0) rc = TypeToSystem(type, &sysType);
  if (rc == 0) rc = ProtocolToSystem(protocol, &sysProtocol);
  if (rc != 0) return rc;
  sock->blocking = 1;
  int fd = socket(sysFamily, sysType | SOCK_CLOEXEC, sysProtocol);
  if (fd < 0) return QD_SOCK_TRACED("socket");
  sock->socket = fd;
  sock->tag = QD_SOCKET_TAG;
  return 0;
}

QD_STATUS QD_SocketClose(QD_SOCKET *sock) {
  if (sock == nullptr) return QD_EINVAL;
  int fd = sock->socket;
  // Linux releases the descriptor whatever close reports, and hands its number out again at
  // once: the record must not keep it, or a second close could hit another connection.
  sock->tag = 0;
  sock->socket = -1;
  return CloseDescriptor(fd);
}

int QD_SocketIsValid(const QD_SOCKET *sock) {
  // The tag alone decides: it says that a create or accept succeeded and no close followed, not
  // that the connection is still alive.
  return sock != nullptr && sock->tag == QD_SOCKET_TAG ? 1 : 0;
}

QD_STATUS QD_SocketShutdown(QD_SOCKET *sock, int32_t direction) {
  int how;
  switch (direction) {
    case QD_SHUT_RECV: how = SHUT_RD; break;
    case QD_SHUT_SEND: how = SHUT_WR; break;
    case QD_SHUT_BOTH: how = SHUT_RDWR; break;
    default: return QD_EINVAL;
  }
  if (shutdown(sock->socket, how) != 0) return QD_SOCK_TRACED("shutdown");
  return 0;
}

QD_STATUS QD_SocketBindObj(QD_SOCKET *sock, const QD_SOCKADDR *addr) {
  // The length query doubles as the check of the address: null or a family other than AF_INET ends
  // here with QD_EAFNOSUPPORT, before the socket is touched.
  uint32_t length = 0;
  QD_STATUS rc = QD_SockAddrObjLength(&length, nullptr, addr);
  if (rc != 0) return rc;
  // The option counts at bind time, so it has to be cleared before. With it off, Linux refuses a
  // port that still has connections in TIME_WAIT.
  rc = QD_SocketReuseAddrOff(sock);
  if (rc != 0) return rc;
  if (bind(sock->socket, reinterpret_cast<const struct sockaddr *>(addr), length) != 0)
    return QD_SOCK_TRACED("bind");
  return 0;
}

QD_STATUS QD_SocketBind(QD_SOCKET *sock, const QD_SOCKADDR *addr) {
  return QD_SocketBindObj(sock, addr);
}

QD_STATUS QD_SocketReuseAddrOff(QD_SOCKET *sock) {
  return SetIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 0, "setsockopt");
}

QD_STATUS QD_SocketListen(QD_SOCKET *sock, int32_t backlog) {
  if (listen(sock->socket, backlog) != 0) return QD_SOCK_TRACED("listen");
  return 0;
}

int32_t QD_SocketListenBacklogMax(void) { return 0x7FFFFFFF; }

QD_STATUS QD_SocketAcceptObj(QD_SOCKET *newsock, QD_SOCKADDR *peer, QD_SOCKET *listener) {
  struct sockaddr_storage from;
  memset(&from, 0, sizeof from);
  socklen_t length = sizeof from;
  // A Linux socket does not inherit the listener's non-blocking mode: ask for it.
  int flags = SOCK_CLOEXEC | ((listener->blocking & 0xFF) != 0 ? 0 : SOCK_NONBLOCK);
  int fd;
  do {
    fd = accept4(listener->socket, reinterpret_cast<struct sockaddr *>(&from), &length, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    QD_STATUS rc = QD_SOCK_TRACED("accept");
    newsock->tag = 0;
    return rc;
  }
  newsock->socket = fd;
  newsock->tag = QD_SOCKET_TAG;
  newsock->recvTimeout = 0;
  newsock->sendTimeout = 0;
  if (peer != nullptr) {
    QD_STATUS rc = QD_SockAddrObjCopyOut(&from, length, peer);
    if (rc != 0) {
      // The connection is already open but its address cannot be stored, so it is closed;
      // otherwise the caller would get an error together with a live descriptor.
      QD_SocketClose(newsock);
      return rc;
    }
  }
  return 0;
}

QD_STATUS QD_SocketAccept(QD_SOCKET *newsock, QD_SOCKADDR **peer, QD_SOCKET *listener) {
  if (peer == nullptr) return QD_SocketAcceptObj(newsock, nullptr, listener);
  return WithNewAddr(peer, [&](QD_SOCKADDR *a) { return QD_SocketAcceptObj(newsock, a, listener); });
}

QD_STATUS QD_SocketConnectObj(QD_SOCKET *sock, const QD_SOCKADDR *addr, int32_t timeoutMs) {
  uint32_t length = 0;
  QD_STATUS rc = QD_SockAddrObjLength(&length, nullptr, addr);
  if (rc != 0) return rc;
  const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(addr);
  // A negative time-out leaves the socket's mode alone, so on a blocking socket connect waits up
  // to the kernel's own limit. Zero and above take the timed way below.
  if (timeoutMs < 0) {
    if (connect(sock->socket, sa, length) != 0) return QD_SOCK_TRACED("connect");
    return 0;
  }
  // Any non-zero low byte of the flag is blocking; that mode comes back at the end.
  const int32_t mode = sock->blocking;
  const bool wasBlocking = (mode & 0xFF) != 0;
  if (wasBlocking) {
    // Only a non-blocking connect returns at once and lets the wait be limited. A socket that is
    // already non-blocking has its mode neither changed nor restored.
    rc = QD_SocketSetBlocking(sock, 0);
    if (rc != 0) return rc;
  }
  if (connect(sock->socket, sa, length) == 0) {
    rc = 0;
  } else if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) {
    // The usual answer of a non-blocking connect (a signal leaves it going on too): wait for
    // the outcome, then read it from the socket.
    rc = QD_SocketWait(sock, QD_SOCKEV_WRITE, timeoutMs);
    if (rc == 0) {
      QD_STATUS pending = QD_ERROR_GENERIC_SOCKET;
      // Writable only says that the attempt is over, not how it ended. SO_ERROR holds the outcome,
      // such as ECONNREFUSED, and its status becomes the result.
      rc = QD_SocketGetError(sock, &pending);
      if (rc == 0) rc = pending;
    }
  } else {
    rc = QD_SOCK_TRACED("connect");
  }
  if (wasBlocking) {
    // The mode is put back after a failure or time-out too, and an earlier error takes precedence
    // over one from here. Passing mode rather than 1 keeps the caller's flag byte, so a 5 is a 5
    // again.
    QD_STATUS back = QD_SocketSetBlocking(sock, mode);
    if (rc == 0) rc = back;
  }
  return rc;
}

QD_STATUS QD_SocketConnect(QD_SOCKET *sock, const QD_SOCKADDR *addr, int32_t timeoutMs) {
  return QD_SocketConnectObj(sock, addr, timeoutMs);
}

QD_STATUS QD_SocketWait(QD_SOCKET *sock, uint32_t events, int32_t timeoutMs) {
  QD_SOCKET_EVENT event = {sock, 0, events, 0};
  uint32_t count = 0;
  QD_STATUS rc = QD_SocketSetWaitOnce(&count, &event, 1, timeoutMs);
  // A socket the wait could not use is not ready.
  if (rc == 0 && count > 0 && event.status != 0) rc = event.status;
  return rc;
}

QD_STATUS QD_SocketGetErrorRaw(QD_SOCKET *sock, int32_t *value) {
  // Linux clears SO_ERROR when it is read, so a second call gives 0 unless a new error has come
  // up.
  return GetIntOption(sock, SOL_SOCKET, SO_ERROR, value);
}

QD_STATUS QD_SocketGetError(QD_SOCKET *sock, QD_STATUS *status) {
  *status = QD_ERROR_GENERIC_SOCKET;
  int32_t value = 0;
  QD_STATUS rc = QD_SocketGetErrorRaw(sock, &value);
  if (rc == 0) *status = QD_ErrorFromErrno(value);
  return rc;
}

QD_STATUS QD_SocketSetBlocking(QD_SOCKET *sock, int32_t mode) {
  const bool blocking = (mode & 0xFF) != 0;
  // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
  // alone would drop others such as O_ASYNC.
  int flags = fcntl(sock->socket, F_GETFL);
  if (flags < 0) return QD_SOCK_TRACED("ioctlsocket");
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(sock->socket, F_SETFL, flags) != 0) return QD_SOCK_TRACED("ioctlsocket");
  // The record follows only after the kernel has agreed. The low byte is kept as given: 0x100
  // counts as 0, non-blocking, and 0xFF is stored as -1, which QD_SocketGetBlocking masks back to
  // 255.
  sock->blocking = static_cast<int8_t>(mode & 0xFF);
  return 0;
}

QD_STATUS QD_SocketGetBlocking(const QD_SOCKET *sock, uint8_t *mode) {
  *mode = static_cast<uint8_t>(sock->blocking & 0xFF);
  return 0;
}

QD_STATUS QD_SocketSetKeepAlive(QD_SOCKET *sock, int32_t value) {
  return SetIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, value, "setsockopt");
}

QD_STATUS QD_SocketGetKeepAlive(QD_SOCKET *sock, int32_t *value) {
  return GetIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, value);
}

QD_STATUS QD_SocketSetNoDelay(QD_SOCKET *sock, int32_t value) {
  return SetIntOption(sock, IPPROTO_TCP, TCP_NODELAY, value != 0 ? 1 : 0, "setsockopt");
}

QD_STATUS QD_KeepAliveInit(QD_KEEPALIVE *settings) {
  // -1 marks a setting as not given. 0 is a real value, so zeroed settings would ask for
  // keep-alive off together with two times of 0.
  settings->onoff = -1;
  settings->idle = -1;
  settings->interval = -1;
  return 0;
}

QD_STATUS QD_SocketSetKeepAliveEx(QD_SOCKET *sock, const QD_KEEPALIVE *settings) {
  const bool idleGiven = settings->idle >= 0, intervalGiven = settings->interval >= 0;
  if (idleGiven && intervalGiven) {
    if (settings->onoff < 0) return QD_ENOSYS;
    // The three settings are one request: the first refusal is its answer.
    QD_STATUS rc = SetIntOption(sock, SOL_SOCKET, SO_KEEPALIVE, settings->onoff != 0 ? 1 : 0,
                                "WSAIoctl");
    // The times go to the kernel unconverted, and Linux counts both in seconds. A refusal leaves
    // the options set before it in force, for instance keep-alive on with the old idle time.
    if (rc == 0) rc = SetIntOption(sock, IPPROTO_TCP, TCP_KEEPIDLE, settings->idle, "WSAIoctl");
    if (rc == 0)
      rc = SetIntOption(sock, IPPROTO_TCP, TCP_KEEPINTVL, settings->interval, "WSAIoctl");
    return rc;
  }
  // Reached when at most one of the times is given. With onoff 1, idle 30 and interval -1,
  // keep-alive is switched on, the 30 is not applied and the answer is QD_ENOSYS; with both times
  // at -1 the answer is 0.
  if (settings->onoff < 0) return QD_ENOSYS;
  QD_STATUS rc = QD_SocketSetKeepAlive(sock, settings->onoff != 0 ? 1 : 0);
  // One time without the other cannot be applied: the plain option is on, the times are not.
  if (rc == 0 && idleGiven != intervalGiven) rc = QD_ENOSYS;
  return rc;
}

QD_STATUS QD_SocketGetLocalAddrObj(QD_SOCKET *sock, QD_SOCKADDR *addr) {
  struct sockaddr_storage local;
  memset(&local, 0, sizeof local);
  socklen_t length = sizeof local;
  if (getsockname(sock->socket, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
    return QD_SOCK_TRACED("getsockname");
  return QD_SockAddrObjCopyOut(&local, length, addr);
}

QD_STATUS QD_SocketGetLocalAddr(QD_SOCKET *sock, QD_SOCKADDR **addr) {
  return WithNewAddr(addr, [&](QD_SOCKADDR *a) { return QD_SocketGetLocalAddrObj(sock, a); });
}

QD_STATUS QD_SocketBufferSize(QD_SOCKET *sock, int32_t option, int32_t *out, int32_t value) {
  int name = 0;
  QD_STATUS rc = BufferOptionToSystem(option, &name);
  if (rc != 0) return rc;
  // A non-null out selects reading, and value is then ignored; a null out selects setting.
  if (out != nullptr) return GetIntOption(sock, SOL_SOCKET, name, out);
  return SetIntOption(sock, SOL_SOCKET, name, value, "setsockopt");
}

QD_STATUS QD_SocketGetBufferSize(QD_SOCKET *sock, int32_t option, int32_t *value) {
  // A null passed on would make QD_SocketBufferSize set the buffer to 0 instead of reading its
  // size.
  if (value == nullptr) return QD_EINVAL;
  return QD_SocketBufferSize(sock, option, value, 0);
}

QD_STATUS QD_SocketSetBufferSize(QD_SOCKET *sock, int32_t option, int32_t value) {
  return QD_SocketBufferSize(sock, option, nullptr, value);
}

QD_STATUS QD_SocketGetLinger(QD_SOCKET *sock, uint32_t *onoff, uint32_t *seconds) {
  struct linger l;
  socklen_t length = sizeof l;
  if (getsockopt(sock->socket, SOL_SOCKET, SO_LINGER, &l, &length) != 0)
    return QD_SOCK_TRACED("getsockopt");
  if (onoff != nullptr) *onoff = static_cast<uint16_t>(l.l_onoff);
  if (seconds != nullptr) *seconds = static_cast<uint16_t>(l.l_linger);
  return 0;
}

QD_STATUS QD_SocketSetLinger(QD_SOCKET *sock, int32_t onoff, int32_t seconds) {
  struct linger l;
  l.l_onoff = onoff != 0 ? 1 : 0;
  l.l_linger = static_cast<uint16_t>(seconds);
  if (setsockopt(sock->socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
    return QD_SOCK_TRACED("setsockopt");
  return 0;
}

QD_STATUS QD_SocketGetRecvTimeout(const QD_SOCKET *sock, int32_t *ms) {
  *ms = sock->recvTimeout;
  return 0;
}

QD_STATUS QD_SocketSetRecvTimeout(QD_SOCKET *sock, int32_t ms) {
  // Nothing goes to the kernel: the value limits the wait before a receive whenever the call
  // brings no positive time-out of its own. The send time-out works the same way for writability.
  sock->recvTimeout = ms;
  return 0;
}

QD_STATUS QD_SocketGetSendTimeout(const QD_SOCKET *sock, int32_t *ms) {
  *ms = sock->sendTimeout;
  return 0;
}

QD_STATUS QD_SocketSetSendTimeout(QD_SOCKET *sock, int32_t ms) {
  sock->sendTimeout = ms;
  return 0;
}

QD_STATUS QD_SocketHostName(char *buffer, uint32_t size) {
  if (size > 256) size = 256;
  QD_STATUS rc = 0;
  if (gethostname(buffer, size) != 0) rc = QD_SOCK_TRACED("gethostname");
  // gethostname need not terminate a name that fills the buffer, so the last byte is forced to
  // NUL, after a failure as well. The test keeps a size of 0 from indexing outside the buffer.
  if (size != 0) buffer[size - 1] = '\0';
  return rc;
}

QD_STATUS QD_SocketPair(QD_SOCKET *first, QD_SOCKET *second, int32_t family, int32_t type,
                        int32_t protocol) {
  if (family == 0) family = QD_AF_INET;
  // 0 stands for the default in family, type and protocol. Family 10 passes this test, but the
  // address parser called by QD_SocketPairLoopback refuses it with QD_ENOSYS, so the answer is the
  // same as for other unsupported families.
  if (family != QD_AF_INET && family != 10) return QD_ENOSYS;
  if ((type & 0xFF) != 0 && (type & 0xFF) != QD_SOCK_STREAM) return QD_ENOSYS;
  if ((protocol & 0xFFFF) != 0 && (protocol & 0xFFFF) != QD_IPPROTO_TCP) return QD_ENOSYS;
  return QD_SocketPairLoopback(first, second, family);
}

namespace {

// Accepts one connection and checks that it carries the token; 0 and the accepted end in
// *second, 303 when the connection was another's (closed again), else the failure.
QD_STATUS AcceptTokenPeer(QD_SOCKET *listener, QD_SOCKET *second, const uint8_t token[8]) {
  QD_STATUS rc = QD_SocketAcceptObj(second, nullptr, listener);
  if (rc != 0) return rc;
  uint8_t got[8];
  uint32_t count = 0;
  do {
    // Bounded: a local peer that connects and stays silent is not ours and must not hold
    // the pair up.
    rc = QD_SocketRecvFromObjTimed(second, &count, got, sizeof got, 0, nullptr, 1000);
  } while (rc == QD_EAGAIN);
  if (rc == 0 && count == sizeof got && memcmp(got, token, sizeof got) == 0) return 0;
  QD_SocketClose(second);
  // Wrong bytes, an early end and silence for 1000 ms all become QD_CONTINUE, which tells the pair
  // loop to accept again; other errors end the pairing.
  return rc == 0 || rc == QD_ETIMEDOUT ? QD_CONTINUE : rc;
}

}  // namespace

QD_STATUS QD_SocketPairLoopback(QD_SOCKET *first, QD_SOCKET *second, int32_t family) {
  QD_SOCKET listener;
  // All three records are reset first, because the clean-up at the end asks QD_SocketIsValid about
  // them whichever step failed.
  QD_SocketInit(&listener);
  QD_SocketInit(first);
  QD_SocketInit(second);
  QD_SOCKADDR addr;
  // Port 0 lets the kernel choose a free port, and addr is refilled with the real one after the
  // bind. The loopback address keeps the listener off the network.
  QD_STATUS rc = QD_SockAddrObjParse(&addr, "127.0.0.1", family, 0, 0);
  if (rc == 0) rc = QD_SocketCreate(&listener, family, QD_SOCK_STREAM, QD_IPPROTO_TCP);
  if (rc == 0) rc = QD_SocketCreate(first, family, QD_SOCK_STREAM, QD_IPPROTO_TCP);
  // The accepted end proves itself with a token only this call knows, so that another local
  // process that connects to the port first cannot become one end of the pair.
  uint8_t token[8];
  if (rc == 0) {
    QD_RANDOM gen;
    QD_RandomSeed(&gen, QD_RandomSeedValue());
    QD_RandomStir(&gen, reinterpret_cast<uintptr_t>(first));
    QD_RandomStir(&gen, reinterpret_cast<uintptr_t>(second));
    QD_RandomStir(&gen, static_cast<uint64_t>(first->socket));
    uint64_t value = QD_RandomNext64(&gen);
    memcpy(token, &value, sizeof token);
  }
  if (rc == 0) rc = QD_SocketBindObj(&listener, &addr);
  if (rc == 0) rc = QD_SocketGetLocalAddrObj(&listener, &addr);
  // Listening must start before the connect: the kernel then completes the connection into the
  // backlog without an accept, which is why one thread can do both ends in turn with a blocking
  // connect.
  if (rc == 0) rc = QD_SocketListen(&listener, 1);
  if (rc == 0) rc = QD_SocketConnectObj(first, &addr, -1);
  if (rc == 0) {
    uint32_t sent = 0;
    // The token waits in the kernel's buffers until the accepted end reads it, so it can be sent
    // before the accept.
    rc = QD_SocketSend(first, &sent, token, sizeof token, 0);
    if (rc == 0 && sent != sizeof token) rc = QD_EINVAL;
  }
  // QD_SocketAcceptObj gives an accepted socket the listener's mode, so second starts out
  // non-blocking and is made blocking once its token has matched. The accept itself cannot hang
  // either if a connection vanishes after the wait.
  if (rc == 0) rc = QD_SocketSetBlocking(&listener, 0);
  while (rc == 0) {
    QD_STATUS w = QD_SocketWait(&listener, QD_SOCKEV_READ, 1000);
    if (w == QD_ETIMEDOUT) continue;
    if (w != 0) {
      QD_Sleep(10);
      continue;
    }
    rc = AcceptTokenPeer(&listener, second, token);
    // AcceptTokenPeer has closed the foreign connection; rc goes back to 0 because the loop runs
    // only while it is 0.
    if (rc == QD_CONTINUE) {
      rc = 0;
      continue;
    }
    if (rc == 0) rc = QD_SocketSetBlocking(second, 1);
    break;
  }
  // The listener is closed on success as well, the two ends only on failure: the caller gets both
  // or neither.
  if (QD_SocketIsValid(&listener)) QD_SocketClose(&listener);
  if (rc != 0) {
    if (QD_SocketIsValid(first)) QD_SocketClose(first);
    if (QD_SocketIsValid(second)) QD_SocketClose(second);
  }
  return rc;
}

/* ---------------------------------------------------------------------------------------- */
/* Receive and send                                                                          */

int QD_SocketMsgFlagsToSystem(uint32_t flags) {
  int sys = 0;
  if (flags & QD_MSG_OOB) sys |= MSG_OOB;
  if (flags & QD_MSG_PEEK) sys |= MSG_PEEK;
  if (flags & QD_MSG_DONTROUTE) sys |= MSG_DONTROUTE;
  // On a datagram receive Linux takes MSG_TRUNC as a request for the datagram's full length, so
  // the count may exceed the buffer size: 300 for a 300-byte datagram read into 100 bytes.
  if (flags & QD_MSG_TRUNC) sys |= MSG_TRUNC;
  if (flags & QD_MSG_CTRUNC) sys |= MSG_CTRUNC;
  if (flags & QD_MSG_WAITALL) sys |= MSG_WAITALL;
  return sys;
}

uint32_t QD_SocketMsgFlagsFromSystem(int flags) {
  uint32_t out = 0;
  if (flags & MSG_OOB) out |= QD_MSG_OOB;
  if (flags & MSG_PEEK) out |= QD_MSG_PEEK;
  if (flags & MSG_DONTROUTE) out |= QD_MSG_DONTROUTE;
  if (flags & MSG_TRUNC) out |= QD_MSG_TRUNC;
  if (flags & MSG_CTRUNC) out |= QD_MSG_CTRUNC;
  return out;
}

QD_STATUS QD_SocketRecvFromObjTimed(QD_SOCKET *sock, uint32_t *count, void *buffer,
                                    uint32_t size, uint32_t flags, QD_SOCKADDR *peer,
                                    int32_t timeoutMs) {
  if (count != nullptr) *count = 0;
  const int sysFlags = QD_SocketMsgFlagsToSystem(flags);
  QD_STATUS rc = WaitBeforeIo(sock, QD_SOCKEV_READ, timeoutMs, sock->recvTimeout);
  if (rc != 0) return rc;
  ssize_t n;
  if (peer != nullptr) {
    struct sockaddr_storage from;
    memset(&from, 0, sizeof from);
    socklen_t length;
    do {
      // recvfrom overwrites length with the size of the sender's address, so each attempt has to
      // offer the full room again.
      length = sizeof from;
      n = recvfrom(sock->socket, buffer, size, sysFlags, reinterpret_cast<struct sockaddr *>(&from),
                   &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return QD_SOCK_TRACED("recvfrom");
    rc = StorePeer(from, length, peer);
    if (rc != 0) return rc;
  } else {
    do {
      n = recv(sock->socket, buffer, size, sysFlags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return QD_SOCK_TRACED("recv");
  }
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return 0;
}

QD_STATUS QD_SocketRecvFromTimed(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                                 uint32_t flags, QD_SOCKADDR **peer, int32_t timeoutMs) {
  // Without a peer this still receives, unlike QD_SocketRecvFrom, which answers QD_EINVAL for a
  // null handle before touching the socket.
  if (peer == nullptr)
    return QD_SocketRecvFromObjTimed(sock, count, buffer, size, flags, nullptr, timeoutMs);
  return WithNewAddr(peer, [&](QD_SOCKADDR *a) {
    return QD_SocketRecvFromObjTimed(sock, count, buffer, size, flags, a, timeoutMs);
  });
}

QD_STATUS QD_SocketRecv(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                        uint32_t flags) {
  // -1 hands the choice to the record's recvTimeout; it does not mean waiting forever.
  return QD_SocketRecvFromObjTimed(sock, count, buffer, size, flags, nullptr, -1);
}

QD_STATUS QD_SocketRecvFromObj(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                               uint32_t flags, QD_SOCKADDR *peer) {
  return QD_SocketRecvFromObjTimed(sock, count, buffer, size, flags, peer, -1);
}

QD_STATUS QD_SocketRecvFrom(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                            uint32_t flags, QD_SOCKADDR **peer) {
  return WithNewAddr(peer, [&](QD_SOCKADDR *a) {
    return QD_SocketRecvFromObjTimed(sock, count, buffer, size, flags, a, -1);
  });
}

QD_STATUS QD_SocketRecvMsgObj(QD_SOCKET *sock, uint32_t *count, QD_MSGHDR *msg, uint32_t flags,
                              QD_SOCKADDR *peer, int32_t timeoutMs) {
  if (count != nullptr) *count = 0;
  const int sysFlags = QD_SocketMsgFlagsToSystem(flags);
  QD_STATUS rc = WaitBeforeIo(sock, QD_SOCKEV_READ, timeoutMs, sock->recvTimeout);
  if (rc != 0) return rc;
  if (!QD_SocketOptionalBound()) return QD_ENOSYS;
  // Linux reports a datagram cut short by the buffers in the message flags, so no extra
  // detection byte is read: on a stream socket such a byte would be taken from the stream.
  IoVector vector;
  rc = vector.Fill(msg);
  if (rc != 0) return rc;
  struct sockaddr_storage from;
  memset(&from, 0, sizeof from);
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = vector.iov;
  mh.msg_iovlen = msg->iovcount;
  ssize_t n;
  do {
    if (peer != nullptr) {
      // Set again on each attempt, as recvmsg writes the name length back. Without a peer both
      // fields stay 0 from the memset, so no address is asked for and StorePeer returns at once.
      mh.msg_name = &from;
      mh.msg_namelen = sizeof from;
    }
    n = recvmsg(sock->socket, &mh, sysFlags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return QD_SOCK_TRACED("ptr_WSARecvFrom");
  msg->flags = QD_SocketMsgFlagsFromSystem(mh.msg_flags);
  if ((mh.msg_flags & MSG_TRUNC) != 0) {
    // A cut datagram is a success with QD_MSG_TRUNC as the only flag. The count becomes the room
    // of all buffers: 100 and 50 bytes for a 200-byte datagram give 150, even if the caller's own
    // QD_MSG_TRUNC made recvmsg return 200.
    msg->flags = QD_MSG_TRUNC;
    n = static_cast<ssize_t>(vector.total);
  }
  rc = StorePeer(from, mh.msg_namelen, peer);
  if (rc != 0) return rc;
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return 0;
}

QD_STATUS QD_SocketRecvMsg(QD_SOCKET *sock, uint32_t *count, QD_MSGHDR *msg, uint32_t flags,
                           QD_SOCKADDR **peer, int32_t timeoutMs) {
  if (peer == nullptr) return QD_SocketRecvMsgObj(sock, count, msg, flags, nullptr, timeoutMs);
  return WithNewAddr(peer, [&](QD_SOCKADDR *a) {
    return QD_SocketRecvMsgObj(sock, count, msg, flags, a, timeoutMs);
  });
}

QD_STATUS QD_SocketSendToObjTimed(QD_SOCKET *sock, uint32_t *count, const void *data,
                                  uint32_t length, uint32_t flags, const QD_SOCKADDR *dest,
                                  int32_t timeoutMs) {
  if (count != nullptr) *count = 0;
  // Without MSG_NOSIGNAL, sending on a stream whose other end has closed would raise SIGPIPE,
  // which by default ends the process; with it the call fails with EPIPE.
  const int sysFlags = QD_SocketMsgFlagsToSystem(flags) | MSG_NOSIGNAL;
  QD_STATUS rc = WaitBeforeIo(sock, QD_SOCKEV_WRITE, timeoutMs, sock->sendTimeout);
  if (rc != 0) return rc;
  ssize_t n;
  if (dest != nullptr) {
    uint32_t destLength = 0;
    rc = QD_SockAddrObjLength(&destLength, nullptr, dest);
    if (rc != 0) return rc;
    do {
      n = sendto(sock->socket, data, length, sysFlags,
                 reinterpret_cast<const struct sockaddr *>(dest), destLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return QD_SOCK_TRACED("sendto");
  } else {
    do {
      n = send(sock->socket, data, length, sysFlags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return QD_SOCK_TRACED("send");
  }
  // A stream send may take less than length. Nothing here sends the rest, so the caller has to
  // compare the count and go on from there.
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return 0;
}

QD_STATUS QD_SocketSend(QD_SOCKET *sock, uint32_t *count, const void *data, uint32_t length,
                        uint32_t flags) {
  return QD_SocketSendToObjTimed(sock, count, data, length, flags, nullptr, -1);
}

QD_STATUS QD_SocketSendToObj(QD_SOCKET *sock, uint32_t *count, const void *data,
                             uint32_t length, uint32_t flags, const QD_SOCKADDR *dest) {
  return QD_SocketSendToObjTimed(sock, count, data, length, flags, dest, -1);
}

QD_STATUS QD_SocketSendTo(QD_SOCKET *sock, uint32_t *count, const void *data, uint32_t length,
                          uint32_t flags, const QD_SOCKADDR *dest) {
  return QD_SocketSendToObjTimed(sock, count, data, length, flags, dest, -1);
}

QD_STATUS QD_SocketSendToTimed(QD_SOCKET *sock, uint32_t *count, const void *data,
                               uint32_t length, uint32_t flags, const QD_SOCKADDR *dest,
                               int32_t timeoutMs) {
  return QD_SocketSendToObjTimed(sock, count, data, length, flags, dest, timeoutMs);
}

QD_STATUS QD_SocketSendMsgObj(QD_SOCKET *sock, uint32_t *count, const QD_MSGHDR *msg,
                              uint32_t flags, const QD_SOCKADDR *dest, int32_t timeoutMs) {
  const int sysFlags = QD_SocketMsgFlagsToSystem(flags) | MSG_NOSIGNAL;
  QD_STATUS rc = WaitBeforeIo(sock, QD_SOCKEV_WRITE, timeoutMs, sock->sendTimeout);
  if (rc != 0) return rc;
  uint32_t destLength = 0;
  if (dest != nullptr) {
    rc = QD_SockAddrObjLength(&destLength, nullptr, dest);
    if (rc != 0) return rc;
  }
  if (!QD_SocketOptionalBound()) return QD_ENOSYS;
  IoVector vector;
  rc = vector.Fill(msg);
  if (rc != 0) return rc;
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = vector.iov;
  mh.msg_iovlen = msg->iovcount;
  if (dest != nullptr) {
    // The cast only satisfies msghdr, which serves both directions; sendmsg reads the address and
    // does not write it.
    mh.msg_name = const_cast<QD_SOCKADDR *>(dest);
    mh.msg_namelen = destLength;
  }
  ssize_t n;
  do {
    n = sendmsg(sock->socket, &mh, sysFlags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return QD_SOCK_TRACED("ptr_WSASendTo");
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return 0;
}

QD_STATUS QD_SocketSendMsg(QD_SOCKET *sock, uint32_t *count, const QD_MSGHDR *msg,
                           uint32_t flags, const QD_SOCKADDR *dest, int32_t timeoutMs) {
  return QD_SocketSendMsgObj(sock, count, msg, flags, dest, timeoutMs);
}

/* ---------------------------------------------------------------------------------------- */
/* Addresses                                                                                 */

QD_STATUS QD_SockAddrFree(QD_SOCKADDR **addr) {
  if (addr == nullptr) return QD_EINVAL;
  FreeAddr(addr);
  return 0;
}

QD_STATUS QD_SockAddrObjDestroy(QD_SOCKADDR *) { return 0; }

QD_STATUS QD_SockAddrObjParse(QD_SOCKADDR *addr, const char *text, int32_t family,
                              uint16_t port, int32_t) {
  if (addr == nullptr) return QD_EINVAL;
  memset(addr, 0, sizeof *addr);
  switch (family & 0xFF) {
    case QD_AF_INET: break;
    case 10: return QD_ENOSYS;
    default: return QD_EAFNOSUPPORT;
  }
  if (text == nullptr) return QD_EINVAL;
  addr->family = AF_INET;
  // "*" skips the parsing and leaves the four address bytes at 0, which is INADDR_ANY: a bind then
  // covers all local interfaces.
  if (strcmp(text, "*") != 0) {
    struct in_addr in;
    // The all-ones address is the "no address" answer of the classic parser, so it is no
    // address here either.
    if (inet_pton(AF_INET, text, &in) != 1 || in.s_addr == INADDR_NONE) return QD_EINVAL;
    memcpy(addr->addr, &in, sizeof addr->addr);
  }
  // Port and address bytes are kept in network order, as the kernel expects: port 80 is stored as
  // the bytes 0 and 80.
  addr->port = htons(port);
  return 0;
}

QD_STATUS QD_SockAddrParse(QD_SOCKADDR **addr, const char *text, int32_t family, uint16_t port,
                           int32_t unused) {
  return WithNewAddr(
      addr, [&](QD_SOCKADDR *a) { return QD_SockAddrObjParse(a, text, family, port, unused); });
}

// Unsupported for all arguments: QD_SockAddrMake allocates a handle, gets QD_ENOSYS from here and
// frees the handle again.
QD_STATUS QD_SockAddrObjMake(QD_SOCKADDR *, int32_t, int32_t) { return QD_ENOSYS; }

QD_STATUS QD_SockAddrMake(QD_SOCKADDR **addr, int32_t a, int32_t b) {
  return WithNewAddr(addr, [&](QD_SOCKADDR *h) { return QD_SockAddrObjMake(h, a, b); });
}

QD_STATUS QD_SockAddrObjResolve(QD_SOCKADDR *addr, const char *name, int32_t,
                                int32_t familyHint) {
  if ((familyHint & 0xF) != 0 && (familyHint & 0xF) != QD_AF_INET) return QD_ENOSYS;
  if (addr == nullptr || name == nullptr) return QD_EINVAL;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  struct addrinfo *found = nullptr;
  int gai = getaddrinfo(name, nullptr, &hints, &found);
  if (gai != 0 || found == nullptr) {
    // The resolver's own code (or errno for a system failure) goes to the trace; a name that
    // cannot be resolved is the generic socket failure.
    QD_TraceWinsock(QD_TRACE_LEVEL_CALLFAIL, kCategory, "gethostbyname",
                    gai == EAI_SYSTEM ? errno : gai, __FILE__, __LINE__);
    if (found != nullptr) freeaddrinfo(found);
    return QD_ERROR_GENERIC_SOCKET;
  }
  memset(addr, 0, sizeof *addr);
  QD_STATUS rc = 0;
  // Only the first entry of the list is used. Family and length are tested before the cast to
  // sockaddr_in, and a failure leaves the record zeroed. On success the port is still 0 and has to
  // be set separately.
  if (found->ai_family != AF_INET) {
    rc = QD_EAI_FAMILY;
  } else if (found->ai_addrlen < sizeof(struct sockaddr_in)) {
    rc = QD_ERANGE;
  } else {
    const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
    addr->family = AF_INET;
    memcpy(addr->addr, &in->sin_addr, sizeof addr->addr);
  }
  freeaddrinfo(found);
  return rc;
}

QD_STATUS QD_SockAddrObjLookup(QD_SOCKADDR *addr, const char *name, int32_t unused,
                               int32_t familyHint) {
  return QD_SockAddrObjResolve(addr, name, unused, familyHint);
}

QD_STATUS QD_SockAddrResolve(QD_SOCKADDR **addr, const char *name, int32_t unused,
                             int32_t familyHint) {
  return WithNewAddr(addr, [&](QD_SOCKADDR *a) {
    return QD_SockAddrObjLookup(a, name, unused, familyHint);
  });
}

QD_STATUS QD_SockAddrObjGetIp(const QD_SOCKADDR *addr, uint8_t *out, uint32_t room) {
  if (addr->family != AF_INET || room < 4) return QD_EINVAL;
  memcpy(out, addr->addr, 4);
  return 0;
}

QD_STATUS QD_SockAddrGetIp(const QD_SOCKADDR *addr, uint8_t *out, uint32_t room) {
  return QD_SockAddrObjGetIp(addr, out, room);
}

QD_STATUS QD_SockAddrObjGetPort(const QD_SOCKADDR *addr, uint16_t *port) {
  if (addr->family != AF_INET) return QD_EINVAL;
  *port = ntohs(addr->port);
  return 0;
}

QD_STATUS QD_SockAddrGetPort(const QD_SOCKADDR *addr, uint16_t *port) {
  return QD_SockAddrObjGetPort(addr, port);
}

QD_STATUS QD_SockAddrObjSetPort(QD_SOCKADDR *addr, uint16_t port) {
  if (addr->family != AF_INET) return QD_EINVAL;
  addr->port = htons(port);
  return 0;
}

QD_STATUS QD_SockAddrSetPort(QD_SOCKADDR *addr, uint16_t port) {
  return QD_SockAddrObjSetPort(addr, port);
}

QD_STATUS QD_SockAddrIpToText(int32_t family, const uint8_t *ip, uint32_t count, char *text,
                              uint32_t room) {
  if (family != QD_AF_INET) return QD_EAFNOSUPPORT;
  if (count < 4) return QD_EINVAL;
  char local[65];
  if (inet_ntop(AF_INET, ip, local, sizeof local) == nullptr)
    return QD_SOCK_TRACED("WSAAddressToStringA");
  size_t length = strlen(local) + 1;
  if (length > room) return QD_ENOSPC;
  memcpy(text, local, length);
  return 0;
}

QD_STATUS QD_SockAddrTextToIp(int32_t family, const char *text, uint8_t *out, uint32_t room) {
  if (family != QD_AF_INET || room <= 3 || text == nullptr) return QD_EINVAL;
  struct in_addr in;
  if (inet_pton(AF_INET, text, &in) != 1) return QD_EINVAL;
  memcpy(out, &in, 4);
  return 0;
}

QD_STATUS QD_IpFromBytes(const uint8_t *bytes, uint32_t *value, int32_t order) {
  uint32_t v = QD_LoadUInt32Be(bytes);
  switch (order) {
    case QD_IPORDER_HOST: *value = v; return 0;
    case QD_IPORDER_NETWORK: *value = htonl(v); return 0;
    default: return QD_EINVAL;
  }
}

QD_STATUS QD_IpToBytes(uint32_t value, int32_t order, uint8_t *bytes) {
  switch (order) {
    case QD_IPORDER_HOST: break;
    // Undoes the htonl of QD_IpFromBytes, so bytes converted there and back with the same order
    // come out unchanged. An unknown order writes nothing.
    case QD_IPORDER_NETWORK: value = ntohl(value); break;
    default: return QD_EINVAL;
  }
  QD_PutUInt32Be(bytes, value);
  return 0;
}

QD_STATUS QD_SockAddrObjLength(uint32_t *length, int32_t *family, const QD_SOCKADDR *addr) {
  // A null address gets the same answer as a foreign family. Bind, connect and the sends with a
  // destination rely on this as their check of the address.
  if (addr == nullptr || addr->family != AF_INET) return QD_EAFNOSUPPORT;
  if (length != nullptr) *length = sizeof(QD_SOCKADDR);
  if (family != nullptr) *family = QD_AF_INET;
  return 0;
}

QD_STATUS QD_SockAddrObjCopyOut(const void *sysaddr, uint32_t length, QD_SOCKADDR *target) {
  if (target == nullptr) return 0;
  sa_family_t family;
  memcpy(&family, sysaddr, sizeof family);
  if (family != AF_INET) return QD_EAFNOSUPPORT;
  // The family is tested first, so a longer address of another family answers QD_EAFNOSUPPORT, and
  // QD_EINVAL is left for an AF_INET address of another size. The target is written only when both
  // tests pass.
  if (length != sizeof(QD_SOCKADDR)) return QD_EINVAL;
  memcpy(target, sysaddr, sizeof *target);
  return 0;
}

/* ---------------------------------------------------------------------------------------- */
/* The shared poll wait                                                                      */

int QD_PollMs(struct pollfd *fds, unsigned long count, int64_t timeoutMs) {
  const bool forever = timeoutMs < 0;
  uint64_t start = 0;
  if (!forever) QD_ClockNowNs(&start);
  for (;;) {
    int64_t left = -1;
    if (!forever) {
      uint64_t now = 0;
      QD_ClockNowNs(&now);
      // The rest is worked out afresh from the fixed start on each turn, so interruptions do not
      // lengthen the total wait. It is held at 0 because a negative value would make poll wait
      // forever.
      left = timeoutMs - static_cast<int64_t>(QD_ClockDiff(start, now, QD_CLOCK_MS));
      if (left < 0) left = 0;
    }
    // poll takes an int, so a longer wait is cut: 3,000,000,000 ms begins with 2,147,483,647, and
    // the next turn waits for the remaining 852,516,353 or so.
    int rc = poll(fds, static_cast<nfds_t>(count), left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (rc > 0) return rc;
    // Long time-outs are waited in pieces, and a signal is no event: wait out the rest.
    if ((rc == 0 && left > 0) || (rc < 0 && errno == EINTR)) continue;
    // A 0 leaves here only from a poll made with nothing left, so a time-out ends with one last
    // look at the descriptors. A negative result comes with poll's errno, which is not traced
    // here.
    return rc;
  }
}

}  // extern "C"
