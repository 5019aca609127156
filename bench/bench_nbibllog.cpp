// Transaction-log inserts per second, with the mirror log off and on, from one process and from
// two processes sharing one day file, each insert committed on its own or `lote` inserts sharing
// one commit (InsereLogLote). Each iteration forks the writers (the mirror switch is read once
// per process), each of which defines the log and inserts a run of 214-byte records.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "nbibllog.h"

namespace {

constexpr int kInsercoes = 200;
constexpr uint32_t kTam = 214;

std::string Raiz(bool espelho) {
  char modelo[] = "/tmp/bench_nbibllog_XXXXXX";
  const char *d = mkdtemp(modelo);
  std::string raiz = d != nullptr ? d : "/tmp";
  mkdir((raiz + "/config").c_str(), 0755);
  mkdir((raiz + "/log").c_str(), 0755);
  std::string ini = std::string("[EspelhoLog]\r\nGeraEspelhoLog=") + (espelho ? "1" : "0") + "\r\n";
  FILE *f = fopen((raiz + "/config/morvo.ini").c_str(), "w");
  if (f != nullptr) {
    fputs(ini.c_str(), f);
    fclose(f);
  }
  f = fopen((raiz + "/config/conflog.ini").c_str(), "w");
  if (f != nullptr) {
    fprintf(f, "[Log]\r\nPathLogsMorvo=%s/log\r\n", raiz.c_str());
    fclose(f);
  }
  return raiz;
}

[[noreturn]] void Escritor(const std::string &raiz, int lote) {
  setenv("MORVO_DIR", raiz.c_str(), 1);
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = NBIBLLOG_POR_EMPRESA;
  e.extensao = "dat";
  e.tamRegistro = kTam;
  e.rede = 5;
  e.offsetProtegido = 57;
  e.tamProtegido = 20;
  if (DefineEstruturaLogMorvo(&e, sizeof e, nullptr) != 0) _exit(2);
  std::vector<char> reg(kTam, ' ');
  memcpy(reg.data() + 57, "4111111111111111    ", 20);
  int falhas = 0;
  T_LOTE_LOG *l = lote > 1 ? CriaLoteLog() : nullptr;
  for (int i = 0; i < kInsercoes; ++i) {
    uint32_t indice = 0;
    if (InsereLogLote(l, &indice, "12345678", reg.data(), nullptr, nullptr, 0) != 0) ++falhas;
    if (l != nullptr && (i + 1) % lote == 0) falhas += ConfirmaLoteLog(l);
  }
  falhas += ConfirmaLoteLog(l);
  DestroiLoteLog(&l);
  _exit(falhas == 0 ? 0 : 1);
}

void BM_InsereLog(benchmark::State &state) {
  const int processos = static_cast<int>(state.range(0));
  const bool espelho = state.range(1) != 0;
  const int lote = static_cast<int>(state.range(2));
  const std::string raiz = Raiz(espelho);
  for (auto _ : state) {
    auto inicio = std::chrono::steady_clock::now();
    std::vector<pid_t> filhos;
    for (int p = 0; p < processos; ++p) {
      pid_t pid = fork();
      if (pid == 0) Escritor(raiz, lote);
      filhos.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : filhos) {
      int st = 0;
      if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        ok = false;
    }
    auto fim = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("a writer failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(fim - inicio).count());
  }
  state.SetItemsProcessed(state.iterations() * processos * kInsercoes);
  std::string cmd = "rm -rf '" + raiz + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_InsereLog)
    ->ArgNames({"processos", "espelho", "lote"})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Args({1, 0, 8})
    ->Args({2, 0, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
