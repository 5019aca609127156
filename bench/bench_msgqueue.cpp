// Named queues between two processes: throughput and latency one way, and the round trip
// beside the raw socket it is held against.
//
// BM_MsgQueueTwoProcesses: the benchmark process writes; a child process (forked before
// anything else runs) creates the queue and reads. Each message carries the writer's
// CLOCK_MONOTONIC stamp (one clock for the whole machine), so the reader measures the latency
// of every message. The writer sends as fast as the queue takes messages, so the latencies
// include the time a message waited behind earlier ones. Counters:
//   msgs_per_s  messages from the first write to the last message read
//   p50_us, p99_us  latency percentiles, microseconds
// Arguments: codec (0 legacy, writer flags 5 and reader flags 3; 1 chunk, flags 0x41 both
// ends) and message size.
//
// BM_MsgQueueRoundTrip: a child process echoes raw datagrams on its end of a socketpair and
// queue messages from a request queue into a reply queue (flags 0x41, as the programs use
// them). The benchmark process times round trips through the two queues and, in blocks between
// them, raw round trips with the same message size (a send and a blocking receive each way: the
// floor). Counters:
//   raw_us    one raw AF_UNIX datagram round trip, microseconds
//   queue_us  one round trip through the two queues, microseconds
//   x_raw     queue_us / raw_us
//   x_raw_med the same ratio from the median block of each kind: on a machine shared with other
//             work, a block in which another program held the core moves the means, not this
// Argument: message size.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morvo_test_files.h"
#include "msgqueue.h"

namespace {

const char kQueue[] = "Morvo/queues/bench.1";
const char kEnd[] = "END!";  // 4 bytes: shorter than any timed message

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The queues of a run live in an IPC directory of its own, inside `dir`.
bool use_ipc_dir(benchmark::State &state, const morvo_test::ScratchRoot &dir) {
  if (dir.path().empty()) {
    state.SkipWithError("mkdtemp");
    return false;
  }
  setenv("MORVO_IPC_DIR", (dir / "ipc").c_str(), 1);
  return true;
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

  morvo_test::ScratchRoot dir(false);
  if (!use_ipc_dir(state, dir)) return;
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

// ---- Round trip -----------------------------------------------------------------------------

const char kRequest[] = "Morvo/queues/bench.req";
const char kReply[] = "Morvo/queues/bench.rep";
constexpr uint32_t kRoundTripFlags = 0x41;

bool is_end(const uint8_t *p, size_t n) { return n == 4 && memcmp(p, kEnd, 4) == 0; }

bool send_status(int sock, int32_t st) { return send(sock, &st, sizeof st, 0) == sizeof st; }

bool recv_status(int sock, int32_t *st) { return recv(sock, st, sizeof *st, 0) == sizeof *st; }

// Raw round trips run in blocks between the queue's, so that both figures come from the same
// minutes of a machine that may be busy with other work, and each path runs long enough at a
// time to be in its own steady state (how warm the other core is changes a wake-up's cost).
constexpr uint64_t kBlock = 64;

// Echoes one block of raw datagrams; false at the end mark or a failure.
bool raw_echo_block(int sock, std::vector<uint8_t> *buf) {
  for (uint64_t i = 0; i < kBlock; ++i) {
    const ssize_t n = recv(sock, buf->data(), buf->size(), 0);
    if (n < 0 || is_end(buf->data(), size_t(n))) return false;
    if (send(sock, buf->data(), size_t(n), 0) != n) return false;
  }
  return true;
}

// Echoes one block of queue messages; false at the end mark or a failure (*st says which).
bool queue_echo_block(QD_i_MSGQUEUE **req, QD_i_MSGQUEUE **rep, std::vector<uint8_t> *buf,
                      int32_t *st) {
  for (uint64_t i = 0; i < kBlock; ++i) {
    uint32_t len = 0;
    *st = QD_MsgQueueRead(req, buf->data(), uint32_t(buf->size()), &len);
    if (*st != 0 || is_end(buf->data(), len)) return false;
    *st = QD_MsgQueueWrite(rep, buf->data(), len);
    if (*st != 0) return false;
  }
  return true;
}

// The echoing process: its request queue exists before it reports; it opens the reply queue
// when the benchmark process says it exists. One thread echoes both kinds, block by block in
// the benchmark's own order, so that the raw trips and the queue's run between the same two
// threads, wherever the system puts them: on a machine of several cores, a thread of its own
// for the raw trips could share a core with the benchmark while the queue's echo ran on
// another, and a wake-up across cores costs far more than one on the same core.
[[noreturn]] void echo_main(int sock) {
  QD_i_MSGQUEUE *req = nullptr, *rep = nullptr;
  int32_t st = QD_MsgQueueCreate(&req, kRequest, kRoundTripFlags);
  if (!send_status(sock, st) || st != 0) _exit(1);
  if (!recv_status(sock, &st) || st != 0) _exit(1);
  st = QD_MsgQueueOpen(&rep, kReply, kRoundTripFlags);
  if (!send_status(sock, st) || st != 0) _exit(1);
  std::vector<uint8_t> buf(65536);
  while (raw_echo_block(sock, &buf) && queue_echo_block(&req, &rep, &buf, &st)) {
  }
  QD_MsgQueueClose(&rep);
  QD_MsgQueueClose(&req);
  _exit(st == 0 ? 0 : 1);
}

// A block of raw round trips; the time they took, 0 on failure.
uint64_t raw_block(int sock, const std::vector<uint8_t> &msg, std::vector<uint8_t> *back) {
  const uint64_t t0 = now_ns();
  for (uint64_t i = 0; i < kBlock; ++i) {
    if (send(sock, msg.data(), msg.size(), 0) != ssize_t(msg.size()) ||
        recv(sock, back->data(), back->size(), 0) != ssize_t(msg.size()))
      return 0;
  }
  return now_ns() - t0;
}

uint64_t median(std::vector<uint64_t> *v) {
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

// The iteration's time is one queue round trip.
void BM_MsgQueueRoundTrip(benchmark::State &state) {
  const uint32_t size = uint32_t(state.range(0));
  morvo_test::ScratchRoot dir(false);
  if (!use_ipc_dir(state, dir)) return;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    echo_main(sv[1]);
  }
  close(sv[1]);
  const int sock = sv[0];
  QD_i_MSGQUEUE *req = nullptr, *rep = nullptr;
  const char *failure = nullptr;
  int32_t st = -1;
  if (!recv_status(sock, &st) || st != 0)
    failure = "the echoing process could not create its queue";
  else if ((st = QD_MsgQueueCreate(&rep, kReply, kRoundTripFlags)) != 0 ||
           (st = QD_MsgQueueOpen(&req, kRequest, kRoundTripFlags)) != 0)
    failure = "create the reply queue or open the request queue";
  if (!send_status(sock, st) && failure == nullptr) failure = "send a status";
  if (failure == nullptr && (!recv_status(sock, &st) || st != 0))
    failure = "the echoing process could not open the reply queue";
  std::vector<uint8_t> msg(size, 0x5A), back(size + 1);
  msg[0] = 'M';
  msg[1] = 'Q';
  uint64_t raw_ns = 0, queue_ns = 0, raw_trips = 0, trips = 0, block_ns = 0;
  std::vector<uint64_t> raw_blocks, queue_blocks;
  if (failure == nullptr) {
    for (auto _ : state) {
      if (trips % kBlock == 0) {
        const uint64_t ns = raw_block(sock, msg, &back);
        if (ns == 0) {
          failure = "raw round trip";
          break;
        }
        raw_ns += ns;
        raw_trips += kBlock;
        raw_blocks.push_back(ns);
      }
      const uint64_t t0 = now_ns();
      uint32_t len = 0;
      if (QD_MsgQueueWrite(&req, msg.data(), size) != 0 ||
          QD_MsgQueueRead(&rep, back.data(), uint32_t(back.size()), &len) != 0 || len != size) {
        failure = "queue round trip";
        break;
      }
      const uint64_t t1 = now_ns();
      queue_ns += t1 - t0;
      block_ns += t1 - t0;
      if (++trips % kBlock == 0) {
        queue_blocks.push_back(block_ns);
        block_ns = 0;
      }
      state.SetIterationTime(double(t1 - t0) / 1e9);
    }
    // The echo waits for the kind of trip that comes next: after a whole block of queue
    // trips, a raw block.
    if (failure == nullptr && trips % kBlock == 0)
      send(sock, kEnd, 4, 0);
    else if (failure == nullptr)
      QD_MsgQueueWrite(&req, kEnd, 4);
  }
  if (failure != nullptr) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  QD_MsgQueueClose(&req);
  QD_MsgQueueClose(&rep);
  close(sock);
  if (failure != nullptr || trips == 0) {
    state.SkipWithError(failure ? failure : "no round trip");
    return;
  }
  const double raw = double(raw_ns) / double(raw_trips), queue = double(queue_ns) / double(trips);
  state.counters["raw_us"] = raw / 1e3;
  state.counters["queue_us"] = queue / 1e3;
  state.counters["x_raw"] = queue / raw;
  if (!queue_blocks.empty())
    state.counters["x_raw_med"] = double(median(&queue_blocks)) / double(median(&raw_blocks));
}

BENCHMARK(BM_MsgQueueRoundTrip)
    ->ArgName("size")
    ->Arg(100)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
