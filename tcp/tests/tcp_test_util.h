// Loopback helpers shared by the TCP library tests.
#ifndef TCP_TEST_UTIL_H
#define TCP_TEST_UTIL_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tcp_lib.h"

namespace tcptest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Tests bind their listeners to port 0, which lets the kernel choose a free port; this reads that
// choice back in host order, as TCP_Connect takes it.
inline unsigned short local_port(int sock) {
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(sock, reinterpret_cast<struct sockaddr *>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Raw reads and writes for the other end of the wire.
inline Bytes read_exact(int sock, size_t n) {
  // The result is shorter than n if the peer closes, recv fails or 5 seconds pass with no new
  // data, so callers compare the returned bytes.
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    struct pollfd p = {sock, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t r = recv(sock, b.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  b.resize(got);
  return b;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed send instead of a SIGPIPE that
// would end the test program.
inline void write_all(int sock, const Bytes &b) {
  size_t sent = 0;
  while (sent < b.size()) {
    ssize_t w = send(sock, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(w, 0);
    sent += static_cast<size_t>(w);
  }
}

// True when no byte arrives within ms milliseconds.
inline bool nothing_waiting(int sock, int ms = 100) {
  struct pollfd p = {sock, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// The step of 7 is odd, so the values repeat only after 256 bytes (seed 1 gives 1, 8, 15, ...) and
// a lost or shifted byte shows.
inline Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

inline Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// A connected loopback pair made through the library itself.
struct Pair {
  // -1 marks a socket not open, which TCP_Disconnect ignores. A test that closes one early must
  // set it back to -1, or the destructor closes that number again.
  int listener = -1;
  int client = -1;
  int server = -1;
  uint32_t peer = 0;

  // One thread is enough: the kernel completes the connect from the listen queue before the accept
  // is made.
  Pair() {
    listener = TCP_AcceptConnection("127.0.0.1", 0);
    if (listener < 0) return;
    client = TCP_ConnectEx("127.0.0.1", local_port(listener), 5);
    if (client < 0) return;
    server = TCP_WaitConnection(listener, &peer);
  }
  ~Pair() {
    TCP_Disconnect(client);
    TCP_Disconnect(server);
    TCP_Disconnect(listener);
  }
  bool ok() const { return listener > 0 && client > 0 && server > 0; }
};

}  // namespace tcptest

#endif
