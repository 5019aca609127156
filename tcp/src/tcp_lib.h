/* TCP library: blocking TCP/IPv4 with length-framed messages.
 *
 * Sockets are plain integers (TCP_SOCKET, negative = none). Every result is an int; negative
 * results are TCP_ERROR codes, and TCP_GetError gives the thread's errno after a failure.
 * Time-outs are in seconds; a negative time-out (-1) waits for ever.
 *
 * IPv4 addresses cross this interface as 32-bit numbers in host order (0x7F000001 is
 * 127.0.0.1); ports in host order.
 *
 * morvostone exports the 24 functions of TCP_EXPORTS by name (see tcp/tcp_exports.map and
 * morvo_link_tcp_exports in tcp/CMakeLists.txt); their ordinals are kept in that table.
 */
#ifndef TCP_LIB_H
#define TCP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int TCP_SOCKET;

#define TCP_INVALID_SOCKET (-1)
#define TCP_WAIT_FOREVER (-1)

/* Length header in front of each message (L = message length in bytes). */
typedef enum TCP_HEADER_TYPE {
  TCP_HEADER_LE16 = 1,        /* 2 bytes: L, little-endian */
  TCP_HEADER_LE16_INCL = 2,   /* 2 bytes: L + 2, little-endian */
  TCP_HEADER_BE16 = 3,        /* 2 bytes: L, big-endian */
  TCP_HEADER_BE16_INCL = 4,   /* 2 bytes: L + 2, big-endian */
  TCP_HEADER_ASCII4 = 5,      /* 4 ASCII decimal digits: L */
  TCP_HEADER_ASCII4_INCL = 6, /* 4 ASCII decimal digits: L + 4 */
  TCP_HEADER_NONE = 7,        /* no header: a receive returns what one recv delivers */
  TCP_HEADER_LE32 = 8,        /* 4 bytes: L, little-endian */
  TCP_HEADER_BE32 = 9,        /* 4 bytes: L, big-endian */
  TCP_HEADER_TYPE90 = 90      /* 10 bytes: L + 8 (LE16), 0, 1 (LE16), 0 x4, 1 */
} TCP_HEADER_TYPE;

/* Largest message length each header field can carry. */
#define TCP_MAX_LEN_16BIT 65535      /* types 1 and 3 */
#define TCP_MAX_LEN_16BIT_INCL 65533 /* types 2 and 4 (header counted) */
#define TCP_MAX_LEN_TYPE90 65527     /* type 90 (L + 8 in 16 bits) */
#define TCP_MAX_LEN_ASCII 9999       /* type 5 */
#define TCP_MAX_LEN_ASCII_INCL 9995  /* type 6 (header counted) */
/* A received message's length is reported in 16 bits. */
#define TCP_MAX_RECEIVE_LEN 65535

typedef enum TCP_ERROR {
  TCP_ERR_RECEIVE = -101,         /* receive failed (recv or the wait before it) */
  TCP_ERR_SEND = -102,            /* send failed, or a length its header cannot carry */
  TCP_ERR_SOCKET = -103,          /* socket creation failed */
  TCP_ERR_BIND = -105,            /* bind failed */
  TCP_ERR_LISTEN = -106,          /* listen failed */
  TCP_ERR_CONNECT = -107,         /* connect failed */
  TCP_ERR_HEADER_TYPE = -109,     /* unknown header type */
  TCP_ERR_NO_MEMORY = -110,       /* no memory for the send buffer */
  TCP_ERR_ACCEPT = -111,          /* accept failed */
  TCP_ERR_SELECT = -112,          /* wait failed, or nothing to wait for without a time-out */
  TCP_ERR_NO_LISTENER = -113,     /* no listener was ready */
  TCP_ERR_SHORT_MESSAGE = -114,   /* fewer message bytes than announced */
  TCP_ERR_TOO_LARGE = -115,       /* the announced message is larger than the buffer */
  TCP_ERR_CONNECT_TIMEOUT = -116, /* connect time-out */
  TCP_ERR_HOST_NOT_FOUND = -117,  /* host not found */
  TCP_ERR_TIMEOUT = -118,         /* time-out */
  TCP_ERR_PEER_CLOSED = -119,     /* the peer closed the connection */
  TCP_ERR_SEND_TIMEOUT = -120     /* send time-out */
} TCP_ERROR;

/* One accepted connection, as filled by TCP_WaitMultipleConnectionSt. 18 bytes, packed. */
#pragma pack(push, 1)
typedef struct TCP_ACCEPT_INFO {
  uint32_t peerAddress;  /* peer IPv4 address, host order */
  uint16_t peerPort;     /* peer port, host order */
  int32_t listenerIndex; /* index of the listening socket in the caller's array */
  int32_t socket;        /* accepted socket, -1 when accept failed */
  uint8_t reserved[4];   /* left zero */
} TCP_ACCEPT_INFO;
#pragma pack(pop)

#define TCP_VERSION_TEXT "0220MORVO"
#define TCP_IPV4_TEXT_SIZE 16      /* "255.255.255.255" + NUL */
#define TCP_IPV4_PORT_TEXT_SIZE 22 /* "255.255.255.255:65535" + NUL */

/* Listening socket on address (dotted IPv4; NULL or "" = any) and port, with SO_REUSEADDR.
 * Result: the socket, or -103 / -105 / -106 (the socket is closed on failure). The socket is
 * non-blocking: accept through TCP_WaitConnection and the other TCP_Wait* functions, which
 * wait for it themselves. */
int TCP_AcceptConnection(const char *address, unsigned short port);
/* Connected socket (keep-alive on) to host (dotted address or name); -117, -107. */
int TCP_Connect(const char *host, unsigned short port);
/* As TCP_Connect with a connect time-out in seconds: -116 when it runs out. */
int TCP_ConnectEx(const char *host, unsigned short port, int timeoutSeconds);
/* Lingering off, shut both directions, close; a negative socket is ignored. */
void TCP_Disconnect(TCP_SOCKET sock);
/* 1 when the socket layer was released (a matching TCP_Initialize was made), else 0. */
int TCP_Finalize(void);
/* The calling thread's last socket error (errno). */
int TCP_GetError(void);
/* buffer (at least 16 bytes) <- "%u.%u.%u.%u"; returns buffer. */
char *TCP_IPv4ToStr(char *buffer, uint32_t address);
/* buffer (at least 22 bytes) <- "%u.%u.%u.%u:%u"; returns buffer. */
char *TCP_IPv4ToStrEx(char *buffer, uint32_t address, unsigned short port);
/* Starts the socket layer: 1 on success, 0 on failure. */
int TCP_Initialize(void);
/* 1 when *sock is not negative (0 for a NULL pointer). */
int TCP_IsValidHandleTcp(const TCP_SOCKET *sock);
/* TCP_ReceiveMessageEx waiting for ever. */
int TCP_ReceiveMessage(TCP_SOCKET sock, void *buffer, int size, unsigned short *outLength,
                       int headerType);
/* One framed message into buffer (size bytes). Result: the message length (0 for an empty
 * message) also stored in *outLength (may be NULL), or -101, -109, -114, -115, -118, -119.
 * With type 7, what one recv delivers (at most min(size, 65535) bytes). */
int TCP_ReceiveMessageEx(TCP_SOCKET sock, void *buffer, int size, unsigned short *outLength,
                         int headerType, int timeoutSeconds);
/* TCP_SendMessageEx waiting for ever. */
int TCP_SendMessage(TCP_SOCKET sock, const void *message, int length, int headerType);
/* Sends header and message. Result: length, or -102 (also for a length the header field
 * cannot carry: nothing is sent), -109, -120. */
int TCP_SendMessageEx(TCP_SOCKET sock, const void *message, int length, int headerType,
                      int timeoutSeconds);
/* SO_KEEPALIVE: 1 on success, 0 on failure. */
int TCP_SetKeepAlive(TCP_SOCKET sock, int on);
/* TCP_NODELAY: 1 on success, 0 on failure. */
int TCP_SetTcpNoDelay(TCP_SOCKET sock, int on);
/* "0220MORVO". */
const char *TCP_Version(void);
/* Accepts one connection (blocking); keep-alive on; *peerAddress (may be NULL) <- peer. -111. */
int TCP_WaitConnection(TCP_SOCKET listener, uint32_t *peerAddress);
/* Waits without time-out until one of two listeners is ready (the first is preferred) and
 * accepts; *listener <- the listener used. -113, -112, -111. */
int TCP_WaitDoubleConnection(TCP_SOCKET listener1, TCP_SOCKET listener2, uint32_t *peerAddress,
                             TCP_SOCKET *listener);
/* 1 when data (or the peer's close) is waiting within the time-out, else 0. */
int TCP_WaitMessage(TCP_SOCKET sock, int timeoutSeconds);
/* TCP_WaitMultipleConnectionEx waiting for ever. */
int TCP_WaitMultipleConnection(const TCP_SOCKET *listeners, int count, uint32_t *peerAddress,
                               int *listenerIndex);
/* One accepted socket from the first ready listener; -111 when its accept failed; else the
 * errors of TCP_WaitMultipleConnectionSt. */
int TCP_WaitMultipleConnectionEx(const TCP_SOCKET *listeners, int count, uint32_t *peerAddress,
                                 int *listenerIndex, int timeoutSeconds);
/* Accepts from every ready listener, in array order, while records remain. Result: the number
 * of records filled; -113 (none), -112, -118. Sockets <= 0 are not waited on; with none left,
 * a time-out of -1 gives -112 and any other sleeps the time-out and gives -118. */
int TCP_WaitMultipleConnectionSt(const TCP_SOCKET *listeners, int count, TCP_ACCEPT_INFO *records,
                                 int recordCount, int timeoutSeconds);
/* readyFlags[i] <- 1 when sockets[i] has data (or its peer closed), else 0. Result 0, or -118 on
 * time-out, -112 on failure (same rule as above for no socket to wait on). */
int TCP_WaitMultipleMessage(const TCP_SOCKET *sockets, int *readyFlags, int count,
                            int timeoutSeconds);

#ifdef __cplusplus
}
#endif

/* The exported names and their ordinals, as X(ordinal, name). */
#define TCP_EXPORTS(X)                \
  X(1, TCP_AcceptConnection)          \
  X(2, TCP_Connect)                   \
  X(3, TCP_ConnectEx)                 \
  X(4, TCP_Disconnect)                \
  X(5, TCP_Finalize)                  \
  X(6, TCP_GetError)                  \
  X(7, TCP_IPv4ToStr)                 \
  X(8, TCP_IPv4ToStrEx)               \
  X(9, TCP_Initialize)                \
  X(10, TCP_IsValidHandleTcp)         \
  X(11, TCP_ReceiveMessage)           \
  X(12, TCP_ReceiveMessageEx)         \
  X(13, TCP_SendMessage)              \
  X(14, TCP_SendMessageEx)            \
  X(15, TCP_SetKeepAlive)             \
  X(16, TCP_SetTcpNoDelay)            \
  X(17, TCP_Version)                  \
  X(18, TCP_WaitConnection)           \
  X(19, TCP_WaitDoubleConnection)     \
  X(20, TCP_WaitMessage)              \
  X(21, TCP_WaitMultipleConnection)   \
  X(22, TCP_WaitMultipleConnectionEx) \
  X(23, TCP_WaitMultipleConnectionSt) \
  X(24, TCP_WaitMultipleMessage)

#define TCP_EXPORT_COUNT 24

typedef struct TCP_EXPORT_ENTRY {
  int ordinal;
  const char *name;
} TCP_EXPORT_ENTRY;

#define TCP_EXPORT_ENTRY_(ord, fn) {ord, #fn},
static const TCP_EXPORT_ENTRY TCP_EXPORT_TABLE[TCP_EXPORT_COUNT]
    __attribute__((unused)) = {TCP_EXPORTS(TCP_EXPORT_ENTRY_)};
#undef TCP_EXPORT_ENTRY_

#ifdef __cplusplus
static_assert(sizeof(TCP_ACCEPT_INFO) == 18, "TCP_ACCEPT_INFO is an 18-byte record");
#else
_Static_assert(sizeof(TCP_ACCEPT_INFO) == 18, "TCP_ACCEPT_INFO is an 18-byte record");
#endif

#endif /* TCP_LIB_H */
