// Messages per second and latency through a named queue between two processes.
//
// The benchmark process writes; a child process (forked before anything else runs) creates the
// queue and reads. Each message carries the writer's CLOCK_MONOTONIC stamp (one clock for the
// whole machine), so the reader measures the latency of every message. The writer sends as
// fast as the queue takes messages, so the latencies include the time a message waited behind
// earlier ones. Counters:
//   msgs_per_s  messages from the first write to the last message read
//   p50_us, p99_us  latency percentiles, microseconds
// Arguments: codec (0 legacy, writer flags 5 and reader flags 3; 1 chunk, flags 0x41 both
// ends) and message size.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgqueue.h"

namespace {

const char kQueue[] = "Morvo/queues/bench.1";
const char kEnd[] = "END!";  // 4 bytes: shorter than any timed message

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

struct Result {
  uint64_t count;
  uint64_t last_ns;
  uint64_t p50_ns;
  uint64_t p99_ns;
  int32_t status;
};

// The reader process: reports "ready" (its create status), then the result.
[[noreturn]] void reader_main(uint32_t flags, int ready_fd, int result_fd) {
  QD_i_MSGQUEUE *q = nullptr;
  int32_t st = QD_MsgQueueCreate(&q, kQueue, flags);
  if (write(ready_fd, &st, sizeof st) != sizeof st || st != 0) _exit(1);
  std::vector<uint8_t> buf(65536);
  std::vector<uint64_t> lat;
  lat.reserve(1 << 20);
  Result r{};
  for (;;) {
    uint32_t len = 0;
    st = QD_MsgQueueRead(&q, buf.data(), uint32_t(buf.size()), &len);
    if (st != 0) break;
    const uint64_t t = now_ns();
    if (len == 4 && memcmp(buf.data(), kEnd, 4) == 0) break;
    uint64_t stamp;
    memcpy(&stamp, buf.data() + 2, sizeof stamp);
    lat.push_back(t - stamp);
    r.last_ns = t;
  }
  r.status = st;
  r.count = lat.size();
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    r.p50_ns = lat[lat.size() / 2];
    r.p99_ns = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
  if (write(result_fd, &r, sizeof r) != sizeof r) _exit(1);
  QD_MsgQueueClose(&q);
  _exit(0);
}

void BM_MsgQueueTwoProcesses(benchmark::State &state) {
  const bool chunk = state.range(0) != 0;
  const uint32_t size = uint32_t(state.range(1));
  const uint32_t rflags = chunk ? 0x41 : 3, wflags = chunk ? 0x41 : 5;

  char dir[] = "/tmp/bench_mq_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string ipc = std::string(dir) + "/ipc";
  setenv("MORVO_IPC_DIR", ipc.c_str(), 1);
  int ready[2], result[2];
  if (pipe(ready) != 0 || pipe(result) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) reader_main(rflags, ready[1], result[1]);
  int32_t st = -1;
  if (read(ready[0], &st, sizeof st) != sizeof st || st != 0) {
    state.SkipWithError("the reader could not create the queue");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  QD_i_MSGQUEUE *w = nullptr;
  if (QD_MsgQueueOpen(&w, kQueue, wflags) != 0) {
    state.SkipWithError("open");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  std::vector<uint8_t> msg(size, 0x5A);
  msg[0] = 'M';  // never 0xFF 0xFF, whatever the stamp
  msg[1] = 'Q';
  uint64_t first = 0, sent = 0;
  for (auto _ : state) {
    const uint64_t t = now_ns();
    if (first == 0) first = t;
    memcpy(msg.data() + 2, &t, sizeof t);
    st = QD_MsgQueueWrite(&w, msg.data(), size);
    if (st != 0) {
      state.SkipWithError("write failed");
      break;
    }
    ++sent;
  }
  QD_MsgQueueWrite(&w, kEnd, 4);
  Result r{};
  const bool got = read(result[0], &r, sizeof r) == sizeof r;
  waitpid(pid, nullptr, 0);
  QD_MsgQueueClose(&w);
  close(ready[0]);
  close(ready[1]);
  close(result[0]);
  close(result[1]);
  std::string cmd = std::string("rm -rf '") + dir + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup");
  if (!got || r.status != 0 || r.count != sent) {
    if (st == 0) state.SkipWithError("the reader did not get every message");
    return;
  }
  const double secs = r.last_ns > first ? double(r.last_ns - first) / 1e9 : 0;
  state.counters["msgs_per_s"] = secs > 0 ? double(r.count) / secs : 0;
  state.counters["p50_us"] = double(r.p50_ns) / 1e3;
  state.counters["p99_us"] = double(r.p99_ns) / 1e3;
  state.SetBytesProcessed(int64_t(sent) * size);
}

BENCHMARK(BM_MsgQueueTwoProcesses)
    ->ArgNames({"chunk", "size"})
    ->ArgsProduct({{0, 1}, {100, 16384, 40000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
