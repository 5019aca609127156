// Child program of the thread tests, for what lasts for a whole process: the standard
// descriptors at start-up, the eight adopted per-thread records, a thread's stack overflow.
//   prog_qdprocess fds               exit 0 when descriptors 0-2 are all /dev/null
//   prog_qdprocess adopt             exit 0 when 7 foreign threads are adopted and the 8th not
//   prog_qdprocess overflow <file>   a runtime thread overflows its stack (dies of SIGSEGV)
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "qd_exception.h"
#include "qd_process.h"

namespace {

int CheckDevNull() {
  struct stat null_st;
  if (stat("/dev/null", &null_st) != 0) return 10;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 20 + fd;
    if (!S_ISCHR(st.st_mode) || st.st_rdev != null_st.st_rdev) return 30 + fd;
  }
  return 0;
}

struct AdoptResult {
  bool had_record_before;
  bool got_record;
  QD_STATUS register_main;
};

void* Foreign(void* p) {
  auto* r = static_cast<AdoptResult*>(p);
  r->had_record_before = QD_ThreadDataGet(0) != nullptr;
  r->got_record = QD_ThreadDataGet(1) != nullptr;
  r->register_main = QD_ThreadRegisterMain();
  return nullptr;
}

int CheckAdoption() {
  // The main thread holds the first of the eight records.
  if (QD_ThreadDataGet(0) == nullptr) return 10;
  for (int i = 1; i <= 8; ++i) {
    AdoptResult r = {};
    pthread_t t;
    if (pthread_create(&t, nullptr, Foreign, &r) != 0) return 11;
    pthread_join(t, nullptr);
    if (r.had_record_before) return 20 + i;
    if (i < 8) {
      if (!r.got_record) return 30 + i;
      if (r.register_main != 0) return 40 + i;
    } else {
      if (r.got_record) return 50;
      if (r.register_main != QD_ENOMEM) return 51;
    }
  }
  return 0;
}

__attribute__((noinline)) int Recurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the recursion from being turned into a loop
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + pad[0];
}

int32_t OverflowBody(void*) { return Recurse(0); }

int Overflow(const char* file) {
  if (QD_CrashReportConfigure(file, 0) != 0) return 10;
  QD_THREAD_ATTR* attr = nullptr;
  if (QD_ThreadAttrCreate(&attr) != 0) return 11;
  QD_ThreadAttrSetStackSize(&attr, 64 * 1024);
  QD_THREAD* t = nullptr;
  if (QD_ThreadCreate(&t, OverflowBody, nullptr, &attr) != 0) return 12;
  QD_ThreadJoin(&t, nullptr);
  return 13;  // not reached: the process dies of the overflow
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "fds") == 0) return CheckDevNull();
  if (argc >= 2 && strcmp(argv[1], "adopt") == 0) return CheckAdoption();
  if (argc >= 3 && strcmp(argv[1], "overflow") == 0) return Overflow(argv[2]);
  fprintf(stderr, "usage: prog_qdprocess fds|adopt|overflow <file>\n");
  return 2;
}
