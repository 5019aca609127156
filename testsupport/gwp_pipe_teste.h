// Test support: an in-memory byte pipe as the transport of a GWP handle, and a handle on a pair
// of pipes (one per direction). Pipes can cut calls short, run out of budget, block or fail, so
// a test drives the engine through every transport answer. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "gwp.h"

namespace morvo_test {

struct Pipe {
  std::mutex mu;
  std::condition_variable cv;
  std::string bytes;
  uint32_t limit = 0;    // at most this many bytes per hook call (0: no limit)
  int budget = -1;       // hook calls that succeed before the pipe answers 11 (-1: all)
  bool blocking = false; // reads wait for bytes
  QD_STATUS fail = 0;    // when set, every hook call answers it
  int calls = 0;
  int inside = 0, max_inside = 0, entered = 0;  // readers inside the read hook

  void put(const std::string &s) {
    std::lock_guard<std::mutex> g(mu);
    bytes += s;
    cv.notify_all();
  }
  std::string take_all() {
    std::lock_guard<std::mutex> g(mu);
    std::string s;
    s.swap(bytes);
    return s;
  }
};

struct End {
  Pipe *in = nullptr;
  Pipe *out = nullptr;
};

inline QD_STATUS pipe_read(GWP_Handle *h, void *, uint32_t *count, void *buf, uint32_t size) {
  Pipe *p = static_cast<End *>(GWP_GetUserData(h))->in;
  std::unique_lock<std::mutex> g(p->mu);
  *count = 0;
  ++p->calls;
  ++p->entered;
  ++p->inside;
  if (p->inside > p->max_inside) p->max_inside = p->inside;
  if (p->blocking) p->cv.wait(g, [p] { return !p->bytes.empty(); });
  QD_STATUS st = 0;
  if (p->fail) {
    st = p->fail;
  } else if (p->budget == 0 || p->bytes.empty()) {
    st = QD_EAGAIN;
  } else {
    if (p->budget > 0) --p->budget;
    size_t n = std::min<size_t>(size, p->bytes.size());
    if (p->limit && n > p->limit) n = p->limit;
    std::memcpy(buf, p->bytes.data(), n);
    p->bytes.erase(0, n);
    *count = (uint32_t)n;
  }
  --p->inside;
  return st;
}

inline QD_STATUS pipe_write(GWP_Handle *h, void *, uint32_t *count, const void *bytes, uint32_t len) {
  Pipe *p = static_cast<End *>(GWP_GetUserData(h))->out;
  std::lock_guard<std::mutex> g(p->mu);
  *count = 0;
  ++p->calls;
  if (p->budget == 0) return QD_EAGAIN;
  if (p->budget > 0) --p->budget;
  uint32_t n = len;
  if (p->limit && n > p->limit) n = p->limit;
  p->bytes.append(static_cast<const char *>(bytes), n);
  *count = n;
  p->cv.notify_all();
  return 0;
}

// A GWP handle on a pair of pipes. Head is the record that begins with the handle: the handle
// itself, or a caller's record whose first member is the handle (as a host connection is), so
// that hooks which find their settings behind the handle can be tested. The handle's user data
// is the pair of pipes; the caller installs its framing hooks after construction.
template <class Head = GWP_Handle>
struct GwpPeer {
  static_assert(std::is_standard_layout_v<Head>, "the handle must be the record's first member");
  Head head{};
  GWP_Handle &h = *reinterpret_cast<GWP_Handle *>(&head);
  End end;
  GwpPeer(Pipe *in, Pipe *out, uint32_t mode, uint32_t options = 0) {
    end.in = in;
    end.out = out;
    GWP_Init(&h);
    EXPECT_EQ(GWP_SetMode(&h, mode, options), 0);
    EXPECT_EQ(GWP_SetReadHook(&h, pipe_read), 0);
    EXPECT_EQ(GWP_SetWriteHook(&h, pipe_write), 0);
    EXPECT_EQ(GWP_SetUserData(&h, &end), 0);
  }
  ~GwpPeer() { GWP_Cleanup(&h); }
  GwpPeer(const GwpPeer &) = delete;
  GwpPeer &operator=(const GwpPeer &) = delete;
  QD_STATUS read(std::string *msg, uint32_t size = 64, uint32_t flags = 0,
                 GWP_Buffer *meta = nullptr, uint32_t *outlen = nullptr, void *user = nullptr) {
    std::string buf(size, '\0');
    uint32_t n = 0;
    QD_STATUS st = GWP_Read(&h, user, &n, size ? &buf[0] : nullptr, size, meta, flags);
    if (outlen) *outlen = n;
    if (msg) *msg = buf.substr(0, std::min(n, size));
    return st;
  }
  QD_STATUS write(const std::string &m, uint32_t *count = nullptr,
                  const GWP_Buffer *meta = nullptr, void *user = nullptr) {
    return GWP_Write(&h, user, count, m.data(), (uint32_t)m.size(), meta, 0);
  }
};

}  // namespace morvo_test
