// TCP library over BSD sockets.
//
// Waits use poll: a select() fd_set overflows for descriptors of 1024 and above, which a busy
// process reaches. Sends use MSG_NOSIGNAL so a peer that went away gives an error, not SIGPIPE.
// When a time-out is given, every send and recv is non-blocking after its wait, so a full or
// empty socket buffer can never hold a call past its time-out.

#include "tcp_lib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <vector>

#include "qd_byteorder.h"
#include "qd_socket.h"

namespace {

std::atomic<int> g_initialized{0};

bool has_timeout(int timeoutSeconds) { return timeoutSeconds >= 0; }

// poll with a time-out in seconds (negative = for ever), resumed after signals with the time
// that is left. Returns the number of ready entries, 0 on time-out, -1 with errno on failure.
int poll_seconds(struct pollfd *fds, nfds_t count, int timeoutSeconds) {
  return QD_PollMs(fds, count,
                   has_timeout(timeoutSeconds) ? static_cast<int64_t>(timeoutSeconds) * 1000 : -1);
}

// Sleeps for the time-out when there is nothing to wait on.
void sleep_seconds(int timeoutSeconds) { poll_seconds(nullptr, 0, timeoutSeconds); }

// Waits for `events` on the socket: 1 ready (or a pending error the next call reports), 0
// time-out, -1 failure (errno).
int wait_ready(int sock, short events, int timeoutSeconds) {
  if (sock <= 0) {
    errno = EBADF;
    return -1;
  }
  struct pollfd p = {sock, events, 0};
  int rc = poll_seconds(&p, 1, timeoutSeconds);
  if (rc <= 0) return rc;
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return 1;
}

// Readable: data, end of stream or a pending error.
int wait_readable(int sock, int timeoutSeconds) {
  return wait_ready(sock, POLLIN, timeoutSeconds);
}

int wait_writable(int sock, int timeoutSeconds) {
  return wait_ready(sock, POLLOUT, timeoutSeconds);
}

// close() keeping the errno of the failure that led to it, for TCP_GetError.
void close_keep_errno(int sock) {
  int saved = errno;
  close(sock);
  errno = saved;
}

void set_keepalive(int sock) {
  int on = 1;
  int saved = errno;
  setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  errno = saved;
}

bool set_nonblocking(int sock, bool on) {
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(sock, F_SETFL, flags) == 0;
}

// The dotted form first, else the resolver (IPv4 only). 0, or TCP_ERR_HOST_NOT_FOUND.
int resolve(const char *host, struct in_addr *out) {
  if (host == nullptr || host[0] == '\0') {
    errno = EINVAL;
    return TCP_ERR_HOST_NOT_FOUND;
  }
  if (inet_pton(AF_INET, host, out) == 1) return 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    if (rc != EAI_SYSTEM) errno = EHOSTUNREACH;
    if (res) freeaddrinfo(res);
    return TCP_ERR_HOST_NOT_FOUND;
  }
  *out = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return 0;
}

// Connects with a time-out (negative = for ever).
int connect_with_timeout(const char *host, unsigned short port, int timeoutSeconds) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  int rc = resolve(host, &sa.sin_addr);
  if (rc != 0) return rc;

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return TCP_ERR_SOCKET;
  if (!set_nonblocking(sock, true)) {
    close_keep_errno(sock);
    return TCP_ERR_CONNECT;
  }
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
    // EINTR leaves the connection going on asynchronously, like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
      int saved = errno;
      shutdown(sock, SHUT_RDWR);
      close(sock);
      errno = saved;
      return TCP_ERR_CONNECT;
    }
    int w = wait_writable(sock, timeoutSeconds);
    if (w == 0) {
      close(sock);
      errno = ETIMEDOUT;
      return TCP_ERR_CONNECT_TIMEOUT;
    }
    if (w < 0) {
      close_keep_errno(sock);
      return TCP_ERR_CONNECT;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
      close_keep_errno(sock);
      return TCP_ERR_CONNECT;
    }
    if (soError != 0) {
      close(sock);
      errno = soError;
      return TCP_ERR_CONNECT;
    }
  }
  if (!set_nonblocking(sock, false)) {
    close_keep_errno(sock);
    return TCP_ERR_CONNECT;
  }
  set_keepalive(sock);
  return sock;
}

// Accepts one pending connection of a listener; keep-alive on. The socket, or -1 (errno).
int accept_one(int listener, uint32_t *peerAddress, uint16_t *peerPort) {
  struct sockaddr_in sa;
  for (;;) {
    socklen_t len = sizeof sa;
    memset(&sa, 0, sizeof sa);
    int s = accept4(listener, reinterpret_cast<struct sockaddr *>(&sa), &len, SOCK_CLOEXEC);
    if (s >= 0) {
      if (peerAddress) *peerAddress = ntohl(sa.sin_addr.s_addr);
      if (peerPort) *peerPort = ntohs(sa.sin_port);
      set_keepalive(s);
      return s;
    }
    if (errno != EINTR) return -1;
  }
}

// Accepts on a listener, waiting for ever. Listeners made by TCP_AcceptConnection are
// non-blocking, so a connection that vanished between the wake-up and the accept sends the
// loop back to its wait instead of blocking the thread in accept().
int accept_blocking(int listener, uint32_t *peerAddress) {
  for (;;) {
    int w = wait_readable(listener, TCP_WAIT_FOREVER);
    if (w < 0) return -1;
    int s = accept_one(listener, peerAddress, nullptr);
    if (s >= 0) return s;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) return -1;
  }
}

// Header of a message of `length` bytes. 0 with hdr/hdrLen set, -109 for an unknown type,
// -102 (errno EMSGSIZE) when the length does not fit the header field.
int encode_header(int type, int length, uint8_t *hdr, int *hdrLen) {
  uint32_t l = static_cast<uint32_t>(length);
  int64_t max;
  switch (type) {
    case TCP_HEADER_LE16:
      max = TCP_MAX_LEN_16BIT;
      break;
    case TCP_HEADER_LE16_INCL:
      max = TCP_MAX_LEN_16BIT_INCL;
      break;
    case TCP_HEADER_BE16:
      max = TCP_MAX_LEN_16BIT;
      break;
    case TCP_HEADER_BE16_INCL:
      max = TCP_MAX_LEN_16BIT_INCL;
      break;
    case TCP_HEADER_ASCII4:
      max = TCP_MAX_LEN_ASCII;
      break;
    case TCP_HEADER_ASCII4_INCL:
      max = TCP_MAX_LEN_ASCII_INCL;
      break;
    case TCP_HEADER_NONE:
    case TCP_HEADER_LE32:
    case TCP_HEADER_BE32:
      max = INT_MAX;
      break;
    case TCP_HEADER_TYPE90:
      max = TCP_MAX_LEN_TYPE90;
      break;
    default:
      return TCP_ERR_HEADER_TYPE;
  }
  if (length > max) {
    errno = EMSGSIZE;
    return TCP_ERR_SEND;
  }
  switch (type) {
    case TCP_HEADER_LE16:
    case TCP_HEADER_LE16_INCL:
      *hdrLen = QD_PutUInt16Le(hdr, static_cast<uint16_t>(type == TCP_HEADER_LE16 ? l : l + 2));
      break;
    case TCP_HEADER_BE16:
    case TCP_HEADER_BE16_INCL:
      *hdrLen = QD_PutUInt16Be(hdr, static_cast<uint16_t>(type == TCP_HEADER_BE16 ? l : l + 2));
      break;
    case TCP_HEADER_ASCII4:
    case TCP_HEADER_ASCII4_INCL: {
      uint32_t v = type == TCP_HEADER_ASCII4 ? l : l + 4;
      for (int i = 3; i >= 0; --i) {
        hdr[i] = static_cast<uint8_t>('0' + v % 10);
        v /= 10;
      }
      *hdrLen = 4;
      break;
    }
    case TCP_HEADER_NONE:
      *hdrLen = 0;
      break;
    case TCP_HEADER_LE32:
      *hdrLen = QD_PutUInt32Le(hdr, l);
      break;
    case TCP_HEADER_BE32:
      *hdrLen = QD_PutUInt32Be(hdr, l);
      break;
    case TCP_HEADER_TYPE90: {
      // The length counting the 8 bytes after it, then fixed bytes.
      static const uint8_t kFixed[8] = {0, 1, 0, 0, 0, 0, 0, 1};
      QD_PutUInt16Le(hdr, static_cast<uint16_t>(l + 8));
      memcpy(hdr + 2, kFixed, sizeof kFixed);
      *hdrLen = 10;
      break;
    }
  }
  return 0;
}

// Header size of a framed type, or -1 for unknown / unframed types.
int header_size(int type) {
  switch (type) {
    case TCP_HEADER_LE16:
    case TCP_HEADER_LE16_INCL:
    case TCP_HEADER_BE16:
    case TCP_HEADER_BE16_INCL:
      return 2;
    case TCP_HEADER_ASCII4:
    case TCP_HEADER_ASCII4_INCL:
    case TCP_HEADER_LE32:
    case TCP_HEADER_BE32:
      return 4;
    case TCP_HEADER_TYPE90:
      return 10;
    default:
      return -1;
  }
}

// Message length announced by a received header; -1 (errno EBADMSG) when the header is not
// well formed (non-digits in an ASCII header, a value below the header it counts).
int64_t decode_header(int type, const uint8_t *h) {
  int64_t v = 0;
  switch (type) {
    case TCP_HEADER_LE16:
    case TCP_HEADER_LE16_INCL:
    case TCP_HEADER_TYPE90:
      v = QD_LoadUInt16Le(h);
      break;
    case TCP_HEADER_BE16:
    case TCP_HEADER_BE16_INCL:
      v = QD_LoadUInt16Be(h);
      break;
    case TCP_HEADER_ASCII4:
    case TCP_HEADER_ASCII4_INCL: {
      const char *first = reinterpret_cast<const char *>(h);
      uint32_t digits = 0;  // unsigned: a sign is no digit
      const auto read = std::from_chars(first, first + 4, digits);
      if (read.ec != std::errc() || read.ptr != first + 4) {
        errno = EBADMSG;
        return -1;
      }
      v = digits;
      break;
    }
    case TCP_HEADER_LE32:
      v = QD_LoadUInt32Le(h);
      break;
    case TCP_HEADER_BE32:
      v = QD_LoadUInt32Be(h);
      break;
  }
  if (v == 0) return 0;  // an empty message, whatever the type
  int64_t counted = 0;
  switch (type) {
    case TCP_HEADER_LE16_INCL:
    case TCP_HEADER_BE16_INCL:
      counted = 2;
      break;
    case TCP_HEADER_ASCII4_INCL:
      counted = 4;
      break;
    case TCP_HEADER_TYPE90:
      counted = 8;
      break;
    default:
      break;
  }
  if (v < counted) {
    errno = EBADMSG;
    return -1;
  }
  return v - counted;
}

// Receives exactly `length` bytes. The count, or -118, -119, -101.
int receive_exact(int sock, uint8_t *buf, int length, int timeoutSeconds) {
  const bool timed = has_timeout(timeoutSeconds);
  int got = 0;
  while (got < length) {
    if (timed) {
      int w = wait_readable(sock, timeoutSeconds);
      if (w == 0) return TCP_ERR_TIMEOUT;
      if (w < 0) return TCP_ERR_RECEIVE;
    }
    ssize_t n = recv(sock, buf + got, static_cast<size_t>(length - got), timed ? MSG_DONTWAIT : 0);
    if (n == 0) {
      errno = ECONNRESET;
      return TCP_ERR_PEER_CLOSED;
    }
    if (n < 0) {
      if (errno == EINTR || (timed && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return TCP_ERR_RECEIVE;
    }
    got += static_cast<int>(n);
  }
  return got;
}

// One recv of at most `size` bytes. The count, or -118, -119, -101.
int receive_some(int sock, uint8_t *buf, int size, int timeoutSeconds) {
  const bool timed = has_timeout(timeoutSeconds);
  for (;;) {
    if (timed) {
      int w = wait_readable(sock, timeoutSeconds);
      if (w == 0) return TCP_ERR_TIMEOUT;
      if (w < 0) return TCP_ERR_RECEIVE;
    }
    ssize_t n = recv(sock, buf, static_cast<size_t>(size), timed ? MSG_DONTWAIT : 0);
    if (n == 0) {
      errno = ECONNRESET;
      return TCP_ERR_PEER_CLOSED;
    }
    if (n > 0) return static_cast<int>(n);
    if (errno == EINTR || (timed && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
    return TCP_ERR_RECEIVE;
  }
}

// Sends header and body as one stream. 0, or -120, -102.
int send_all(int sock, const uint8_t *hdr, int hdrLen, const uint8_t *body, int bodyLen,
             int timeoutSeconds) {
  const bool timed = has_timeout(timeoutSeconds);
  const int64_t total = static_cast<int64_t>(hdrLen) + bodyLen;
  int64_t sent = 0;
  // A timed send tries the socket first and waits only once it is full: a socket with room
  // takes the message at once, without a wait call before every send.
  bool full = false;
  while (sent < total) {
    if (timed && full) {
      int w = wait_writable(sock, timeoutSeconds);
      if (w == 0) {
        errno = ETIMEDOUT;
        return TCP_ERR_SEND_TIMEOUT;
      }
      if (w < 0) return TCP_ERR_SEND;
    }
    struct iovec iov[2];
    int n = 0;
    if (sent < hdrLen) {
      iov[n].iov_base = const_cast<uint8_t *>(hdr + sent);
      iov[n].iov_len = static_cast<size_t>(hdrLen - sent);
      ++n;
      if (bodyLen > 0) {
        iov[n].iov_base = const_cast<uint8_t *>(body);
        iov[n].iov_len = static_cast<size_t>(bodyLen);
        ++n;
      }
    } else {
      iov[n].iov_base = const_cast<uint8_t *>(body + (sent - hdrLen));
      iov[n].iov_len = static_cast<size_t>(total - sent);
      ++n;
    }
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n);
    ssize_t w = sendmsg(sock, &msg, MSG_NOSIGNAL | (timed ? MSG_DONTWAIT : 0));
    if (w < 0) {
      if (errno == EINTR) continue;
      if (timed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        full = true;
        continue;
      }
      return TCP_ERR_SEND;
    }
    sent += w;
    full = sent < total;  // taken in part: the socket has no room left
  }
  return 0;
}

// pollfd set of the sockets above 0, each once; slot[i] = index in fds of sockets[i], or -1.
void build_set(const TCP_SOCKET *sockets, int count, std::vector<struct pollfd> &fds,
               std::vector<int> &slot) {
  fds.clear();
  slot.assign(static_cast<size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    if (sockets[i] <= 0) continue;
    int found = -1;
    for (size_t j = 0; j < fds.size(); ++j)
      if (fds[j].fd == sockets[i]) found = static_cast<int>(j);
    if (found < 0) {
      fds.push_back({sockets[i], POLLIN, 0});
      found = static_cast<int>(fds.size() - 1);
    }
    slot[static_cast<size_t>(i)] = found;
  }
}

// Waits on the set; 0 with revents filled, -118, -112.
int wait_set(std::vector<struct pollfd> &fds, int timeoutSeconds) {
  if (fds.empty()) {
    // Nothing to wait for: for ever would never end.
    if (!has_timeout(timeoutSeconds)) {
      errno = EINVAL;
      return TCP_ERR_SELECT;
    }
    sleep_seconds(timeoutSeconds);
    errno = ETIMEDOUT;
    return TCP_ERR_TIMEOUT;
  }
  int rc = poll_seconds(fds.data(), fds.size(), timeoutSeconds);
  if (rc == 0) {
    errno = ETIMEDOUT;
    return TCP_ERR_TIMEOUT;
  }
  if (rc < 0) return TCP_ERR_SELECT;
  for (const auto &p : fds) {
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return TCP_ERR_SELECT;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int TCP_AcceptConnection(const char *address, unsigned short port) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  bool badAddress =
      address != nullptr && address[0] != '\0' && inet_pton(AF_INET, address, &sa.sin_addr) != 1;

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return TCP_ERR_SOCKET;
  if (badAddress) {
    close(sock);
    errno = EINVAL;
    return TCP_ERR_BIND;
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
    close_keep_errno(sock);
    return TCP_ERR_BIND;
  }
  // The kernel caps the backlog at its own maximum.
  if (listen(sock, 0x7FFFFFFF) != 0 || !set_nonblocking(sock, true)) {
    close_keep_errno(sock);
    return TCP_ERR_LISTEN;
  }
  return sock;
}

int TCP_Connect(const char *host, unsigned short port) {
  return connect_with_timeout(host, port, TCP_WAIT_FOREVER);
}

int TCP_ConnectEx(const char *host, unsigned short port, int timeoutSeconds) {
  return connect_with_timeout(host, port, timeoutSeconds);
}

void TCP_Disconnect(TCP_SOCKET sock) {
  if (sock < 0) return;
  int saved = errno;
  struct linger lg = {0, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  shutdown(sock, SHUT_RDWR);
  close(sock);
  errno = saved;
}

int TCP_Finalize(void) {
  int n = g_initialized.load();
  while (n > 0) {
    if (g_initialized.compare_exchange_weak(n, n - 1)) return 1;
  }
  return 0;
}

int TCP_GetError(void) { return errno; }

char *TCP_IPv4ToStr(char *buffer, uint32_t address) {
  if (buffer == nullptr) return nullptr;
  snprintf(buffer, TCP_IPV4_TEXT_SIZE, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
           (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
  return buffer;
}

char *TCP_IPv4ToStrEx(char *buffer, uint32_t address, unsigned short port) {
  if (buffer == nullptr) return nullptr;
  snprintf(buffer, TCP_IPV4_PORT_TEXT_SIZE, "%u.%u.%u.%u:%u", (address >> 24) & 0xFFu,
           (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu,
           static_cast<unsigned>(port));
  return buffer;
}

int TCP_Initialize(void) {
  // BSD sockets need no start-up; the count pairs TCP_Finalize with it.
  g_initialized.fetch_add(1);
  return 1;
}

int TCP_IsValidHandleTcp(const TCP_SOCKET *sock) { return sock != nullptr && *sock >= 0 ? 1 : 0; }

int TCP_ReceiveMessage(TCP_SOCKET sock, void *buffer, int size, unsigned short *outLength,
                       int headerType) {
  return TCP_ReceiveMessageEx(sock, buffer, size, outLength, headerType, TCP_WAIT_FOREVER);
}

int TCP_ReceiveMessageEx(TCP_SOCKET sock, void *buffer, int size, unsigned short *outLength,
                         int headerType, int timeoutSeconds) {
  uint8_t *buf = static_cast<uint8_t *>(buffer);
  if (size < 0 || (buf == nullptr && size > 0)) {
    errno = EINVAL;
    return TCP_ERR_RECEIVE;
  }
  if (headerType == TCP_HEADER_NONE) {
    if (size == 0) {  // a recv of 0 bytes could not tell data from the peer's close
      errno = EINVAL;
      return TCP_ERR_RECEIVE;
    }
    // The length goes out in 16 bits: never take more than it can report.
    int want = size > TCP_MAX_RECEIVE_LEN ? TCP_MAX_RECEIVE_LEN : size;
    int n = receive_some(sock, buf, want, timeoutSeconds);
    if (n >= 0 && outLength) *outLength = static_cast<unsigned short>(n);
    return n;
  }
  int hsize = header_size(headerType);
  if (hsize < 0) return TCP_ERR_HEADER_TYPE;
  uint8_t hdr[10];
  int rc = receive_exact(sock, hdr, hsize, timeoutSeconds);
  if (rc < 0) return rc;
  int64_t length = decode_header(headerType, hdr);
  if (length < 0) return TCP_ERR_RECEIVE;
  if (length == 0) {
    if (outLength) *outLength = 0;
    return 0;
  }
  if (length > size || length > TCP_MAX_RECEIVE_LEN) {
    errno = EMSGSIZE;
    return TCP_ERR_TOO_LARGE;  // the message stays unread
  }
  rc = receive_exact(sock, buf, static_cast<int>(length), timeoutSeconds);
  if (rc < 0) return rc;
  if (outLength) *outLength = static_cast<unsigned short>(rc);
  return rc == length ? rc : TCP_ERR_SHORT_MESSAGE;
}

int TCP_SendMessage(TCP_SOCKET sock, const void *message, int length, int headerType) {
  return TCP_SendMessageEx(sock, message, length, headerType, TCP_WAIT_FOREVER);
}

int TCP_SendMessageEx(TCP_SOCKET sock, const void *message, int length, int headerType,
                      int timeoutSeconds) {
  uint8_t hdr[10];
  int hdrLen = 0;
  int rc = encode_header(headerType, length < 0 ? 0 : length, hdr, &hdrLen);
  if (rc != 0) return rc;
  if (length < 0 || (message == nullptr && length > 0)) {
    errno = EINVAL;
    return TCP_ERR_SEND;
  }
  rc = send_all(sock, hdr, hdrLen, static_cast<const uint8_t *>(message), length, timeoutSeconds);
  return rc != 0 ? rc : length;
}

int TCP_SetKeepAlive(TCP_SOCKET sock, int on) {
  int v = on ? 1 : 0;
  return setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) == 0 ? 1 : 0;
}

int TCP_SetTcpNoDelay(TCP_SOCKET sock, int on) {
  int v = on ? 1 : 0;
  return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 1 : 0;
}

const char *TCP_Version(void) { return TCP_VERSION_TEXT; }

int TCP_WaitConnection(TCP_SOCKET listener, uint32_t *peerAddress) {
  int s = accept_blocking(listener, peerAddress);
  return s >= 0 ? s : TCP_ERR_ACCEPT;
}

int TCP_WaitDoubleConnection(TCP_SOCKET listener1, TCP_SOCKET listener2, uint32_t *peerAddress,
                             TCP_SOCKET *listener) {
  const TCP_SOCKET pair[2] = {listener1, listener2};
  std::vector<struct pollfd> fds;
  std::vector<int> slot;
  build_set(pair, 2, fds, slot);
  int rc = wait_set(fds, TCP_WAIT_FOREVER);
  if (rc != 0) return rc;
  for (int i = 0; i < 2; ++i) {
    int j = slot[static_cast<size_t>(i)];
    if (j < 0 || fds[static_cast<size_t>(j)].revents == 0) continue;
    if (listener) *listener = pair[i];
    int s = accept_one(pair[i], peerAddress, nullptr);
    return s >= 0 ? s : TCP_ERR_ACCEPT;
  }
  return TCP_ERR_NO_LISTENER;
}

int TCP_WaitMessage(TCP_SOCKET sock, int timeoutSeconds) {
  return wait_readable(sock, timeoutSeconds) > 0 ? 1 : 0;
}

int TCP_WaitMultipleConnection(const TCP_SOCKET *listeners, int count, uint32_t *peerAddress,
                               int *listenerIndex) {
  return TCP_WaitMultipleConnectionEx(listeners, count, peerAddress, listenerIndex,
                                      TCP_WAIT_FOREVER);
}

int TCP_WaitMultipleConnectionEx(const TCP_SOCKET *listeners, int count, uint32_t *peerAddress,
                                 int *listenerIndex, int timeoutSeconds) {
  TCP_ACCEPT_INFO info;
  int rc = TCP_WaitMultipleConnectionSt(listeners, count, &info, 1, timeoutSeconds);
  if (rc < 0) return rc;
  if (info.socket < 0) return TCP_ERR_ACCEPT;
  if (peerAddress) *peerAddress = info.peerAddress;
  if (listenerIndex) *listenerIndex = info.listenerIndex;
  return info.socket;
}

int TCP_WaitMultipleConnectionSt(const TCP_SOCKET *listeners, int count, TCP_ACCEPT_INFO *records,
                                 int recordCount, int timeoutSeconds) {
  if (count < 0 || (listeners == nullptr && count > 0) || records == nullptr || recordCount <= 0) {
    errno = EINVAL;
    return TCP_ERR_SELECT;
  }
  memset(records, 0, sizeof(TCP_ACCEPT_INFO) * static_cast<size_t>(recordCount));
  std::vector<struct pollfd> fds;
  std::vector<int> slot;
  build_set(listeners, count, fds, slot);
  int rc = wait_set(fds, timeoutSeconds);
  if (rc != 0) return rc;
  int used = 0;
  for (int i = 0; i < count && used < recordCount; ++i) {
    int j = slot[static_cast<size_t>(i)];
    if (j < 0 || fds[static_cast<size_t>(j)].revents == 0) continue;
    fds[static_cast<size_t>(j)].revents = 0;  // a listener named twice is accepted from once
    TCP_ACCEPT_INFO &r = records[used++];
    uint32_t addr = 0;
    uint16_t port = 0;
    int s = accept_one(listeners[i], &addr, &port);
    r.peerAddress = addr;
    r.peerPort = port;
    r.listenerIndex = i;
    r.socket = s >= 0 ? s : -1;
  }
  return used > 0 ? used : TCP_ERR_NO_LISTENER;
}

int TCP_WaitMultipleMessage(const TCP_SOCKET *sockets, int *readyFlags, int count,
                            int timeoutSeconds) {
  if (count < 0 || (count > 0 && (sockets == nullptr || readyFlags == nullptr))) {
    errno = EINVAL;
    return TCP_ERR_SELECT;
  }
  for (int i = 0; i < count; ++i) readyFlags[i] = 0;
  std::vector<struct pollfd> fds;
  std::vector<int> slot;
  build_set(sockets, count, fds, slot);
  int rc = wait_set(fds, timeoutSeconds);
  if (rc != 0) return rc;
  for (int i = 0; i < count; ++i) {
    int j = slot[static_cast<size_t>(i)];
    if (j >= 0 && fds[static_cast<size_t>(j)].revents != 0) readyFlags[i] = 1;
  }
  return 0;
}

}  // extern "C"
