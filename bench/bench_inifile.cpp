// Ini cache: reads of a cached value per second with the time-stamp check off and on, and one
// write-through change of a 300-line file (a whole rewrite through a temporary file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A scratch directory holding one ini file of the given number of lines.
class IniFixture {
 public:
  explicit IniFixture(int lines) {
    char templ[] = "/tmp/bench_inifile_XXXXXX";
    if (mkdtemp(templ) != nullptr) dir_ = templ;
    path_ = dir_ + "/bench.ini";
    std::string text;
    int line = 0;
    for (int section = 0; line < lines; ++section) {
      text += "[Section" + std::to_string(section) + "]\r\n";
      ++line;
      for (int key = 0; key < 14 && line < lines; ++key, ++line) {
        text += "Key" + std::to_string(key) + " = value of key " + std::to_string(key) + "\r\n";
      }
    }
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, text.data(), text.size());
      (void)written;
      close(fd);
    }
  }
  ~IniFixture() {
    QD_InifileCacheClear();
    if (!dir_.empty()) nftw(dir_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

void ReadCached(benchmark::State& state, int32_t check) {
  IniFixture fixture(300);
  QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, check);
  char buf[64];
  QD_InifileGetString("Section3", "Key7", "", buf, sizeof buf, fixture.path());
  for (auto _ : state) {
    uint32_t n = QD_InifileGetString("Section3", "Key7", "", buf, sizeof buf, fixture.path());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
  QD_InifileConfigure(QD_INIFILE_OPT_STAMPCHECK, QD_INIFILE_CHECK_ON);
}

void BM_GetStringCheckOff(benchmark::State& state) { ReadCached(state, QD_INIFILE_CHECK_OFF); }
void BM_GetStringCheckOn(benchmark::State& state) { ReadCached(state, QD_INIFILE_CHECK_ON); }

void BM_WriteThrough300Lines(benchmark::State& state) {
  IniFixture fixture(300);
  QD_InifileConfigure(QD_INIFILE_OPT_WRITEMODE, QD_INIFILE_WRITETHROUGH);
  int64_t i = 0;
  for (auto _ : state) {
    const char* value = (i++ % 2 == 0) ? "first value" : "second value";
    if (!QD_InifileWriteString("Section10", "Key3", value, fixture.path())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GetStringCheckOff);
BENCHMARK(BM_GetStringCheckOn);
BENCHMARK(BM_WriteThrough300Lines);

BENCHMARK_MAIN();
