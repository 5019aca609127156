// Child program of the crash-report tests.
//   prog_crash [--report NAME] [--flags N] [--header TEXT] [--trace] [--clear] ACTION
// configures the crash report (and the exception trace), then ACTION: "null" loads through a
// null pointer with known register values, "exit" ends normally, "malloc" crashes inside
// malloc itself (builds without AddressSanitizer only; exit code 77 otherwise).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plat_crash.h"
#include "qd_exception.h"
#include "qd_trace.h"

#if defined(__SANITIZE_ADDRESS__)
#define CRASH_TEST_OWN_MALLOC 0
#else
#define CRASH_TEST_OWN_MALLOC 1
#endif

namespace {

// Prints the exception trace records the hook of slot 1 dispatches.
QD_STATUS PrintException(QD_TRACEMSG *rec, QD_TRACE_HANDLER *) {
  QD_TRACEMSG_EXT *e = QD_TraceExtFind(rec, QD_TraceKindWin32Exception());
  if (e == nullptr) return 0;
  QD_TRACEMSG_WIN32EXCEPTION *x = reinterpret_cast<QD_TRACEMSG_WIN32EXCEPTION *>(e);
  char line[256];
  size_t n = PLAT_CrashFormat(line, sizeof line,
                              "TRACE level=%d category=%s text=%s code=%08x name=%s same=%d\n",
                              rec->level, rec->category, rec->text, x->code, x->name,
                              x->address == x->pointers->record->address ? 1 : 0);
  PLAT_CrashWriteAll(1, line, n);
  return 0;
}
QD_TRACE_HANDLER g_printer = {PrintException};

void LoadNull() {
  __asm__ volatile(
      "movabs $0x1122334455667788, %%rax\n\t"
      "movabs $0x0102030405060708, %%rbx\n\t"
      "xor %%ecx, %%ecx\n\t"
      "movq (%%rcx), %%rdx\n\t" ::: "rax", "rbx", "rcx", "rdx", "memory");
}

}  // namespace

#if CRASH_TEST_OWN_MALLOC
// The whole process allocates through these; once armed, malloc itself faults, as it would
// on a corrupted heap. A report that needed malloc could not be written.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
static volatile int g_malloc_faults = 0;
extern "C" void *malloc(size_t n) {
  if (g_malloc_faults) LoadNull();
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
  if (g_malloc_faults) LoadNull();
  return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
  if (g_malloc_faults) LoadNull();
  return __libc_realloc(p, n);
}
extern "C" void free(void *p) { __libc_free(p); }
#endif

int main(int argc, char **argv) {
  const char *report = nullptr;
  unsigned long flags = 0;
  const char *header = nullptr;
  bool trace = false, clear = false;
  const char *action = "exit";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--report") == 0 && i + 1 < argc) report = argv[++i];
    else if (strcmp(argv[i], "--flags") == 0 && i + 1 < argc) flags = strtoul(argv[++i], nullptr, 0);
    else if (strcmp(argv[i], "--header") == 0 && i + 1 < argc) header = argv[++i];
    else if (strcmp(argv[i], "--trace") == 0) trace = true;
    else if (strcmp(argv[i], "--clear") == 0) clear = true;
    else action = argv[i];
  }
  if (header != nullptr) QD_CrashReportSetHeader(header);
  if (report != nullptr && QD_CrashReportConfigure(report, uint32_t(flags)) != 0) return 3;
  if (clear && QD_CrashReportConfigure("", 0) != 0) return 3;
  if (trace) {
    QD_TraceHandlerRegister(&g_printer);
    if (QD_TraceExceptionsEnable(15) != 0) return 3;
  }
  if (strcmp(action, "null") == 0) {
    LoadNull();
  } else if (strcmp(action, "malloc") == 0) {
#if CRASH_TEST_OWN_MALLOC
    g_malloc_faults = 1;
    void *volatile p = malloc(32);
    (void)p;
#else
    return 77;
#endif
  } else if (strcmp(action, "exit") != 0) {
    return 2;
  }
  return 0;
}
