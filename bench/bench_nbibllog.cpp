// Transaction-log inserts per second, with the mirror log off and on, from one process and from
// two processes sharing one day file. Each iteration forks the writers (the mirror switch is read
// once per process), each of which defines the log and inserts a batch of 214-byte records.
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

constexpr int kLote = 200;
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

[[noreturn]] void Escritor(const std::string &raiz) {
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
  for (int i = 0; i < kLote; ++i)
    if (InsereLog("12345678", reg.data(), nullptr, nullptr, 0) != 0) ++falhas;
  _exit(falhas == 0 ? 0 : 1);
}

void BM_InsereLog(benchmark::State &state) {
  const int processos = static_cast<int>(state.range(0));
  const bool espelho = state.range(1) != 0;
  const std::string raiz = Raiz(espelho);
  for (auto _ : state) {
    auto inicio = std::chrono::steady_clock::now();
    std::vector<pid_t> filhos;
    for (int p = 0; p < processos; ++p) {
      pid_t pid = fork();
      if (pid == 0) Escritor(raiz);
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
  state.SetItemsProcessed(state.iterations() * processos * kLote);
  std::string cmd = "rm -rf '" + raiz + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_InsereLog)
    ->ArgNames({"processos", "espelho"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
