// TCP library waits over loopback: time-outs, several listeners and sockets, and descriptors
// above 1024.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "tcp_test_util.h"

namespace {

using namespace tcptest;

TEST(TcpErrors, ConnectTimesOutOnFullBacklog) {
  // A listener with the smallest backlog: once its queue is full the kernel drops new SYNs.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(l, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(l, 0), 0);
  unsigned short port = local_port(l);
  std::vector<int> filled;
  int rc = 0;
  double elapsed = 0;
  for (int i = 0; i < 8; ++i) {
    auto t0 = Clock::now();
    rc = TCP_ConnectEx("127.0.0.1", port, 1);
    elapsed = seconds_since(t0);
    if (rc < 0) break;
    filled.push_back(rc);
  }
  EXPECT_EQ(rc, TCP_ERR_CONNECT_TIMEOUT);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 2.5);
  EXPECT_FALSE(filled.empty());
  for (int s : filled) TCP_Disconnect(s);
  close(l);
}

TEST(TcpWaits, ReceiveTimesOutOnSilentPeer) {
  Pair p;
  ASSERT_TRUE(p.ok());
  uint8_t buf[8];
  auto t0 = Clock::now();
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 1, 1), TCP_ERR_TIMEOUT);
  double e = seconds_since(t0);
  EXPECT_GE(e, 0.9);
  EXPECT_LT(e, 2.0);
  EXPECT_EQ(TCP_WaitMessage(p.client, 0), 0);
  write_all(p.server, {1});
  EXPECT_EQ(TCP_WaitMessage(p.client, 2), 1);
}

TEST(TcpWaits, SendTimesOutOnPeerThatStopsReading) {
  Pair p;
  ASSERT_TRUE(p.ok());
  // The peer reads nothing: the sends fill both sockets' buffers, then one waits out its limit.
  const Bytes msg = pattern(65000);
  int rc = 0;
  double last = 0;
  size_t whole = 0;
  for (int i = 0; i < 2000 && rc >= 0; ++i) {
    auto t0 = Clock::now();
    rc = TCP_SendMessageEx(p.client, msg.data(), 65000, 1, 1);
    last = seconds_since(t0);
    if (rc == 65000) ++whole;
  }
  EXPECT_EQ(rc, TCP_ERR_SEND_TIMEOUT);
  EXPECT_GE(last, 0.9);
  EXPECT_LT(last, 2.5);
  EXPECT_GT(whole, 0u);
  // Once the peer reads, a message larger than the room the socket has left goes through whole,
  // after what was taken before it.
  auto drained = std::async(std::launch::async, [&] {
    size_t n = 0;
    Bytes buf(1 << 16);
    while (true) {
      struct pollfd pf = {p.server, POLLIN, 0};
      if (poll(&pf, 1, 1500) <= 0) return n;
      ssize_t r = recv(p.server, buf.data(), buf.size(), 0);
      if (r <= 0) return n;
      n += static_cast<size_t>(r);
    }
  });
  EXPECT_EQ(TCP_SendMessageEx(p.client, msg.data(), 65000, 1, 5), 65000);
  const size_t received = drained.get();
  // Every whole message and the next one, each behind its 2-byte length; the timed-out one
  // counts for the part of it the socket took.
  EXPECT_GE(received, (whole + 1) * 65002);
  EXPECT_LT(received, (whole + 2) * 65002);
}

TEST(TcpWaits, NothingToWaitOnSleepsOrFails) {
  const TCP_SOCKET none[3] = {-1, -1, -1};
  TCP_ACCEPT_INFO rec[2];
  auto t0 = Clock::now();
  EXPECT_EQ(TCP_WaitMultipleConnectionSt(none, 3, rec, 2, 3), TCP_ERR_TIMEOUT);
  double e = seconds_since(t0);
  EXPECT_GE(e, 2.9);
  EXPECT_LT(e, 4.0);
  EXPECT_EQ(TCP_WaitMultipleConnectionSt(none, 3, rec, 2, -1), TCP_ERR_SELECT);
  int flags[3];
  EXPECT_EQ(TCP_WaitMultipleMessage(none, flags, 3, -1), TCP_ERR_SELECT);
  EXPECT_EQ(TCP_WaitDoubleConnection(-1, -1, nullptr, nullptr), TCP_ERR_SELECT);
}

TEST(TcpWaits, MultipleConnectionsFillRecordsInListenerOrder) {
  static_assert(sizeof(TCP_ACCEPT_INFO) == 18);
  static_assert(offsetof(TCP_ACCEPT_INFO, peerPort) == 4);
  static_assert(offsetof(TCP_ACCEPT_INFO, listenerIndex) == 6);
  static_assert(offsetof(TCP_ACCEPT_INFO, socket) == 10);
  static_assert(offsetof(TCP_ACCEPT_INFO, reserved) == 14);
  int l1 = TCP_AcceptConnection("127.0.0.1", 0);
  int l2 = TCP_AcceptConnection("127.0.0.1", 0);
  ASSERT_GT(l1, 0);
  ASSERT_GT(l2, 0);
  // The second listener's client connects first: the records still follow the array.
  int c2 = TCP_Connect("127.0.0.1", local_port(l2));
  int c1 = TCP_Connect("127.0.0.1", local_port(l1));
  ASSERT_GT(c1, 0);
  ASSERT_GT(c2, 0);
  const TCP_SOCKET ls[3] = {l1, -1, l2};
  TCP_ACCEPT_INFO rec[3];
  memset(rec, 0x5A, sizeof rec);
  ASSERT_EQ(TCP_WaitMultipleConnectionSt(ls, 3, rec, 3, 2), 2);
  EXPECT_EQ(int32_t(rec[0].listenerIndex), 0);  // copies: the record is packed
  EXPECT_EQ(int32_t(rec[1].listenerIndex), 2);
  EXPECT_EQ(uint32_t(rec[0].peerAddress), 0x7F000001u);
  EXPECT_EQ(uint16_t(rec[0].peerPort), local_port(c1));
  EXPECT_EQ(uint16_t(rec[1].peerPort), local_port(c2));
  const uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(memcmp(rec[0].reserved, zero, 4), 0);
  EXPECT_EQ(memcmp(&rec[2], std::vector<uint8_t>(18, 0).data(), 18), 0);  // unused record zeroed
  // The accepted sockets are the far ends of c1 and c2.
  uint8_t m = 0x42;
  EXPECT_EQ(TCP_SendMessage(rec[1].socket, &m, 1, 7), 1);
  EXPECT_EQ(read_exact(c2, 1), (Bytes{0x42}));
  EXPECT_EQ(TCP_SendMessage(rec[0].socket, &m, 1, 7), 1);
  EXPECT_EQ(read_exact(c1, 1), (Bytes{0x42}));
  for (auto &r : {rec[0], rec[1]}) TCP_Disconnect(r.socket);

  // One record: the first ready listener only; the other stays pending for the next call.
  int d2 = TCP_Connect("127.0.0.1", local_port(l2));
  int d1 = TCP_Connect("127.0.0.1", local_port(l1));
  uint32_t peer = 0;
  int index = -1;
  int s = TCP_WaitMultipleConnectionEx(ls, 3, &peer, &index, 2);
  ASSERT_GT(s, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(peer, 0x7F000001u);
  TCP_Disconnect(s);
  s = TCP_WaitMultipleConnection(ls, 3, &peer, &index);
  ASSERT_GT(s, 0);
  EXPECT_EQ(index, 2);
  TCP_Disconnect(s);
  EXPECT_EQ(TCP_WaitMultipleConnectionEx(ls, 3, &peer, &index, 0), TCP_ERR_TIMEOUT);

  // Two listeners ready: the first is preferred.
  int e2 = TCP_Connect("127.0.0.1", local_port(l2));
  int e1 = TCP_Connect("127.0.0.1", local_port(l1));
  TCP_SOCKET used = -1;
  s = TCP_WaitDoubleConnection(l1, l2, &peer, &used);
  ASSERT_GT(s, 0);
  EXPECT_EQ(used, l1);
  TCP_Disconnect(s);
  s = TCP_WaitDoubleConnection(l1, l2, &peer, &used);
  ASSERT_GT(s, 0);
  EXPECT_EQ(used, l2);
  TCP_Disconnect(s);
  for (int c : {c1, c2, d1, d2, e1, e2, l1, l2}) TCP_Disconnect(c);
}

TEST(TcpWaits, MultipleMessageFlagsTheReadySockets) {
  Pair a, b;
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  const TCP_SOCKET socks[3] = {a.client, -1, b.client};
  int flags[3] = {7, 7, 7};
  EXPECT_EQ(TCP_WaitMultipleMessage(socks, flags, 3, 0), TCP_ERR_TIMEOUT);
  write_all(b.server, {1});
  EXPECT_EQ(TCP_WaitMultipleMessage(socks, flags, 3, 2), 0);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  // A closed descriptor is a failure, not a ready flag.
  int dead = socket(AF_INET, SOCK_STREAM, 0);
  close(dead);
  const TCP_SOCKET bad[1] = {dead};
  EXPECT_EQ(TCP_WaitMultipleMessage(bad, flags, 1, 1), TCP_ERR_SELECT);
}

// Descriptors above 1024 overflow a select() set; every wait must still work on them.
TEST(TcpWaits, SocketsNumberedAbove1024) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const struct rlimit saved = rl;
  const rlim_t want = 2048;
  if (rl.rlim_cur < want) {
    ASSERT_GE(rl.rlim_max, want) << "the hard limit on open files is too low for this test";
    rl.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  std::vector<int> fillers;
  while (fillers.size() < 1100) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
  }
  {
    int l = TCP_AcceptConnection("127.0.0.1", 0);
    ASSERT_GT(l, 1024);
    int c = TCP_ConnectEx("127.0.0.1", local_port(l), 2);
    ASSERT_GT(c, 1024);
    const TCP_SOCKET ls[1] = {l};
    TCP_ACCEPT_INFO rec;
    ASSERT_EQ(TCP_WaitMultipleConnectionSt(ls, 1, &rec, 1, 2), 1);
    int s = rec.socket;
    ASSERT_GT(s, 1024);
    const Bytes msg = pattern(500);
    EXPECT_EQ(TCP_SendMessageEx(c, msg.data(), 500, 2, 2), 500);
    Bytes buf(600);
    unsigned short outLen = 0;
    EXPECT_EQ(TCP_ReceiveMessageEx(s, buf.data(), 600, &outLen, 2, 2), 500);
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin()));
    EXPECT_EQ(TCP_WaitMessage(c, 0), 0);
    EXPECT_EQ(TCP_SendMessageEx(s, msg.data(), 10, 90, 2), 10);
    const TCP_SOCKET socks[2] = {s, c};
    int flags[2];
    EXPECT_EQ(TCP_WaitMultipleMessage(socks, flags, 2, 2), 0);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(TCP_ReceiveMessageEx(c, buf.data(), 600, &outLen, 90, 2), 10);
    EXPECT_EQ(TCP_ReceiveMessageEx(c, buf.data(), 600, &outLen, 90, 1), TCP_ERR_TIMEOUT);
    for (int x : {s, c, l}) TCP_Disconnect(x);
  }
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
