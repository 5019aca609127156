// Frames per second through the GWP engine in framed mode (92) over an in-memory byte pipe:
// each iteration writes one message (frame built, wrapped, handed to the write hook) and reads
// it back (detected, extracted into the caller's buffer).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gwp.h"

namespace {

struct MemPipe {
  std::vector<uint8_t> bytes;
  size_t head = 0;  // first unread byte
};

QD_STATUS pipe_write(GWP_Handle *h, void *, uint32_t *count, const void *data, uint32_t len) {
  MemPipe *p = static_cast<MemPipe *>(GWP_GetUserData(h));
  const uint8_t *b = static_cast<const uint8_t *>(data);
  p->bytes.insert(p->bytes.end(), b, b + len);
  *count = len;
  return 0;
}

QD_STATUS pipe_read(GWP_Handle *h, void *, uint32_t *count, void *buf, uint32_t size) {
  MemPipe *p = static_cast<MemPipe *>(GWP_GetUserData(h));
  const size_t avail = p->bytes.size() - p->head;
  if (avail == 0) {
    *count = 0;
    return QD_EAGAIN;
  }
  const size_t n = avail < size ? avail : size;
  std::memcpy(buf, p->bytes.data() + p->head, n);
  p->head += n;
  if (p->head == p->bytes.size()) {
    p->bytes.clear();
    p->head = 0;
  }
  *count = (uint32_t)n;
  return 0;
}

void BM_FramedRoundTrip(benchmark::State &state) {
  const uint32_t size = (uint32_t)state.range(0);
  MemPipe pipe;
  GWP_Handle h;
  GWP_Init(&h);
  GWP_SetMode(&h, GWP_MODE_FRAMED, 0);
  GWP_SetReadHook(&h, pipe_read);
  GWP_SetWriteHook(&h, pipe_write);
  GWP_SetUserData(&h, &pipe);
  GWP_SetWipe(&h, 1);
  GWP_Start(&h, nullptr, 0);
  std::string msg(size, 'x');
  std::vector<char> in(size);
  for (auto _ : state) {
    uint32_t n = 0;
    if (GWP_Write(&h, nullptr, &n, msg.data(), size, nullptr, 0) != 0) {
      state.SkipWithError("write failed");
      break;
    }
    if (GWP_Read(&h, nullptr, &n, in.data(), size, nullptr, 0) != 0 || n != size) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(in.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (int64_t)size);
  GWP_Cleanup(&h);
}

BENCHMARK(BM_FramedRoundTrip)->Arg(100)->Arg(16 * 1024);

}  // namespace

BENCHMARK_MAIN();
