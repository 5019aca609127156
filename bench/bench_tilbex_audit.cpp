// Tilbex's audit records per second: each record is built whole, written with one call and on
// disk (fdatasync) before its write returns; from one and from four threads, and the event
// record also from 8 and 64 concurrent writers, which share their syncs.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "audit.h"

namespace {

std::string g_raiz;

int Remove(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// An event record of 100 bytes.
void BM_TilbexAuditEvento(benchmark::State &state) {
  const std::string dados(100, 'e');
  for (auto _ : state) {
    GravaRegistroAuditTilbex(49, static_cast<int32_t>(dados.size()), dados.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TilbexAuditEvento)->Threads(1)->Threads(4)->Threads(8)->Threads(64)->UseRealTime();

// A PDV request of 300 bytes through GravaAudit: masked, cut to 64 bytes and tagged.
void BM_TilbexAuditRequisicao(benchmark::State &state) {
  std::string m(30, '\0');
  m[1] = 0x02;
  m[2] = 1;
  m[3] = 0x20;
  m += std::string("000000001000") + '\0' + "4111111111111111" + '\0' + "123" + '\0';
  m.resize(300, 'F');
  for (auto _ : state) {
    GravaAuditTempo('2', static_cast<int32_t>(m.size()), m.data(), 5, 7, 265, 12, 0x82);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TilbexAuditRequisicao)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  char modelo[] = "/tmp/bench_tilbex_audit_XXXXXX";
  if (mkdtemp(modelo) == nullptr) return 1;
  g_raiz = modelo;
  setenv("MORVO_DIR", g_raiz.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FinalizaAudit();
  nftw(g_raiz.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
