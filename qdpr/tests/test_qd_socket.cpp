// The socket library: argument checks, loopback connections through records, time-outs,
// keep-alive, the loopback pair, vector receive and the address helpers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "morvo_test_time.h"
#include "socket_test_util.h"

namespace {

using sockettest::Listen;
using sockettest::SocketTraceRecorder;

// The initialiser runs before main, which is when the environment has to be registered. The
// framework owns the object afterwards, so the pointer is never deleted here.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new sockettest::StartedLibrary);

// The lowest free descriptor number: unchanged when no call opened anything.
int NextDescriptor() {
  // dup takes the lowest free number and close gives it back, so the probe itself leaves the
  // descriptor table as it was.
  int fd = dup(0);
  close(fd);
  return fd;
}

// Each case pairs one call with the exact status number it must return. The order of checks
// matters too: with family, type and protocol all wrong, the result is 97, the family's answer,
// and not the 22 of a bad type.
TEST(QdSocket, BadLibraryCodesAreRefusedWithoutASystemCall) {
  QD_SOCKET a, b;
  QD_SOCKADDR addr;
  // The two times are given, but the on/off member is left at -1.
  const QD_KEEPALIVE noOnOff = {-1, 30, 10};
  const struct {
    const char *what;
    std::function<QD_STATUS()> call;
    QD_STATUS want;
  } cases[] = {
      {"family 0", [&] { return QD_SocketCreate(&a, 0, 16, 256); }, 97},
      {"family 1", [&] { return QD_SocketCreate(&a, 1, 16, 256); }, 38},
      {"family 10", [&] { return QD_SocketCreate(&a, 10, 16, 256); }, 38},
      {"family 3", [&] { return QD_SocketCreate(&a, 3, 16, 256); }, 97},
      {"type 1", [&] { return QD_SocketCreate(&a, 2, 1, 256); }, 22},
      {"protocol 6", [&] { return QD_SocketCreate(&a, 2, 16, 6); }, 22},
      {"bad family before bad type", [&] { return QD_SocketCreate(&a, 3, 1, 6); }, 97},
      {"shutdown 2", [&] { return QD_SocketShutdown(&a, 2); }, 22},
      {"buffer option 9", [&] { return QD_SocketSetBufferSize(&a, 9, 4096); }, 22},
      {"parse family 10", [&] { return QD_SockAddrObjParse(&addr, "1.2.3.4", 10, 1, 0); }, 38},
      {"parse family 0", [&] { return QD_SockAddrObjParse(&addr, "1.2.3.4", 0, 1, 0); }, 97},
      {"make", [&] { return QD_SockAddrObjMake(&addr, 1, 2); }, 38},
      {"resolve hint 10", [&] { return QD_SockAddrObjResolve(&addr, "localhost", 0, 10); }, 38},
      {"pair family 3", [&] { return QD_SocketPair(&a, &b, 3, 16, 0); }, 38},
      {"pair datagram", [&] { return QD_SocketPair(&a, &b, 2, 32, 0); }, 38},
      {"pair udp", [&] { return QD_SocketPair(&a, &b, 2, 16, 512); }, 38},
      {"keep-alive times without on/off", [&] { return QD_SocketSetKeepAliveEx(&a, &noOnOff); },
       38},
      {"ip to text family 10", [&] {
         char text[32];
         const uint8_t ip[4] = {1, 2, 3, 4};
         return QD_SockAddrIpToText(10, ip, 4, text, sizeof text);
       }, 97},
  };
  SocketTraceRecorder traces;
  for (const auto &c : cases) {
    // Both records start empty on each pass, so the checks after the call show that a refused call
    // left the first one without descriptor or tag.
    QD_SocketInit(&a);
    QD_SocketInit(&b);
    const int before = NextDescriptor();
    EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(NextDescriptor(), before) << c.what;
    EXPECT_EQ(a.socket, -1) << c.what;
    EXPECT_EQ(a.tag, 0u) << c.what;
    EXPECT_EQ(QD_SocketIsValid(&a), 0) << c.what;
  }
  // The recorder has been listening since before the first case, so an empty list covers the whole
  // table.
  EXPECT_TRUE(traces.seen.empty());
}

TEST(QdSocket, RefusedConnectIsTracedOnce) {
  QD_SOCKET listener, client;
  QD_SOCKADDR addr;
  // A real listener is opened and closed again just to obtain a port number that refuses
  // connections; addr keeps the number after the close.
  ASSERT_EQ(Listen(&listener, &addr), 0);
  ASSERT_EQ(QD_SocketClose(&listener), 0);  // nobody listens on that port any more
  ASSERT_EQ(QD_SocketCreate(&client, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
  // Started only after the setup calls, so the single expected entry can come from nothing but the
  // connect.
  SocketTraceRecorder traces;
  // With -1 the connect has no time-out, and the refusal is the direct result of the system call.
  // That is why the trace names connect and carries the plain errno value.
  EXPECT_EQ(QD_SocketConnect(&client, &addr, -1), QD_ECONNREFUSED);
  ASSERT_EQ(traces.seen.size(), 1u);
  EXPECT_EQ(traces.seen[0].function, "connect");
  EXPECT_EQ(traces.seen[0].error, ECONNREFUSED);
  EXPECT_EQ(traces.seen[0].category, "qdpr/socket");
  EXPECT_EQ(traces.seen[0].level, 30);
  QD_SocketClose(&client);

  // The timed form learns the refusal from the socket's pending error.
  ASSERT_EQ(QD_SocketCreate(&client, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
  EXPECT_EQ(QD_SocketConnect(&client, &addr, 2000), QD_ECONNREFUSED);
  // A timed connect has to work in non-blocking mode; the flag must be taken off again on the
  // failure path too, or later calls on the socket would stop waiting.
  EXPECT_EQ(fcntl(client.socket, F_GETFL) & O_NONBLOCK, 0);
  QD_SocketClose(&client);
}

TEST(QdSocket, LoopbackConnectAcceptSendReceive) {
  QD_SOCKET listener, client, served;
  QD_SOCKADDR addr;
  ASSERT_EQ(Listen(&listener, &addr), 0);
  ASSERT_EQ(QD_SocketCreate(&client, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
  EXPECT_EQ(client.tag, static_cast<uint32_t>(QD_SOCKET_TAG));
  // One thread can play both sides because the kernel completes the handshake for a listening
  // socket. The connect returns before anything has called accept.
  ASSERT_EQ(QD_SocketConnect(&client, &addr, 2000), 0);
  // The timed connect left the blocking socket blocking.
  EXPECT_EQ(fcntl(client.socket, F_GETFL) & O_NONBLOCK, 0);

  QD_SocketInit(&served);
  // The accept allocates the peer's address and hands it over. The caller frees it with
  // QD_SockAddrFree, which also sets the pointer to null.
  QD_SOCKADDR *peer = nullptr;
  ASSERT_EQ(QD_SocketAccept(&served, &peer, &listener), 0);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(served.tag, static_cast<uint32_t>(QD_SOCKET_TAG));
  uint8_t ip[4];
  ASSERT_EQ(QD_SockAddrGetIp(peer, ip, sizeof ip), 0);
  EXPECT_EQ(ip[0], 127);
  EXPECT_EQ(ip[3], 1);
  QD_SockAddrFree(&peer);
  EXPECT_EQ(peer, nullptr);

  uint32_t n = 0;
  ASSERT_EQ(QD_SocketSend(&client, &n, "payment", 7, 0), 0);
  EXPECT_EQ(n, 7u);
  char got[16] = {};
  // The 2000 ms limit turns lost data into a failed assertion instead of a test that hangs.
  ASSERT_EQ(QD_SocketRecvFromObjTimed(&served, &n, got, sizeof got, 0, nullptr, 2000), 0);
  EXPECT_EQ(std::string(got, n), "payment");

  // The peer's close reads as 0 bytes with success.
  ASSERT_EQ(QD_SocketShutdown(&client, QD_SHUT_SEND), 0);
  ASSERT_EQ(QD_SocketRecvFromObjTimed(&served, &n, got, sizeof got, 0, nullptr, 2000), 0);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(QD_SocketClose(&client), 0);
  EXPECT_EQ(client.tag, 0u);
  EXPECT_EQ(client.socket, -1);

  // A descriptor closed underneath: the close reports it and still clears the record.
  ASSERT_EQ(close(served.socket), 0);
  SocketTraceRecorder traces;
  EXPECT_EQ(QD_SocketClose(&served), QD_EBADF);
  EXPECT_EQ(served.tag, 0u);
  EXPECT_EQ(served.socket, -1);
  ASSERT_EQ(traces.seen.size(), 1u);
  EXPECT_EQ(traces.seen[0].function, "closesocket");
  QD_SocketClose(&listener);
}

TEST(QdSocket, ReceiveWaitsTheRecordsTimeOut) {
  QD_SOCKET a, b;
  ASSERT_EQ(QD_SocketPair(&a, &b, 0, 0, 0), 0);
  ASSERT_EQ(QD_SocketSetRecvTimeout(&b, 500), 0);
  char buffer[8];
  // A value the receive cannot produce with this 8-byte buffer, so the 0 checked after the
  // time-out shows that the count is written on failure as well.
  uint32_t n = 99;
  const uint64_t start = morvo_test::NowMs();
  EXPECT_EQ(QD_SocketRecv(&b, &n, buffer, sizeof buffer, 0), QD_ETIMEDOUT);
  // The wait is checked 20 ms below the 500 that was set, to allow for clock rounding. There is no
  // upper bound, since a loaded machine may wake the thread late.
  EXPECT_GE(morvo_test::NowMs() - start, 480u);
  EXPECT_EQ(n, 0u);
  // Nothing was taken: what comes next is received whole.
  ASSERT_EQ(QD_SocketSend(&a, &n, "x", 1, 0), 0);
  ASSERT_EQ(QD_SocketRecv(&b, &n, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(n, 1u);
  QD_SocketClose(&a);
  QD_SocketClose(&b);
}

TEST(QdSocket, TimedConnectToAFullBacklogTimesOut) {
  QD_SOCKET listener;
  QD_SOCKADDR addr;
  // A backlog of 0 keeps the accept queue as short as the system allows, so few connections are
  // needed to fill it.
  ASSERT_EQ(Listen(&listener, &addr, 0), 0);
  // Fill the accept queue: connections nobody accepts, until one no longer completes.
  QD_SOCKET fillers[16];
  int filled = 0;
  QD_STATUS rc = 0;
  while (filled < 16 && rc == 0) {
    ASSERT_EQ(QD_SocketCreate(&fillers[filled], QD_AF_INET, QD_SOCK_STREAM, 0), 0);
    // The index advances even when the connect fails, so filled also counts the socket that timed
    // out and the loop at the end closes it with the rest. With a time-out on the second connect,
    // for example, filled is 2.
    rc = QD_SocketConnect(&fillers[filled++], &addr, 300);
  }
  // Without this check, 16 successful connects would leave rc at 0 and the measured connect below
  // would not be testing a full queue.
  ASSERT_EQ(rc, QD_ETIMEDOUT) << "the backlog never filled";

  QD_SOCKET client;
  ASSERT_EQ(QD_SocketCreate(&client, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
  const uint64_t start = morvo_test::NowMs();
  EXPECT_EQ(QD_SocketConnect(&client, &addr, 1000), QD_ETIMEDOUT);
  EXPECT_GE(morvo_test::NowMs() - start, 980u);
  // The blocking state is checked twice, as the library reports it for the record and as the
  // kernel holds it for the descriptor, because a timed-out connect must leave the two in
  // agreement.
  uint8_t mode = 0;
  QD_SocketGetBlocking(&client, &mode);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(fcntl(client.socket, F_GETFL) & O_NONBLOCK, 0);
  QD_SocketClose(&client);
  for (int i = 0; i < filled; ++i) QD_SocketClose(&fillers[i]);
  QD_SocketClose(&listener);
}

// Asks the kernel directly instead of the library's getters, so a setter is checked independently.
// If getsockopt fails, the result stays -1, which no expected value in these tests equals.
int IntOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}

TEST(QdSocket, KeepAliveSettings) {
  // A member of -1 means not given. The two refused cases differ in what they leave behind: with
  // on/off present but one time absent, keep-alive is still switched on before QD_ENOSYS comes
  // back; with on/off absent, nothing changes and it reads 0.
  const struct {
    QD_KEEPALIVE settings;
    QD_STATUS want;
    int keepalive, idle, interval;  // read back; -1 = not checked
  } cases[] = {
      {{1, 30, -1}, QD_ENOSYS, 1, -1, -1},  // the plain option only
      {{-1, 30, 10}, QD_ENOSYS, 0, -1, -1}, // nothing at all
      {{1, 30, 10}, 0, 1, 30, 10},
      {{0, -1, -1}, 0, 0, -1, -1},
  };
  for (const auto &c : cases) {
    QD_SOCKET s;
    ASSERT_EQ(QD_SocketCreate(&s, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
    EXPECT_EQ(QD_SocketSetKeepAliveEx(&s, &c.settings), c.want) << c.settings.onoff;
    int32_t on = -1;
    // Read back even after a refused call, since what such a call leaves set is part of what is
    // being checked.
    ASSERT_EQ(QD_SocketGetKeepAlive(&s, &on), 0);
    EXPECT_EQ(on, c.keepalive);
    if (c.idle >= 0) {
      EXPECT_EQ(IntOption(s.socket, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
      EXPECT_EQ(IntOption(s.socket, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
    }
    QD_SocketClose(&s);
  }
}

TEST(QdSocket, NoDelayIsSetAndClearedAndRefusedWithoutASocket) {
  QD_SOCKET s;
  ASSERT_EQ(QD_SocketCreate(&s, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP), 0);
  EXPECT_EQ(IntOption(s.socket, IPPROTO_TCP, TCP_NODELAY), 0);
  // The argument counts as a truth value: 5 is stored as 1, not passed on as a number.
  EXPECT_EQ(QD_SocketSetNoDelay(&s, 5), 0);
  EXPECT_EQ(IntOption(s.socket, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(QD_SocketSetNoDelay(&s, 0), 0);
  EXPECT_EQ(IntOption(s.socket, IPPROTO_TCP, TCP_NODELAY), 0);
  QD_SocketClose(&s);
  // The close emptied the record, so there is no descriptor left to set the option on and the call
  // has to report a failure.
  EXPECT_NE(QD_SocketSetNoDelay(&s, 1), 0);
}

TEST(QdSocket, PairIsConnectedBothWays) {
  QD_SOCKET a, b;
  // Type and protocol are spelled out here, while other tests pass 0 for both; the two forms are
  // accepted alike. Family 0 is accepted as well, unlike in QD_SocketCreate.
  ASSERT_EQ(QD_SocketPair(&a, &b, 0, 16, 256), 0);
  uint8_t mode = 0;
  QD_SocketGetBlocking(&b, &mode);
  EXPECT_EQ(mode, 1);
  uint32_t n = 0;
  char got[8] = {};
  ASSERT_EQ(QD_SocketSend(&a, &n, "ab", 2, 0), 0);
  ASSERT_EQ(QD_SocketRecvFromObjTimed(&b, &n, got, sizeof got, 0, nullptr, 2000), 0);
  EXPECT_EQ(std::string(got, n), "ab");
  ASSERT_EQ(QD_SocketSend(&b, &n, "cd", 2, 0), 0);
  ASSERT_EQ(QD_SocketRecvFromObjTimed(&a, &n, got, sizeof got, 0, nullptr, 2000), 0);
  EXPECT_EQ(std::string(got, n), "cd");
  QD_SocketClose(&a);
  QD_SocketClose(&b);
}

TEST(QdSocket, VectorReceiveReportsATruncatedDatagram) {
  QD_SOCKET rx, tx;
  QD_SOCKADDR addr;
  ASSERT_EQ(QD_SocketCreate(&rx, QD_AF_INET, QD_SOCK_DGRAM, QD_IPPROTO_UDP), 0);
  ASSERT_EQ(QD_SocketCreate(&tx, QD_AF_INET, QD_SOCK_DGRAM, QD_IPPROTO_UDP), 0);
  // Port 0 lets the kernel choose a free port at the bind. The local address is then read back
  // into the same record, which gives the sender its real destination.
  ASSERT_EQ(QD_SockAddrObjParse(&addr, "127.0.0.1", QD_AF_INET, 0, 0), 0);
  ASSERT_EQ(QD_SocketBindObj(&rx, &addr), 0);
  ASSERT_EQ(QD_SocketGetLocalAddrObj(&rx, &addr), 0);

  // Ten bytes in two pieces by the vector send.
  char head[] = "012345", tail[] = "6789";
  // The lengths leave out the terminating NUL of each array, so exactly 6 + 4 = 10 bytes travel as
  // one datagram.
  QD_IOVEC out[2] = {{head, 6}, {tail, 4}};
  QD_MSGHDR sendMsg = {nullptr, 0, out, 2, nullptr, 0, 0};
  uint32_t n = 0;
  ASSERT_EQ(QD_SocketSendMsgObj(&tx, &n, &sendMsg, 0, &addr, -1), 0);
  EXPECT_EQ(n, 10u);

  // Room for 4 + 4 = 8 of the 10 bytes. A datagram is taken whole or cut, so "89" is lost, the
  // count is 8 and the flag is the only sign of the loss.
  char a[4], b[4];
  QD_IOVEC in[2] = {{a, 4}, {b, 4}};
  // The flags member starts at 0 and is filled by the receive, so the truncation bit found there
  // comes from the call.
  QD_MSGHDR msg = {nullptr, 0, in, 2, nullptr, 0, 0};
  QD_SOCKADDR sender;
  ASSERT_EQ(QD_SocketRecvMsgObj(&rx, &n, &msg, 0, &sender, 2000), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(msg.flags, static_cast<uint32_t>(QD_MSG_TRUNC));
  EXPECT_EQ(std::string(a, 4) + std::string(b, 4), "01234567");
  // The sender was never bound by hand; its loopback address was picked by the kernel when it sent
  // to 127.0.0.1.
  EXPECT_EQ(sender.family, 2);
  EXPECT_EQ(sender.addr[0], 127);
  QD_SocketClose(&rx);
  QD_SocketClose(&tx);
}

TEST(QdSocket, AddressTexts) {
  QD_SOCKADDR addr;
  ASSERT_EQ(QD_SockAddrObjParse(&addr, "*", QD_AF_INET, 8080, 0), 0);
  const uint8_t any[4] = {0, 0, 0, 0};
  EXPECT_EQ(memcmp(addr.addr, any, 4), 0);
  uint16_t port = 0;
  ASSERT_EQ(QD_SockAddrObjGetPort(&addr, &port), 0);
  EXPECT_EQ(port, 8080);
  // The record keeps the port in network byte order, 0x1F90 as the bytes 1F 90, while the getter
  // above converts it to host order.
  EXPECT_EQ(addr.port, htons(8080));

  QD_SOCKADDR *handle = nullptr;
  EXPECT_EQ(QD_SockAddrParse(&handle, "255.255.255.255", QD_AF_INET, 1, 0), QD_EINVAL);
  EXPECT_EQ(handle, nullptr);
  for (const char *bad : {"1.2.3", "1.2.3.256", "host", ""})
    EXPECT_EQ(QD_SockAddrObjParse(&addr, bad, QD_AF_INET, 1, 0), QD_EINVAL) << bad;

  uint8_t ip[4] = {};
  // As plain text to bytes, this address is accepted, although the parser that builds an address
  // record refused it above. The two entry points must not be made to share that refusal.
  ASSERT_EQ(QD_SockAddrTextToIp(QD_AF_INET, "255.255.255.255", ip, 4), 0);
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(ip, ones, 4), 0);
  EXPECT_EQ(QD_SockAddrTextToIp(QD_AF_INET, "10.0.0.1", ip, 3), QD_EINVAL);
  ASSERT_EQ(QD_SockAddrTextToIp(QD_AF_INET, "10.20.30.40", ip, 4), 0);

  char text[16];
  ASSERT_EQ(QD_SockAddrIpToText(QD_AF_INET, ip, 4, text, sizeof text), 0);
  EXPECT_STREQ(text, "10.20.30.40");
  EXPECT_EQ(QD_SockAddrIpToText(QD_AF_INET, ip, 4, text, 11), QD_ENOSPC);  // 12 with the NUL
  EXPECT_EQ(QD_SockAddrIpToText(QD_AF_INET, ip, 3, text, sizeof text), QD_EINVAL);

  // The bytes 10, 20, 30, 40 are 0A, 14, 1E, 28 in hexadecimal. Host order gives the number
  // 0x0A141E28; network order keeps those bytes in that sequence in memory, which a little-endian
  // machine reads as 0x281E140A.
  uint32_t value = 0;
  ASSERT_EQ(QD_IpFromBytes(ip, &value, QD_IPORDER_HOST), 0);
  EXPECT_EQ(value, 0x0A141E28u);
  ASSERT_EQ(QD_IpFromBytes(ip, &value, QD_IPORDER_NETWORK), 0);
  EXPECT_EQ(value, htonl(0x0A141E28u));
  uint8_t back[4] = {};
  // value still holds the network form from the call above, so the same order must be named to get
  // the original bytes back.
  ASSERT_EQ(QD_IpToBytes(value, QD_IPORDER_NETWORK, back), 0);
  EXPECT_EQ(memcmp(back, ip, 4), 0);
  EXPECT_EQ(QD_IpToBytes(value, 1, back), QD_EINVAL);
}

TEST(QdSocket, ResolveKnownAndUnknownNames) {
  QD_SOCKADDR *addr = nullptr;
  ASSERT_EQ(QD_SockAddrResolve(&addr, "localhost", 0, 0), 0);
  uint8_t ip[4];
  ASSERT_EQ(QD_SockAddrGetIp(addr, ip, sizeof ip), 0);
  EXPECT_EQ(ip[0], 127);
  // Starts at a value other than the expected 0, so the check proves that the getter wrote it.
  uint16_t port = 1;
  ASSERT_EQ(QD_SockAddrGetPort(addr, &port), 0);
  EXPECT_EQ(port, 0);
  QD_SockAddrFree(&addr);

  SocketTraceRecorder traces;
  EXPECT_EQ(QD_SockAddrResolve(&addr, "", 0, 2), QD_ERROR_GENERIC_SOCKET);
  // A failed lookup hands out no address, so there is nothing to free after it.
  EXPECT_EQ(addr, nullptr);
  ASSERT_EQ(traces.seen.size(), 1u);
  EXPECT_EQ(traces.seen[0].function, "gethostbyname");
}

TEST(QdSocket, ErrorsAndHostName) {
  // Error source 2 reads the socket errors (errno) once the library is started.
  errno = ECONNRESET;
  int32_t value = 0;
  char text[64];
  ASSERT_EQ(QD_ErrorSourceGet(QD_ERRSOURCE_READER2, &value, 4, text, sizeof text), 0);
  EXPECT_EQ(value, ECONNRESET);
  EXPECT_GT(strlen(text), 0u);
  // Two bytes cannot hold the 32-bit error value, so the size is refused rather than the value
  // cut.
  EXPECT_EQ(QD_SocketErrorRead(&value, 2, nullptr, 0), QD_EINVAL);

  char name[1000];
  // The filler shows how far the call writes: byte 255 becomes a NUL and byte 256 keeps its x, so
  // at most 256 bytes are used however large the buffer is.
  memset(name, 'x', sizeof name);
  ASSERT_EQ(QD_SocketHostName(name, sizeof name), 0);
  EXPECT_EQ(name[255], '\0');
  EXPECT_EQ(name[256], 'x');
  EXPECT_GT(strlen(name), 0u);
}

// Follows the count through its steps: 1 from the environment, 2 after the startup, 1 after the
// first cleanup, with the optional entry points still bound, and 0 after the second, which unbinds
// them.
TEST(QdSocket, StartupIsCounted) {
  // The environment started the library once.
  ASSERT_EQ(QD_SocketStartup(), 0);
  ASSERT_EQ(QD_SocketCleanup(), 0);
  EXPECT_EQ(QD_SocketOptionalBound(), 1);
  ASSERT_EQ(QD_SocketCleanup(), 0);
  EXPECT_EQ(QD_SocketOptionalBound(), 0);
  // Without the optional entry points the vector forms are not offered.
  QD_SOCKET a, b;
  // Creating a pair still works with the count at 0; only the optional functions are gone.
  ASSERT_EQ(QD_SocketPair(&a, &b, 0, 0, 0), 0);
  QD_IOVEC v = {nullptr, 0};
  QD_MSGHDR msg = {nullptr, 0, &v, 1, nullptr, 0, 0};
  uint32_t n = 0;
  EXPECT_EQ(QD_SocketSendMsgObj(&a, &n, &msg, 0, nullptr, -1), QD_ENOSYS);
  // ... and the one-shot wait falls back to select, which refuses a record without its tag.
  QD_SOCKET untagged = a;
  untagged.tag = 0;
  QD_SOCKET_EVENT ev = {&untagged, 0, QD_SOCKEV_WRITE, 0};
  EXPECT_EQ(QD_SocketSetWaitOnce(&n, &ev, 1, 0), QD_EBADFD);
  // The count is already 0, so one more cleanup is an error and does not go below it. The startup
  // that follows restores the count of 1 that the environment expects to find.
  EXPECT_EQ(QD_SocketCleanup(), QD_WSANOTINITIALISED);
  ASSERT_EQ(QD_SocketStartup(), 0);
  EXPECT_EQ(QD_SocketOptionalBound(), 1);
  QD_SocketClose(&a);
  QD_SocketClose(&b);
}

}  // namespace
