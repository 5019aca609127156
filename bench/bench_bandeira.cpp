// Card-brand lookups by BIN on a full credit table (5000 ranges of mixed widths), in a scratch
// product root of its own.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bandeira.h"
#include "raiz_produto.h"

namespace {

struct Tabela {
  std::string raiz;
  std::vector<std::string> bins;
  bool ok = false;

  // Each early return leaves ok false, so the benchmark reports an error instead of timing a table
  // that was never loaded.
  Tabela() {
    char modelo[] = "/tmp/bench_bandeira_XXXXXX";
    if (mkdtemp(modelo) == nullptr) return;
    raiz = modelo;
    setenv("MORVO_DIR", raiz.c_str(), 1);
    if (DefineDiretorioRaiz(nullptr) != 0) return;
    std::filesystem::create_directories(raiz + "/config");
    std::ofstream ini(raiz + "/config/bandeiras.ini");
    ini << "[Geral]\nHabilitaBandeira=1\n[Credito]\n";
    // Ranges of 1, 10 and 100 thousand BINs spread over 100000000..999999999.
    for (unsigned i = 0; i < BANDEIRA_MAX_ENTRADAS; ++i) {
      // Starts are 179999 apart and the widest range spans 100000 BINs, so ranges never overlap.
      // With 5000 entries the last start is 100000000 + 4999 * 179999 = 999815001, still nine
      // digits.
      unsigned inicio = 100000000 + i * 179999;
      unsigned largura = i % 3 == 0 ? 999 : i % 3 == 1 ? 9999 : 99999;
      char linha[64];
      snprintf(linha, sizeof linha, "%09u-%09u=%05u\n", inicio, inicio + largura, i % 99999 + 1);
      ini << linha;
    }
    // Closing flushes the buffered text, so the loader finds the whole file on disk.
    ini.close();
    ok = CarregaTabelaBandeiras(BANDEIRA_CREDITO) == BANDEIRA_MAX_ENTRADAS;
    unsigned x = 12345;
    for (int i = 0; i < 4096; ++i) {
      // The fixed seed and wrapping unsigned arithmetic give the same BINs on every run. Ranges
      // average 37000 BINs per 179999, so roughly four lookups in five fall in a gap.
      x = x * 1103515245u + 12345u;
      char bin[16];
      snprintf(bin, sizeof bin, "%09u", 100000000 + x % 900000000);
      bins.push_back(bin);
    }
  }
  ~Tabela() {
    DescarregaTabelaBandeiras(BANDEIRA_CREDITO);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!raiz.empty()) std::filesystem::remove_all(raiz, ec);
  }
};

// Built on the first call, before the timed loop, and reused if the benchmark function runs again.
Tabela &Dados() {
  static Tabela t;
  return t;
}

void BM_ObtemBandeiraPorBin(benchmark::State &state) {
  Tabela &t = Dados();
  if (!t.ok) {
    state.SkipWithError("table not loaded");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 4096 prepared BINs, so formatting them stays out of the
    // measured time.
    benchmark::DoNotOptimize(ObtemBandeiraPorBin(BANDEIRA_CREDITO, t.bins[i++ & 4095].c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObtemBandeiraPorBin);

}  // namespace

BENCHMARK_MAIN();
