// Dynamic BIN lookup of a card request: 10,000 ranges in every class of the global table and of
// one open merchant's table, looked up in the order of the default setting (global, then the
// merchant's), for cards found early, late, in the merchant's table, and nowhere.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bins_dinamicos.h"
#include "configuracao.h"
#include "empresas_abertas.h"

namespace {

// The cards looked up below depend on this count: with a step of 3, the global prefixes end at
// 100000 + 9999 * 3 = 129997 and the merchant's at 529997.
constexpr int kFaixas = 10000;

struct Tabelas {
  std::string base;
  bool ok = false;

  Tabelas() {
    char modelo[] = "/tmp/bench_consulta_bin_XXXXXX";
    if (mkdtemp(modelo) == nullptr) return;
    base = modelo;
    std::string raiz = base + "/r";
    std::filesystem::create_directories(raiz + "/bin");
    std::filesystem::create_directories(raiz + "/config");
    std::ofstream(raiz + "/config/BENCH001.cnf").put('\0');
    setenv("MORVO_DIR", raiz.c_str(), 1);
    if (chdir((raiz + "/bin").c_str()) != 0) return;
    InicializaConfiguracao();
    ConfiguracaoTilbex.consulta_bin_empresa_zero = -1;
    // Held while the merchant is opened and both tables are filled and sorted, so each return
    // below this point has to release it.
    ObtemSemaforoRoteamento();
    InicializaTabEmpresasAbertas();
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "BENCH001", nullptr, 0);
    if (e == nullptr) {
      LiberaSemaforoRoteamento();
      return;
    }
    // Global ranges: 6-digit prefixes 100000.. ; merchant ranges: 6-digit prefixes 500000..
    for (int classe = 0; classe < BIN_NUM_CLASSES; ++classe) {
      for (int i = 0; i < kFaixas; ++i) {
        std::string g = std::to_string(100000 + i * 3);
        std::string m = std::to_string(500000 + i * 3);
        // The last argument runs from 1 to 300 and is never 0, as Consulta counts only a positive
        // result as found.
        IncluiFaixaBin(classe, &TabBinsDinamicosGlobal, g.c_str(), g.size(), 1 + i % 300);
        IncluiFaixaBin(classe, &e->bins_dinamicos, m.c_str(), m.size(), 1 + i % 300);
      }
    }
    OrdenaTabBins(&TabBinsDinamicosGlobal, 0);
    OrdenaTabBins(&e->bins_dinamicos, 0);
    LiberaSemaforoRoteamento();
    ok = true;
  }
  ~Tabelas() {
    EsvaziaTabEmpresasAbertasProtegido(1);
    LiberaTabBinsDinamicos(&TabBinsDinamicosGlobal);
    // The constructor moved the working directory inside base, so the process steps out before the
    // tree goes; the error_code overload reports a failed removal without throwing from a
    // destructor.
    if (chdir("/") == 0) {
      std::error_code erro;
      std::filesystem::remove_all(base, erro);
    }
  }
};

// Built on the first call, which Consulta makes before its timed loop, then shared by the
// benchmarks until process exit.
Tabelas &Dados() {
  static Tabelas t;
  return t;
}

void Consulta(benchmark::State &state, const char *cartao, bool achado) {
  if (!Dados().ok) {
    state.SkipWithError("tables not built");
    return;
  }
  // Taken once around the loop, so locking is not timed; a mismatch leaves by break, not return,
  // to reach the release below.
  ObtemSemaforoRoteamento();
  int32_t motivo = 0;
  for (auto _ : state) {
    int32_t rede = ConsultaBinDinamico(BIN_CLASSE_CREDITO, cartao, "BENCH001", nullptr, &motivo);
    benchmark::DoNotOptimize(rede);
    if ((rede > 0) != achado) {
      state.SkipWithError("unexpected lookup result");
      break;
    }
  }
  LiberaSemaforoRoteamento();
}

// The first six digits pick the case: 100000 is the first global prefix, 129997 the last, 529997
// the merchant's last, and 999999 is in neither table.
void BM_ConsultaBinGlobalInicio(benchmark::State &state) { Consulta(state, "1000001234567890", true); }
void BM_ConsultaBinGlobalFim(benchmark::State &state) { Consulta(state, "1299971234567890", true); }
void BM_ConsultaBinEmpresa(benchmark::State &state) { Consulta(state, "5299971234567890", true); }
void BM_ConsultaBinNenhuma(benchmark::State &state) { Consulta(state, "9999991234567890", false); }

BENCHMARK(BM_ConsultaBinGlobalInicio);
BENCHMARK(BM_ConsultaBinGlobalFim);
BENCHMARK(BM_ConsultaBinEmpresa);
BENCHMARK(BM_ConsultaBinNenhuma);

}  // namespace

BENCHMARK_MAIN();
