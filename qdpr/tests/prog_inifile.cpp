// Child of the ini tests: writes ini files from another process, and provokes a rewrite that
// fails after the new content was started (a file-size limit below it).
//   prog_inifile write <path> <section> <key> <value>   exit 0 when the write succeeded
//   prog_inifile flip <path> <count>                     rewrites the file count times
//   prog_inifile fsize <path> <limit> <value>            see below; exit 0 when all held
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "inifile_test_util.h"
#include "qd_inifile.h"
#include "qd_inifile_radixtree.h"

namespace {

int Flip(const char* path, int count) {
  for (int i = 0; i < count; ++i) {
    // Two contents of different lengths, so that a torn read could not look like either.
    const char* value = (i % 2 == 0) ? "short" : "a much longer value than the other one";
    if (!QD_InifileWriteString("Flip", "value", value, path)) return 1;
  }
  return 0;
}

// With the file-size limit below the new content, the write-back fails with 27 once the
// temporary file reaches the limit; the target and its directory must be as before, and the
// change must still be in the cache, written once the limit is lifted.
int FileSizeLimit(const char* path, long limit, const char* value) {
  std::string before = ini_test::ReadFile(path);
  std::string dir = path;
  dir = dir.substr(0, dir.rfind('/'));
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return 2;
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(limit);
  if (setrlimit(RLIMIT_FSIZE, &low) != 0) return 3;
  QD_STATUS status = QD_InifileCacheUpdate(path, "Sec", "big", value);
  if (status != QD_EFBIG) {
    fprintf(stderr, "update gave %d, not 27\n", status);
    return 10;
  }
  if (ini_test::ReadFile(path) != before) return 11;
  if (!ini_test::Listing(dir, "ini").empty()) return 12;
  if (setrlimit(RLIMIT_FSIZE, &saved) != 0) return 4;
  if (QD_InifileCacheFlush(path) != 0) return 13;
  std::string after = ini_test::ReadFile(path);
  if (after.find(std::string("big=") + value) == std::string::npos) return 14;
  if (ini_test::Get("Sec", "big", path) != value) return 15;
  if (!ini_test::Listing(dir, "ini").empty()) return 16;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "write") == 0) {
    return QD_InifileWriteString(argv[3], argv[4], argv[5], argv[2]) ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "flip") == 0) return Flip(argv[2], atoi(argv[3]));
  if (argc == 5 && strcmp(argv[1], "fsize") == 0) {
    return FileSizeLimit(argv[2], atol(argv[3]), argv[4]);
  }
  fprintf(stderr, "usage: prog_inifile write|flip|fsize ...\n");
  return 64;
}
