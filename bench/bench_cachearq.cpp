// Appends of 200-byte records to one file: through the open-file cache (the file stays open,
// each append locks the first byte, seeks to the end and writes) against opening, appending
// and closing the file for every record.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bm_cachearq.h"
#include "qd_file.h"
#include "qd_filelock.h"

namespace {

constexpr uint32_t kTamanho = 200;

// The directory is made once, on the first call, and shared by both benchmarks and the final
// cleanup in main.
std::string diretorio() {
  static std::string dir = [] {
    char modelo[] = "/tmp/benchcachearqXXXXXX";
    const char* d = mkdtemp(modelo);
    return std::string(d != nullptr ? d : "/tmp");
  }();
  return dir;
}

void BM_AppendViaCache(benchmark::State& state) {
  std::string p = diretorio() + "/cache.log";
  // The library may call this function several times, so each run starts without the records of
  // the previous one.
  unlink(p.c_str());
  if (BM_CacheArqInicializa(nullptr) != 0) {
    state.SkipWithError("cache start failed");
    return;
  }
  char reg[kTamanho];
  memset(reg, 'c', sizeof(reg));
  reg[kTamanho - 1] = '\n';
  for (auto _ : state) {
    ENTRADA_CACHE_ARQ* e = nullptr;
    // Open and close stay inside the loop because the cache's handling of them is what is
    // measured. The 0x94 mode matches the direct benchmark, keeping the two comparable.
    if (BM_CacheArqAbre(&e, p.c_str(), 0x94, 0, 30000) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int64_t pos;
    uint32_t n;
    // The lock comes before the seek, so among writers taking the same lock the end found is still
    // the end when the record is written.
    BM_CacheArqTrava(&e, 0, 1);
    BM_CacheArqPosiciona(&e, &pos, 0, 2);
    BM_CacheArqGrava(&e, &n, reg, kTamanho);
    BM_CacheArqDestrava(&e, 0, 1);
    BM_CacheArqFecha(&e);
  }
  // A failed open leaves the loop by break, so the cache is shut down on that path too.
  BM_CacheArqFinaliza();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kTamanho);
  unlink(p.c_str());
}
BENCHMARK(BM_AppendViaCache);

void BM_AppendOpenClosePerRecord(benchmark::State& state) {
  std::string p = diretorio() + "/direto.log";
  unlink(p.c_str());
  char reg[kTamanho];
  memset(reg, 'd', sizeof(reg));
  reg[kTamanho - 1] = '\n';
  for (auto _ : state) {
    QD_FILE* f = nullptr;
    // The same lock, seek, write and unlock sequence as above, so the difference between the
    // results comes from the cache layer and the real open and close per record.
    if (QD_FileOpen(&f, p.c_str(), 0x94, nullptr) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int64_t pos;
    uint32_t n;
    QD_FileLock(&f, 0, 1);
    QD_FileSeek(&f, &pos, 0, 2);
    QD_FileWrite(&f, &n, reg, kTamanho);
    QD_FileUnlock(&f, 0, 1);
    QD_FileClose(&f);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kTamanho);
  unlink(p.c_str());
}
BENCHMARK(BM_AppendOpenClosePerRecord);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // rmdir removes only an empty directory, which works because each benchmark unlinks its own file
  // before returning.
  rmdir(diretorio().c_str());
  return 0;
}
