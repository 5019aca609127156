// The driver link between two processes: module-to-driver echo of 300-byte frames.
//
// BM_CanalDriverEco: a child process (forked before the run opens anything of its own) opens
// the driver side of a network and answers every frame as a type-127 frame; the benchmark
// process opens the module side and times one round trip per iteration (send, then wait for
// the answer), through both rings, both carrier threads of each side and both queues.
// Counters:
//   frames_per_s  round trips per second
//   p50_us, p99_us  round-trip percentiles, microseconds
// Argument: codec (0 chunk codec 0x41, 1 legacy mode 7). Compare with BM_MsgQueueRoundTrip
// of bench_msgqueue, the two queues alone.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcomdrivers.h"
#include "morvo_test_files.h"

namespace {

constexpr uint32_t kTamanho = 300;
int16_t g_proximaRede = 700;  // each run its own network: a link lives as long as its process

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

[[noreturn]] void Driver(int16_t rede, int32_t legado) {
  if (IniciaComunicacao_interna_NAO_USAR(rede, COMDRIVERS_SEM_ARQUIVO, legado) < 0) _exit(2);
  std::vector<uint8_t> buffer(COMDRIVERS_TAM_DADOS);
  for (;;) {
    int32_t n = RecebeMsgCanal(rede, buffer.data(), static_cast<uint32_t>(buffer.size()), -1);
    if (n <= 0) continue;
    buffer[0] = 127;
    while (EnviaMsgCanal(rede, buffer.data(), static_cast<uint32_t>(n)) <= 0) {
    }
  }
}

void BM_CanalDriverEco(benchmark::State &state) {
  const int32_t legado = static_cast<int32_t>(state.range(0));
  const int16_t rede = g_proximaRede++;
  morvo_test::ScratchRoot raiz;
  if (raiz.path().empty()) {
    state.SkipWithError("mkdtemp");
    return;
  }
  setenv("MORVO_IPC_DIR", (raiz / "ipc").c_str(), 1);
  pid_t filho = fork();
  if (filho == 0) Driver(rede, legado);
  const uint32_t opcoes = COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                          COMDRIVERS_THREADS_JUNTAVEIS;
  IniciaComunicacao_interna_NAO_USAR(rede, opcoes, legado);
  std::vector<uint8_t> frame(kTamanho, 'x'), resposta(COMDRIVERS_TAM_DADOS);
  frame[0] = 0;
  // One round trip before timing: both queues found and announced.
  EnviaMsgCanal(rede, frame.data(), kTamanho);
  RecebeMsgCanal(rede, resposta.data(), static_cast<uint32_t>(resposta.size()), 10000);
  std::vector<uint64_t> rtt;
  const uint64_t inicio = now_ns();
  for (auto _ : state) {
    const uint64_t t0 = now_ns();
    EnviaMsgCanal(rede, frame.data(), kTamanho);
    if (RecebeMsgCanal(rede, resposta.data(), static_cast<uint32_t>(resposta.size()), 10000) !=
        static_cast<int32_t>(kTamanho)) {
      state.SkipWithError("no echo");
      break;
    }
    rtt.push_back(now_ns() - t0);
  }
  const double segundos = double(now_ns() - inicio) / 1e9;
  FinalizaComunicacao(rede, opcoes);
  kill(filho, SIGKILL);
  waitpid(filho, nullptr, 0);
  if (rtt.empty()) return;
  std::sort(rtt.begin(), rtt.end());
  state.counters["frames_per_s"] = double(rtt.size()) / segundos;
  state.counters["p50_us"] = double(rtt[rtt.size() / 2]) / 1000.0;
  state.counters["p99_us"] = double(rtt[rtt.size() * 99 / 100]) / 1000.0;
}

BENCHMARK(BM_CanalDriverEco)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
