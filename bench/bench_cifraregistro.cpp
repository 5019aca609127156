// Stored-data cipher: CifraRegistro of 200-byte records per second (the key loaded once, as in a
// running module).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cifraregistro.h"

namespace {

// A scratch root with an etc directory for the key files, removed at exit.
struct Raiz {
  std::string path;
  Raiz() {
    char templ[] = "/tmp/bench_cifra_XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
    mkdir((path + "/etc").c_str(), 0700);
    DefineRaizChaves(path.c_str());
  }
  ~Raiz() {
    unlink((path + "/etc/K1.265.bin").c_str());
    unlink((path + "/etc/K2.265.bin").c_str());
    rmdir((path + "/etc").c_str());
    rmdir(path.c_str());
  }
};

void BM_CifraRegistro200(benchmark::State& state) {
  static Raiz raiz;
  unsigned char registro[200], cifrado[200];
  for (int i = 0; i < 200; ++i) registro[i] = static_cast<unsigned char>(i);
  if (CifraRegistro(cifrado, registro, 200, "empresa1", "00000001", 265, 0) != 0) {
    state.SkipWithError("key files unavailable");
    return;
  }
  uint8_t variante = 0;
  for (auto _ : state) {
    int r = CifraRegistro(cifrado, registro, 200, "empresa1", "00000001", 265, variante++);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(cifrado);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 200);
}
BENCHMARK(BM_CifraRegistro200);

}  // namespace

BENCHMARK_MAIN();
