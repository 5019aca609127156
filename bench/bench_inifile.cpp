// Ini cache: reads of a cached value per second with the time-stamp check off and on, and with
// 100 prefix records of options to search; one write-through change of a 300-line file (a whole
// rewrite through a temporary file); reads of the uncached back end, which parses the 300-line
// file at every call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The options of every read are found by longest prefix among 100 records, ten of which are
// prefixes of the file's path.
void BM_GetStringPrefixRecords(benchmark::State& state) {
  IniFixture fixture(300);
  std::string path = fixture.path();
  std::string dir = path.substr(0, path.rfind('/') + 1);
  std::vector<std::string> prefixes;
  for (int i = 0; i < 90; ++i) prefixes.push_back("/srv/morvo/config/empresas/" + std::to_string(i));
  for (size_t i = 1; i <= 10; ++i) prefixes.push_back(dir.substr(0, dir.size() * i / 10));
  constexpr int32_t kPrefixCheck = QD_INIFILE_OPT_STAMPCHECK | QD_INIFILE_OPT_PREFIX;
  for (const std::string& p : prefixes) QD_InifileConfigurePath(p.c_str(), kPrefixCheck, 2);
  char buf[64];
  for (auto _ : state) {
    uint32_t n = QD_InifileGetString("Section3", "Key7", "", buf, sizeof buf, fixture.path());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
  for (const std::string& p : prefixes) QD_InifileConfigurePath(p.c_str(), kPrefixCheck, 255);
}

void BM_UncachedGetString300Lines(benchmark::State& state) {
  IniFixture fixture(300);
  QD_InifileConfigure(QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_UNCACHED);
  char buf[64];
  for (auto _ : state) {
    // A key near the end: the parse reads the whole file.
    uint32_t n = QD_InifileGetString("Section19", "Key13", "", buf, sizeof buf, fixture.path());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
  QD_InifileConfigure(QD_INIFILE_OPT_BACKEND, QD_INIFILE_BACKEND_CACHED);
}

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
BENCHMARK(BM_GetStringPrefixRecords);
BENCHMARK(BM_WriteThrough300Lines);
BENCHMARK(BM_UncachedGetString300Lines);

BENCHMARK_MAIN();
