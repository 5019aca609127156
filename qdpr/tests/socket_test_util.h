// Test support for the socket units: a recorder of socket trace records, the library started
// once per program, and a loopback listener made through the library itself.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qd_socket.h"
#include "qd_socket_set.h"
#include "qd_trace.h"

namespace sockettest {

struct TraceSeen {
  std::string function;
  int32_t error;
  std::string category;
  int32_t level;
};

// Keeps every socket trace record of the calling process while registered.
struct SocketTraceRecorder {
  QD_TRACE_HANDLER base;  // first: the table hands this address back
  std::vector<TraceSeen> seen;

  static QD_STATUS Record(QD_TRACEMSG *record, QD_TRACE_HANDLER *h) {
    auto *self = reinterpret_cast<SocketTraceRecorder *>(h);
    QD_TRACEMSG_EXT *ext = QD_TraceExtFind(record, QD_TraceKindWinsock());
    if (ext != nullptr) {
      auto *w = reinterpret_cast<QD_TRACEMSG_WINSOCK *>(ext);
      self->seen.push_back({w->function, w->error, record->category, record->level});
    }
    return 0;
  }
  SocketTraceRecorder() : base{Record} {
    QD_TraceHandlerConfigure(nullptr, nullptr, QD_TRACE_HMODE_CLEAR);
    QD_TraceHandlerConfigure(&base, "sockets", QD_TRACE_HMODE_INSERT);
  }
  ~SocketTraceRecorder() { QD_TraceHandlerConfigure(nullptr, nullptr, QD_TRACE_HMODE_CLEAR); }
};

class StartedLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(QD_SocketStartup(), 0); }
  void TearDown() override { QD_SocketCleanup(); }
};

// A stream socket listening on 127.0.0.1 at a port the system chose (in *addr).
inline QD_STATUS Listen(QD_SOCKET *listener, QD_SOCKADDR *addr, int32_t backlog = 8) {
  QD_STATUS rc = QD_SocketCreate(listener, QD_AF_INET, QD_SOCK_STREAM, QD_IPPROTO_TCP);
  if (rc == 0) rc = QD_SockAddrObjParse(addr, "127.0.0.1", QD_AF_INET, 0, 0);
  if (rc == 0) rc = QD_SocketBindObj(listener, addr);
  if (rc == 0) rc = QD_SocketGetLocalAddrObj(listener, addr);
  if (rc == 0) rc = QD_SocketListen(listener, backlog);
  return rc;
}

}  // namespace sockettest
