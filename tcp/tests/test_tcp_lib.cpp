// TCP library over loopback: framing on the wire, receive results and errors.
// ctest: run serial (deadlines and wake-up delays are measured)
#include "tcp_test_util.h"

namespace {

using namespace tcptest;

TEST(TcpBasics, VersionTextsAndHandles) {
  EXPECT_EQ(TCP_Initialize(), 1);
  EXPECT_STREQ(TCP_Version(), "0220MORVO");
  char b16[TCP_IPV4_TEXT_SIZE];
  char b22[TCP_IPV4_PORT_TEXT_SIZE];
  EXPECT_STREQ(TCP_IPv4ToStr(b16, 0x7F000001), "127.0.0.1");
  EXPECT_STREQ(TCP_IPv4ToStrEx(b22, 0x7F000001, 80), "127.0.0.1:80");
  EXPECT_STREQ(TCP_IPv4ToStrEx(b22, 0xFFFFFFFF, 65535), "255.255.255.255:65535");
  // Descriptor 0 counts as valid; only negative numbers do not.
  TCP_SOCKET s = 0;
  EXPECT_EQ(TCP_IsValidHandleTcp(&s), 1);
  s = -1;
  EXPECT_EQ(TCP_IsValidHandleTcp(&s), 0);
  EXPECT_EQ(TCP_IsValidHandleTcp(nullptr), 0);
  TCP_Disconnect(-1);  // ignored
  // One TCP_Initialize is matched by one TCP_Finalize. The second call returns 0 only if nothing
  // else in the process still holds an unreleased TCP_Initialize.
  EXPECT_EQ(TCP_Finalize(), 1);
  EXPECT_EQ(TCP_Finalize(), 0);  // nothing left to release
}

TEST(TcpBasics, PairConnectsAndReportsPeer) {
  Pair p;
  ASSERT_TRUE(p.ok());
  // The peer address comes in host order, so it compares with the plain number without ntohl.
  EXPECT_EQ(p.peer, 0x7F000001u);
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_KEEPALIVE, &v, &len), 0);
  // No test code turned keep-alive on: the connecting and the accepting call each do it for their
  // own socket.
  EXPECT_NE(v, 0);
  ASSERT_EQ(getsockopt(p.server, SOL_SOCKET, SO_KEEPALIVE, &v, &len), 0);
  EXPECT_NE(v, 0);
  EXPECT_EQ(TCP_SetTcpNoDelay(p.client, 1), 1);
  EXPECT_EQ(TCP_SetKeepAlive(p.client, 0), 1);
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_KEEPALIVE, &v, &len), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(TCP_SetKeepAlive(-1, 1), 0);
  // By name, through the resolver.
  int c = TCP_Connect("localhost", local_port(p.listener));
  // Nobody accepts this second connection; it completes in the listen queue, which is enough for
  // the connect to succeed.
  EXPECT_GT(c, 0);
  TCP_Disconnect(c);
}

TEST(TcpBasics, ListenerOnAnyAddressAcceptsLoopback) {
  int l = TCP_AcceptConnection("", 0);
  ASSERT_GT(l, 0);
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<struct sockaddr *>(&sa), &len);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
  int c = TCP_Connect("127.0.0.1", local_port(l));
  EXPECT_GT(c, 0);
  TCP_Disconnect(c);
  TCP_Disconnect(l);
  // An address text that is not dotted IPv4 counts as a bind failure here, whereas the connect
  // functions have a separate code for an unknown host.
  EXPECT_EQ(TCP_AcceptConnection("not-an-address", 0), TCP_ERR_BIND);
}

// The header holds the exact bytes expected in front of a message of the given length; it is empty
// for type 7.
struct FrameCase {
  int type;
  size_t length;
  Bytes header;
};

// Every header kind: the exact bytes a send puts on the wire, and a receive of those bytes
// gives the message back.
TEST(TcpFraming, WireBytesAndReceiveForEveryType) {
  // The including types count their own header: type 4 with 1000 bytes carries 1002 = 0x03EA, and
  // type 6 with 9995 carries 9999. Type 90 adds 8, so 10 becomes 0x12 and 65527 fills the 16 bits
  // with 0xFFFF.
  const std::vector<FrameCase> cases = {
      {1, 10, {0x0A, 0x00}},
      {2, 10, {0x0C, 0x00}},
      {3, 10, {0x00, 0x0A}},
      {4, 10, {0x00, 0x0C}},
      {5, 10, {'0', '0', '1', '0'}},
      {6, 10, {'0', '0', '1', '4'}},
      {7, 10, {}},
      {8, 10, {0x0A, 0x00, 0x00, 0x00}},
      {9, 10, {0x00, 0x00, 0x00, 0x0A}},
      {90, 10, {0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {1, 300, {0x2C, 0x01}},
      {4, 1000, {0x03, 0xEA}},
      {6, 9995, {'9', '9', '9', '9'}},
      {8, 65535, {0xFF, 0xFF, 0x00, 0x00}},
      {90, 65527, {0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
  };
  Pair p;
  ASSERT_TRUE(p.ok());
  for (const auto &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " length " + std::to_string(c.length));
    // Seeding with the type gives different types different contents, so bytes left over from
    // another type would not pass the comparison.
    const Bytes msg = pattern(c.length, static_cast<uint8_t>(c.type));
    // Large messages can outgrow the socket buffers: the other end reads meanwhile.
    auto wire = std::async(std::launch::async,
                           [&] { return read_exact(p.server, c.header.size() + c.length); });
    EXPECT_EQ(TCP_SendMessageEx(p.client, msg.data(), static_cast<int>(c.length), c.type, 5),
              static_cast<int>(c.length));
    // This also waits for the reader thread to end, which must happen before p.server is used to
    // write.
    const Bytes got = wire.get();
    EXPECT_EQ(got, concat(c.header, msg));

    // The captured bytes go back unchanged, so the receive is tested on what the send really
    // produced.
    auto back = std::async(std::launch::async, [&] { write_all(p.server, got); });
    Bytes buf(70000, 0xEE);
    unsigned short outLen = 0;
    int n;
    if (c.type == 7) {
      // What one recv delivers: gather until the whole message is in.
      size_t total = 0;
      // Without a header there are no message boundaries and TCP may split the data, so one call
      // may bring only a part.
      do {
        n = TCP_ReceiveMessageEx(p.client, buf.data() + total, static_cast<int>(buf.size() - total),
                                 &outLen, 7, 5);
        ASSERT_GT(n, 0);
        EXPECT_EQ(outLen, n);
        total += static_cast<size_t>(n);
      } while (total < c.length);
      n = static_cast<int>(total);
    } else {
      n = TCP_ReceiveMessageEx(p.client, buf.data(), static_cast<int>(buf.size()), &outLen, c.type,
                               5);
      EXPECT_EQ(outLen, c.length);
    }
    back.get();
    ASSERT_EQ(n, static_cast<int>(c.length));
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin()));
    // A leftover byte would be taken as the start of the next case's header, since all cases share
    // one connection.
    EXPECT_TRUE(nothing_waiting(p.client, 0));
  }
}

TEST(TcpFraming, EmptyMessageHeaderReadsNothingMore) {
  Pair p;
  ASSERT_TRUE(p.ok());
  // Both ways of writing an empty message are accepted: a field of 0, or a field holding just the
  // counted overhead, which is 2 for type 4, 4 for type 6 and 8 for type 90.
  const std::vector<std::pair<int, Bytes>> empties = {{1, {0, 0}},
                                                      {2, {0, 0}},
                                                      {4, {0, 2}},
                                                      {5, {'0', '0', '0', '0'}},
                                                      {6, {'0', '0', '0', '4'}},
                                                      {9, {0, 0, 0, 0}},
                                                      {90, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
                                                      {90, {8, 0, 0, 1, 0, 0, 0, 0, 0, 1}}};
  for (const auto &[type, header] : empties) {
    SCOPED_TRACE("type " + std::to_string(type));
    // X and Y stand behind the header to show that the receive takes no byte beyond it.
    write_all(p.server, concat(header, {'X', 'Y'}));
    uint8_t buf[16];
    // Starting from 99 proves that the length is written for an empty message too.
    unsigned short outLen = 99;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &outLen, type, 2), 0);
    EXPECT_EQ(outLen, 0);
    // The bytes after the header are still there.
    EXPECT_EQ(read_exact(p.client, 2), (Bytes{'X', 'Y'}));
  }
  // An empty send puts only the header on the wire.
  EXPECT_EQ(TCP_SendMessage(p.client, nullptr, 0, 1), 0);
  EXPECT_EQ(read_exact(p.server, 2), (Bytes{0, 0}));
}

TEST(TcpFraming, TypeSevenSendsWholeLengthAsResult) {
  Pair p;
  ASSERT_TRUE(p.ok());
  // 40000 does not fit a signed 16-bit number, so a result cut to that size would show. The send
  // has no time-out, hence the reader running beside it.
  const Bytes msg = pattern(40000);
  auto wire = std::async(std::launch::async, [&] { return read_exact(p.server, msg.size()); });
  EXPECT_EQ(TCP_SendMessage(p.client, msg.data(), 40000, 7), 40000);
  EXPECT_EQ(wire.get(), msg);
}

TEST(TcpFraming, TypeSevenReturnsWhatOneRecvDelivers) {
  Pair p;
  ASSERT_TRUE(p.ok());
  uint8_t buf[100];
  unsigned short outLen = 0;
  write_all(p.server, pattern(5));
  ASSERT_EQ(TCP_WaitMessage(p.client, 2), 1);
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, &outLen, 7, 2), 5);
  EXPECT_EQ(outLen, 5);
  // No more than the buffer holds; the rest waits for the next call.
  const Bytes ten = pattern(10, 9);
  write_all(p.server, ten);
  ASSERT_EQ(TCP_WaitMessage(p.client, 2), 1);
  // The buffer holds 4 of the 10 bytes; the next call returns the other 6.
  EXPECT_EQ(TCP_ReceiveMessage(p.client, buf, 4, &outLen, 7), 4);
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(ten.begin(), ten.begin() + 4));
  EXPECT_EQ(TCP_ReceiveMessage(p.client, buf, sizeof buf, &outLen, 7), 6);
  EXPECT_EQ(Bytes(buf, buf + 6), Bytes(ten.begin() + 4, ten.end()));
  EXPECT_EQ(outLen, 6);
}

TEST(TcpFraming, MessageLargerThanBufferStaysUnread) {
  Pair p;
  ASSERT_TRUE(p.ok());
  const Bytes msg = pattern(300);
  // 0x2C 0x01 is 300 in little-endian, more than the 256-byte buffer.
  write_all(p.server, concat({0x2C, 0x01}, msg));
  Bytes small(256);
  unsigned short outLen = 0;
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, small.data(), 256, &outLen, 1, 2), TCP_ERR_TOO_LARGE);
  // The header has been consumed but the message has not, so a caller must read or skip these 300
  // bytes before the next receive.
  EXPECT_EQ(read_exact(p.client, 300), msg);

  // A 32-bit header above what the 16-bit out length can report: refused the same way.
  write_all(p.server, {0x00, 0x01, 0x00, 0x00, 'A', 'B'});
  Bytes big(200000);
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, big.data(), 200000, &outLen, 9, 2), TCP_ERR_TOO_LARGE);
  EXPECT_EQ(read_exact(p.client, 2), (Bytes{'A', 'B'}));
}

TEST(TcpFraming, LengthsTheHeaderCannotCarryAreRefusedUnsent) {
  struct Bound {
    int type;
    int max;
  };
  // Each bound is the field's maximum less what the header adds: 65535 - 2, 9999 - 4, 65535 - 8.
  // Types 8 and 9 are absent because their 32-bit field holds any int length, and type 7 because
  // it has no field.
  const std::vector<Bound> bounds = {{1, 65535}, {2, 65533}, {3, 65535}, {4, 65533},
                                     {5, 9999},  {6, 9995},  {90, 65527}};
  Pair p;
  ASSERT_TRUE(p.ok());
  // Longer than every length passed below, so the pointer stays valid for the whole of it even
  // where the send is refused.
  const Bytes msg = pattern(70001);
  for (const auto &b : bounds) {
    SCOPED_TRACE("type " + std::to_string(b.type));
    EXPECT_EQ(TCP_SendMessageEx(p.client, msg.data(), b.max + 1, b.type, 2), TCP_ERR_SEND);
    // EMSGSIZE tells a refused length from a real send failure, which shares the same result code.
    EXPECT_EQ(TCP_GetError(), EMSGSIZE);
    EXPECT_TRUE(nothing_waiting(p.server));
    // The largest length that fits goes through whole.
    auto back = std::async(std::launch::async, [&] {
      Bytes buf(70000);
      unsigned short outLen = 0;
      return TCP_ReceiveMessageEx(p.server, buf.data(), 70000, &outLen, b.type, 5);
    });
    EXPECT_EQ(TCP_SendMessageEx(p.client, msg.data(), b.max, b.type, 5), b.max);
    EXPECT_EQ(back.get(), b.max);
  }
  // Cut to 16 bits, 70000 would be announced as 4464 and the receiver would lose its place in the
  // stream.
  EXPECT_EQ(TCP_SendMessage(p.client, msg.data(), 70000, 1), TCP_ERR_SEND);
  EXPECT_TRUE(nothing_waiting(p.server));
}

TEST(TcpErrors, UnknownHeaderTypes) {
  Pair p;
  ASSERT_TRUE(p.ok());
  uint8_t buf[8] = {1, 2, 3};
  // These are the values just outside the valid ones: 0 and 10 around 1 to 9, 89 and 91 around 90,
  // and a negative.
  for (int type : {0, 10, 89, 91, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(TCP_SendMessage(p.client, buf, 3, type), TCP_ERR_HEADER_TYPE);
    // With a time-out of 0 and no data the result is still the header type error, so the type is
    // checked before any waiting.
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, type, 0),
              TCP_ERR_HEADER_TYPE);
  }
  EXPECT_TRUE(nothing_waiting(p.server, 200));
}

TEST(TcpErrors, BadArgumentsAndMalformedHeaders) {
  Pair p;
  ASSERT_TRUE(p.ok());
  uint8_t buf[8];
  // A null message is refused only with a length above zero; with length 0 it is a valid empty
  // send.
  EXPECT_EQ(TCP_SendMessage(p.client, nullptr, 5, 1), TCP_ERR_SEND);
  EXPECT_EQ(TCP_SendMessage(p.client, buf, -1, 1), TCP_ERR_SEND);
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, nullptr, 5, nullptr, 1, 0), TCP_ERR_RECEIVE);
  // Size 0 has to be refused for type 7, because a recv of zero bytes returns 0, just as it does
  // when the peer has closed.
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, 0, nullptr, 7, 0), TCP_ERR_RECEIVE);
  EXPECT_EQ(TCP_GetError(), EINVAL);
  // Non-digits in an ASCII header; an including header below its own size.
  write_all(p.server, {'0', '0', 'x', '1'});
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 5, 2), TCP_ERR_RECEIVE);
  // Type 2 counts its own two bytes, so a field of 1 would mean a length of -1. A field of 0 is
  // accepted as empty.
  write_all(p.server, {0x01, 0x00});
  EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 2, 2), TCP_ERR_RECEIVE);
  EXPECT_EQ(TCP_GetError(), EBADMSG);
}

TEST(TcpErrors, RefusedPortAndUnknownHost) {
  int l = TCP_AcceptConnection("127.0.0.1", 0);
  ASSERT_GT(l, 0);
  unsigned short port = local_port(l);
  // Closing the listener leaves a port number that was just free and has nobody listening, so the
  // connect is refused at once instead of running into the time-out.
  TCP_Disconnect(l);
  EXPECT_EQ(TCP_ConnectEx("127.0.0.1", port, 2), TCP_ERR_CONNECT);
  EXPECT_EQ(TCP_GetError(), ECONNREFUSED);
  EXPECT_EQ(TCP_Connect("127.0.0.1", port), TCP_ERR_CONNECT);
  // An empty host is an error when connecting, while an empty address means any interface when
  // listening.
  EXPECT_EQ(TCP_Connect("", port), TCP_ERR_HOST_NOT_FOUND);
  EXPECT_EQ(TCP_ConnectEx(nullptr, port, 1), TCP_ERR_HOST_NOT_FOUND);
}

TEST(TcpErrors, PeerClosesBeforeOrInsideMessage) {
  uint8_t buf[64];
  {
    Pair p;
    ASSERT_TRUE(p.ok());
    TCP_Disconnect(p.server);
    p.server = -1;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 1, 2), TCP_ERR_PEER_CLOSED);
  }
  {
    Pair p;
    ASSERT_TRUE(p.ok());
    write_all(p.server, {0x0A, 0x00, 'a', 'b', 'c'});  // 10 announced, 3 sent
    TCP_Disconnect(p.server);
    p.server = -1;
    // A close in the middle of a message is reported as the peer's close, not as a short message.
    EXPECT_EQ(TCP_ReceiveMessage(p.client, buf, sizeof buf, nullptr, 1), TCP_ERR_PEER_CLOSED);
  }
  {
    Pair p;
    ASSERT_TRUE(p.ok());
    write_all(p.server, {'0', '0'});  // inside the header
    TCP_Disconnect(p.server);
    p.server = -1;
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 5, 2), TCP_ERR_PEER_CLOSED);
    // The failed call above has already consumed the two header bytes; otherwise type 7 would
    // return 2 here. Type 7 also reports the close as an error rather than as length 0.
    EXPECT_EQ(TCP_ReceiveMessageEx(p.client, buf, sizeof buf, nullptr, 7, 2), TCP_ERR_PEER_CLOSED);
  }
}

}  // namespace
