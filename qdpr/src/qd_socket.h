/* The runtime's socket library: a caller-owned socket record over BSD sockets, IPv4 addresses
 * as 16-byte records or allocated handles, time-outs kept per record, and every failure as a
 * QD_STATUS.
 *
 * Traced, below, means: the errno of the failing call goes to the trace layer as one
 * QD_TRACEMSG_WINSOCK record (level 30, category "qdpr/socket", the operation's call name)
 * and comes back as the status of that errno. Bad library codes are refused before any call
 * and are not traced. Sends never raise SIGPIPE. IPv4 only. */
#ifndef QD_SOCKET_H
#define QD_SOCKET_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QD_SOCKET_TAG 0x50C437 /* tag of a record holding an open socket */

/* The socket record, owned by the caller and used in place. */
typedef struct QD_SOCKET {
  int32_t socket;      /* descriptor, -1 when there is none */
  int32_t recvTimeout; /* ms a receive whose own time-out is not positive waits, when > 0 */
  int32_t sendTimeout; /* the same for sends */
  int32_t blocking;    /* 1 blocking, 0 non-blocking, as last set by create or SetBlocking */
  uint32_t tag;        /* QD_SOCKET_TAG while open, else 0 */
} QD_SOCKET;

/* An IPv4 address, byte for byte a struct sockaddr_in. */
typedef struct QD_SOCKADDR {
  uint16_t family;  /* 2 */
  uint16_t port;    /* network byte order */
  uint8_t addr[4];  /* network byte order, first octet first */
  uint8_t zero[8];
} QD_SOCKADDR;

/* Keep-alive settings; -1 in a field means not given. */
typedef struct QD_KEEPALIVE {
  int32_t onoff;
  int32_t idle;     /* seconds */
  int32_t interval; /* seconds */
} QD_KEEPALIVE;

typedef struct QD_IOVEC {
  void *base;
  uint32_t len;
} QD_IOVEC;

/* Message record of the vector forms; name and control are not used. */
typedef struct QD_MSGHDR {
  void *name;
  int32_t namelen;
  QD_IOVEC *iov;
  uint32_t iovcount;
  void *control;
  uint32_t controllen;
  uint32_t flags; /* written by the receive form */
} QD_MSGHDR;

/* Library codes. */
#define QD_AF_INET 2
#define QD_SOCK_STREAM 16
#define QD_SOCK_DGRAM 32
#define QD_IPPROTO_TCP 256
#define QD_IPPROTO_UDP 512
#define QD_SHUT_RECV 3
#define QD_SHUT_SEND 4
#define QD_SHUT_BOTH 5
#define QD_SOCKOPT_SNDBUF 7
#define QD_SOCKOPT_RCVBUF 8

/* Message flags. */
#define QD_MSG_OOB 0x1
#define QD_MSG_PEEK 0x2
#define QD_MSG_DONTROUTE 0x4
#define QD_MSG_CTRUNC 0x8
#define QD_MSG_TRUNC 0x20
#define QD_MSG_WAITALL 0x100

/* Byte orders of QD_IpFromBytes / QD_IpToBytes. */
#define QD_IPORDER_HOST 2
#define QD_IPORDER_NETWORK 3

/* Start-up and errors. Start-up is counted; the first one binds the optional entry points
 * (poll wait, vector receive and send), the clean-up that balances the last one unbinds them.
 * A clean-up without start-up answers 403. */
QD_STATUS QD_SocketStartup(void);
QD_STATUS QD_SocketCleanup(void);
void QD_SocketBindOptional(void);
void QD_SocketUnbindOptional(void);
/* 1 when the optional entry points are bound (between start-up and the last clean-up). */
int QD_SocketOptionalBound(void);
/* Installs QD_SocketErrorRead as error source 2 and the errno mapper for socket traces. */
void QD_SocketErrorsRegister(void);
/* Reads errno: into value (size must be 4, else 22) and its system text into text. */
QD_STATUS QD_SocketErrorRead(void *value, uint32_t valuesize, char *text, uint32_t textsize);

/* The socket record. */
QD_STATUS QD_SocketInit(QD_SOCKET *sock);
QD_STATUS QD_SocketCreate(QD_SOCKET *sock, int32_t family, int32_t type, int32_t protocol);
/* Closes the descriptor ("closesocket"); the record is cleared (tag 0, socket -1) whatever the
 * result, since Linux releases the descriptor even when close reports a failure. */
QD_STATUS QD_SocketClose(QD_SOCKET *sock);
int QD_SocketIsValid(const QD_SOCKET *sock);
QD_STATUS QD_SocketShutdown(QD_SOCKET *sock, int32_t direction);
QD_STATUS QD_SocketBindObj(QD_SOCKET *sock, const QD_SOCKADDR *addr);
QD_STATUS QD_SocketBind(QD_SOCKET *sock, const QD_SOCKADDR *addr);
QD_STATUS QD_SocketReuseAddrOff(QD_SOCKET *sock);
QD_STATUS QD_SocketListen(QD_SOCKET *sock, int32_t backlog);
int32_t QD_SocketListenBacklogMax(void);
/* The new socket has the listening socket's blocking mode; the new record's flag is kept. */
QD_STATUS QD_SocketAcceptObj(QD_SOCKET *newsock, QD_SOCKADDR *peer, QD_SOCKET *listener);
QD_STATUS QD_SocketAccept(QD_SOCKET *newsock, QD_SOCKADDR **peer, QD_SOCKET *listener);
/* Time-out below 0: one plain connect. 0 or more: a non-blocking connect waited for that
 * long (110 on expiry); a blocking socket is blocking again afterwards. */
QD_STATUS QD_SocketConnectObj(QD_SOCKET *sock, const QD_SOCKADDR *addr, int32_t timeoutMs);
QD_STATUS QD_SocketConnect(QD_SOCKET *sock, const QD_SOCKADDR *addr, int32_t timeoutMs);
/* One-shot wait for events 1 (readable) or 4 (writable): 0 ready, 110 time-out, or the error. */
QD_STATUS QD_SocketWait(QD_SOCKET *sock, uint32_t events, int32_t timeoutMs);
QD_STATUS QD_SocketGetErrorRaw(QD_SOCKET *sock, int32_t *value);
QD_STATUS QD_SocketGetError(QD_SOCKET *sock, QD_STATUS *status);
QD_STATUS QD_SocketSetBlocking(QD_SOCKET *sock, int32_t mode);
QD_STATUS QD_SocketGetBlocking(const QD_SOCKET *sock, uint8_t *mode);
QD_STATUS QD_SocketSetKeepAlive(QD_SOCKET *sock, int32_t value);
QD_STATUS QD_SocketGetKeepAlive(QD_SOCKET *sock, int32_t *value);
/* TCP_NODELAY: a small write goes out at once instead of waiting for the peer's
 * acknowledgement of the last one. */
QD_STATUS QD_SocketSetNoDelay(QD_SOCKET *sock, int32_t value);
QD_STATUS QD_KeepAliveInit(QD_KEEPALIVE *settings);
/* Idle and interval both given: keep-alive with TCP_KEEPIDLE / TCP_KEEPINTVL ("WSAIoctl").
 * Otherwise the plain option, and 38 when only one of the times was given. */
QD_STATUS QD_SocketSetKeepAliveEx(QD_SOCKET *sock, const QD_KEEPALIVE *settings);
QD_STATUS QD_SocketGetLocalAddrObj(QD_SOCKET *sock, QD_SOCKADDR *addr);
QD_STATUS QD_SocketGetLocalAddr(QD_SOCKET *sock, QD_SOCKADDR **addr);
QD_STATUS QD_SocketBufferSize(QD_SOCKET *sock, int32_t option, int32_t *out, int32_t value);
QD_STATUS QD_SocketGetBufferSize(QD_SOCKET *sock, int32_t option, int32_t *value);
QD_STATUS QD_SocketSetBufferSize(QD_SOCKET *sock, int32_t option, int32_t value);
QD_STATUS QD_SocketGetLinger(QD_SOCKET *sock, uint32_t *onoff, uint32_t *seconds);
QD_STATUS QD_SocketSetLinger(QD_SOCKET *sock, int32_t onoff, int32_t seconds);
QD_STATUS QD_SocketGetRecvTimeout(const QD_SOCKET *sock, int32_t *ms);
QD_STATUS QD_SocketSetRecvTimeout(QD_SOCKET *sock, int32_t ms);
QD_STATUS QD_SocketGetSendTimeout(const QD_SOCKET *sock, int32_t *ms);
QD_STATUS QD_SocketSetSendTimeout(QD_SOCKET *sock, int32_t ms);
/* The host name, at most 256 bytes of the buffer used; its last used byte is always NUL. */
QD_STATUS QD_SocketHostName(char *buffer, uint32_t size);
/* A connected loopback stream pair: first = connecting end, second = accepted end. */
QD_STATUS QD_SocketPair(QD_SOCKET *first, QD_SOCKET *second, int32_t family, int32_t type,
                        int32_t protocol);
QD_STATUS QD_SocketPairLoopback(QD_SOCKET *first, QD_SOCKET *second, int32_t family);

/* Message flags between the library's values and the system's. */
int QD_SocketMsgFlagsToSystem(uint32_t flags);
uint32_t QD_SocketMsgFlagsFromSystem(int flags);

/* Receive and send. A time-out that is not positive means the record's; with an effective
 * time-out the call first waits for the socket (110 on expiry, nothing received or sent).
 * The out count is the bytes moved (0 after a failure); a receive of 0 bytes with result 0
 * means the peer closed. A send is one call: a partial send reports its count. */
QD_STATUS QD_SocketRecvFromObjTimed(QD_SOCKET *sock, uint32_t *count, void *buffer,
                                    uint32_t size, uint32_t flags, QD_SOCKADDR *peer,
                                    int32_t timeoutMs);
QD_STATUS QD_SocketRecvFromTimed(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                                 uint32_t flags, QD_SOCKADDR **peer, int32_t timeoutMs);
QD_STATUS QD_SocketRecv(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                        uint32_t flags);
QD_STATUS QD_SocketRecvFromObj(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                               uint32_t flags, QD_SOCKADDR *peer);
QD_STATUS QD_SocketRecvFrom(QD_SOCKET *sock, uint32_t *count, void *buffer, uint32_t size,
                            uint32_t flags, QD_SOCKADDR **peer);
/* Vector receive: more bytes than the buffers hold sets flags to exactly QD_MSG_TRUNC and
 * reports the buffers' total. */
QD_STATUS QD_SocketRecvMsgObj(QD_SOCKET *sock, uint32_t *count, QD_MSGHDR *msg, uint32_t flags,
                              QD_SOCKADDR *peer, int32_t timeoutMs);
QD_STATUS QD_SocketRecvMsg(QD_SOCKET *sock, uint32_t *count, QD_MSGHDR *msg, uint32_t flags,
                           QD_SOCKADDR **peer, int32_t timeoutMs);
QD_STATUS QD_SocketSendToObjTimed(QD_SOCKET *sock, uint32_t *count, const void *data,
                                  uint32_t length, uint32_t flags, const QD_SOCKADDR *dest,
                                  int32_t timeoutMs);
QD_STATUS QD_SocketSend(QD_SOCKET *sock, uint32_t *count, const void *data, uint32_t length,
                        uint32_t flags);
QD_STATUS QD_SocketSendToObj(QD_SOCKET *sock, uint32_t *count, const void *data,
                             uint32_t length, uint32_t flags, const QD_SOCKADDR *dest);
QD_STATUS QD_SocketSendTo(QD_SOCKET *sock, uint32_t *count, const void *data, uint32_t length,
                          uint32_t flags, const QD_SOCKADDR *dest);
QD_STATUS QD_SocketSendToTimed(QD_SOCKET *sock, uint32_t *count, const void *data,
                               uint32_t length, uint32_t flags, const QD_SOCKADDR *dest,
                               int32_t timeoutMs);
QD_STATUS QD_SocketSendMsgObj(QD_SOCKET *sock, uint32_t *count, const QD_MSGHDR *msg,
                              uint32_t flags, const QD_SOCKADDR *dest, int32_t timeoutMs);
QD_STATUS QD_SocketSendMsg(QD_SOCKET *sock, uint32_t *count, const QD_MSGHDR *msg,
                           uint32_t flags, const QD_SOCKADDR *dest, int32_t timeoutMs);

/* Addresses. Handles are 16-byte blocks the library allocates; an allocating operation that
 * fails frees its block and nulls the handle. */
QD_STATUS QD_SockAddrFree(QD_SOCKADDR **addr);
QD_STATUS QD_SockAddrObjDestroy(QD_SOCKADDR *addr);
/* Dotted IPv4 text ("*" = any address); 22 for a text that is not one, including
 * "255.255.255.255"; family 10 gives 38, other families 97. */
QD_STATUS QD_SockAddrObjParse(QD_SOCKADDR *addr, const char *text, int32_t family,
                              uint16_t port, int32_t unused);
QD_STATUS QD_SockAddrParse(QD_SOCKADDR **addr, const char *text, int32_t family, uint16_t port,
                           int32_t unused);
QD_STATUS QD_SockAddrObjMake(QD_SOCKADDR *addr, int32_t a, int32_t b);
QD_STATUS QD_SockAddrMake(QD_SOCKADDR **addr, int32_t a, int32_t b);
/* First IPv4 address of a host name, port 0; an unknown name gives 1000. */
QD_STATUS QD_SockAddrObjResolve(QD_SOCKADDR *addr, const char *name, int32_t unused,
                                int32_t familyHint);
QD_STATUS QD_SockAddrObjLookup(QD_SOCKADDR *addr, const char *name, int32_t unused,
                               int32_t familyHint);
QD_STATUS QD_SockAddrResolve(QD_SOCKADDR **addr, const char *name, int32_t unused,
                             int32_t familyHint);
QD_STATUS QD_SockAddrObjGetIp(const QD_SOCKADDR *addr, uint8_t *out, uint32_t room);
QD_STATUS QD_SockAddrGetIp(const QD_SOCKADDR *addr, uint8_t *out, uint32_t room);
QD_STATUS QD_SockAddrObjGetPort(const QD_SOCKADDR *addr, uint16_t *port);
QD_STATUS QD_SockAddrGetPort(const QD_SOCKADDR *addr, uint16_t *port);
QD_STATUS QD_SockAddrObjSetPort(QD_SOCKADDR *addr, uint16_t port);
QD_STATUS QD_SockAddrSetPort(QD_SOCKADDR *addr, uint16_t port);
QD_STATUS QD_SockAddrIpToText(int32_t family, const uint8_t *ip, uint32_t count, char *text,
                              uint32_t room);
QD_STATUS QD_SockAddrTextToIp(int32_t family, const char *text, uint8_t *out, uint32_t room);
QD_STATUS QD_IpFromBytes(const uint8_t *bytes, uint32_t *value, int32_t order);
QD_STATUS QD_IpToBytes(uint32_t value, int32_t order, uint8_t *bytes);
QD_STATUS QD_SockAddrObjLength(uint32_t *length, int32_t *family, const QD_SOCKADDR *addr);
QD_STATUS QD_SockAddrObjCopyOut(const void *sysaddr, uint32_t length, QD_SOCKADDR *target);

/* Shared with the other socket users of the tree: poll() over the entries for up to
 * timeoutMs (negative: without limit), resumed after signals with the time that is left.
 * The number of ready entries, 0 when the time passed, -1 with errno on failure. With no
 * entries it sleeps the time-out. */
struct pollfd;
int QD_PollMs(struct pollfd *fds, unsigned long count, int64_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
