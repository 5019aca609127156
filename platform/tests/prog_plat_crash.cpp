// Child program of the crash-signal tests: installs a hook that prints what it was given, then
// provokes the fault named by its argument. The process must still die of the signal.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "plat_crash.h"

namespace {

void hook(const PLAT_CRASH_INFO *info) {
  char line[256];
  size_t n = PLAT_CrashFormat(line, sizeof line,
                              "code=%08x signo=%d access=%d address=%p fault=%p rip=%lx rax=%lx\n",
                              info->code, info->signo, info->access, info->address,
                              info->fault_address, (unsigned long)info->regs.rip,
                              (unsigned long)info->regs.rax);
  PLAT_CrashWriteAll(1, line, n);
}

// Faults written in assembly: no sanitizer sees them first, and rax holds a known value.
void write_null() {
  __asm__ volatile(
      "movabs $0x1122334455667788, %%rax\n\t"
      "xor %%ecx, %%ecx\n\t"
      "movq %%rax, (%%rcx)\n\t" ::: "rax", "rcx", "memory");
}
void read_low() {
  __asm__ volatile(
      "mov $0x10, %%ecx\n\t"
      "movq (%%rcx), %%rax\n\t" ::: "rax", "rcx", "memory");
}
void int_divide() {
  __asm__ volatile(
      "mov $1, %%eax\n\t"
      "xor %%edx, %%edx\n\t"
      "xor %%ecx, %%ecx\n\t"
      "idiv %%ecx\n\t" ::: "rax", "rcx", "rdx");
}

__attribute__((noinline)) int recurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the compiler from calling this endless
  volatile char pad[512];
  pad[0] = char(depth);
  return recurse(depth + 1) + pad[0];
}

void *overflow_thread(void *) {
  PLAT_CrashThreadAttach();
  recurse(0);
  return nullptr;
}

void bus_error() {
  char path[] = "/tmp/morvo_bus_XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  // A mapping past the end of an empty file: touching it is a bus error.
  volatile char *p = static_cast<volatile char *>(
      mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (p == MAP_FAILED) _exit(3);
  (void)p[0];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *action = argv[1];
  PLAT_CrashPrepare();
  if (PLAT_CrashHandlerInstall(hook) != 0) return 4;
  if (strcmp(action, "segv-write") == 0) write_null();
  else if (strcmp(action, "segv-read") == 0) read_low();
  else if (strcmp(action, "fpe") == 0) int_divide();
  else if (strcmp(action, "ill") == 0) __asm__ volatile("ud2");
  else if (strcmp(action, "trap") == 0) __asm__ volatile("int3");
  else if (strcmp(action, "bus") == 0) bus_error();
  else if (strcmp(action, "kill") == 0) kill(getpid(), SIGSEGV);
  else if (strcmp(action, "overflow-thread") == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    pthread_create(&t, &attr, overflow_thread, nullptr);
    pthread_join(t, nullptr);
  } else if (strcmp(action, "overflow-main") == 0) {
    recurse(0);
  } else if (strcmp(action, "uninstalled") == 0) {
    // Removed again: the fault takes its default course and the hook never runs.
    PLAT_CrashHandlerInstall(nullptr);
    write_null();
  } else {
    return 2;
  }
  return 5;  // not reached when the fault ends the process
}
