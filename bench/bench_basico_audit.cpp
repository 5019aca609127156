// Audit records and operator messages per second, from one and from four threads.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "identidade_modulo.h"
#include "regmsgoperador.h"
#include "rot_arqs.h"
#include "tracebasico.h"

namespace {

std::string g_raiz;

int Remove(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// One audit record of 100 bytes through the audit channel, as a module writes it.
void BM_AuditRecord(benchmark::State &state) {
  const std::string data(100, 'a');
  for (auto _ : state) {
    TraceGravaAudit('x', data.data(), static_cast<uint32_t>(data.size()), nullptr, 0, "", "bench",
                    __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditRecord)->Threads(1)->Threads(4)->UseRealTime();

// One operator message dropped whole (temporary file, rename to a free name); the file is taken
// away at once, as the monitoring console would, so that names stay free.
void BM_OperatorMessage(benchmark::State &state) {
  const std::string diretorio = g_raiz + "/tmp";
  RegMsgOperador registro;
  MontaRegMsgOperador(&registro, "BENCH", "mensagem de teste do operador");
  int64_t perdidas = 0;
  for (auto _ : state) {
    int32_t numero = -1;
    if (DepositaArquivoMsgOperador(diretorio.c_str(), &registro, sizeof registro, &numero) != 0) {
      ++perdidas;
      continue;
    }
    char nome[4096];
    snprintf(nome, sizeof nome, "%s/arq_%04d.msg", diretorio.c_str(), numero);
    unlink(nome);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["perdidas"] = static_cast<double>(perdidas);
}
BENCHMARK(BM_OperatorMessage)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  char modelo[] = "/tmp/bench_basico_XXXXXX";
  if (mkdtemp(modelo) == nullptr) return 1;
  g_raiz = modelo;
  setenv("MORVO_DIR", modelo, 1);
  mkdir((g_raiz + "/tmp").c_str(), 0755);
  DefineNumeroModulo(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FechaAudit();
  nftw(g_raiz.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
