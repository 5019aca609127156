// Transaction-log inserts per second, with the mirror log off and on, from one process and from
// two processes sharing one day file, each insert committed on its own or `lote` inserts sharing
// one commit (InsereLogLote). Each iteration forks the writers (the mirror switch is read once
// per process), each of which defines the log and inserts a run of 214-byte records.
// BM_CompraLog: a module's purchases as threads of one process make them: each thread inserts a
// record with its complement and then rewrites it with its complement as stored (the answer's
// state), every write committed before the thread goes on; the threads of a process share the
// commits of their day file. Run it under `perf stat -e task-clock,context-switches,
// syscalls:sys_enter_fdatasync` for what a purchase costs the processor and the disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

int TemComplemento(const void *) { return 1; }

// In a forked writer: defines the log of the product root `raiz`, per merchant, of `tamanho`-byte
// records whose card field at `cartao` is protected and, with `tamComplemento`, each with a
// complement of that size. A record with the test card, or the process ends (2).
std::vector<char> DefineLog(const std::string &raiz, uint32_t tamanho, uint32_t cartao,
                            uint32_t tamComplemento) {
  setenv("MORVO_DIR", raiz.c_str(), 1);
  T_ESTRUTURA_LOG e;
  memset(&e, 0, sizeof e);
  e.FlagsControle = NBIBLLOG_POR_EMPRESA;
  e.extensao = "dat";
  e.tamRegistro = tamanho;
  e.rede = 5;
  e.offsetProtegido = cartao;
  e.tamProtegido = 20;
  if (tamComplemento > 0) {
    e.extComplemento = "cpl";
    e.tamComplemento = tamComplemento;
    e.offsetLink = 24;
    e.temComplemento = TemComplemento;
  }
  if (DefineEstruturaLogMorvo(&e, sizeof e, nullptr) != 0) _exit(2);
  std::vector<char> reg(tamanho, ' ');
  memcpy(reg.data() + cartao, "4111111111111111    ", 20);
  return reg;
}

[[noreturn]] void Escritor(const std::string &raiz, int lote) {
  std::vector<char> reg = DefineLog(raiz, kTam, 57, 0);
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

constexpr int kCompras = 400;  // a process's purchases, spread over its threads
constexpr uint32_t kTamCompra = 565;
constexpr uint32_t kTamComplemento = 41;

[[noreturn]] void Comprador(const std::string &raiz, int threads) {
  const std::vector<char> registro = DefineLog(raiz, kTamCompra, 195, kTamComplemento);
  std::atomic<int> falhas{0};
  std::vector<std::thread> compradores;
  for (int t = 0; t < threads; ++t)
    compradores.emplace_back([&] {
      std::vector<char> reg = registro, comp(kTamComplemento, 'C');
      for (int i = 0; i < kCompras / threads; ++i) {
        char nsu[7] = {};
        reg[0] = '1';
        if (InsereLog("12345678", reg.data(), comp.data(), nullptr, LOG_SAIDA_NSU_STR, nsu, 0) !=
            0) {
          ++falhas;
          continue;
        }
        reg[0] = '2';
        if (GravaLog("12345678", reg.data(), comp.data(), nsu, nullptr) != 0) ++falhas;
      }
    });
  for (std::thread &t : compradores) t.join();
  _exit(falhas.load() == 0 ? 0 : 1);
}

void BM_CompraLog(benchmark::State &state) {
  const int threads = static_cast<int>(state.range(0));
  const std::string raiz = Raiz(false);
  for (auto _ : state) {
    auto inicio = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) Comprador(raiz, threads);
    int st = 0;
    const bool ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    auto fim = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("a purchase failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(fim - inicio).count());
  }
  state.SetItemsProcessed(state.iterations() * (kCompras / threads) * threads);
  std::string cmd = "rm -rf '" + raiz + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_CompraLog)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
