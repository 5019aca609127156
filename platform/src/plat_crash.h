/* Crash signals: SEGV, BUS, FPE, ILL and TRAP are caught on an alternate stack, described in
 * the classic exception numbering (0xC0000005 access violation, ...) with the registers from
 * the signal context, handed to one hook, and then the signal's default action is restored and
 * the signal raised again, so the process still dies of it.
 *
 * Everything the hook may call from here is async-signal-safe: the formatter, the date, the
 * writer and, once PLAT_CrashPrepare has run, the call-stack capture. */
#ifndef PLAT_CRASH_H
#define PLAT_CRASH_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers at the fault, full 64-bit width. */
typedef struct PLAT_CRASH_REGS {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, eflags;
  uint64_t cs, ds, es, ss, fs, gs;
} PLAT_CRASH_REGS;

typedef struct PLAT_CRASH_INFO {
  int signo;           /* SIGSEGV, ... */
  int sicode;          /* the signal's si_code */
  uint32_t code;       /* exception code: SEGV 0xC0000005 (guard page 0xC00000FD), BUS
                          0xC0000006, ILL 0xC000001D, TRAP 0x80000003, FPE by cause */
  int access;          /* for SEGV: 0 read, 1 write, 8 execute, -1 unknown */
  void *address;       /* the instruction where it happened */
  void *fault_address; /* the address accessed (si_addr) */
  PLAT_CRASH_REGS regs;
} PLAT_CRASH_INFO;

/* Called on the crashing thread, inside the signal handler. */
typedef void (*PLAT_CRASH_HOOK)(const PLAT_CRASH_INFO *info);

/* Installs the crash signal handlers with hook (and gives the calling thread its alternate
 * stack); null removes them, putting back the handlers that were there before. */
int PLAT_CrashHandlerInstall(PLAT_CRASH_HOOK hook);
/* Gives the calling thread an alternate signal stack and notes its stack bounds (for telling a
 * stack overflow). Idempotent. Every runtime thread calls it at its start. */
int PLAT_CrashThreadAttach(void);
/* Releases the calling thread's alternate stack (at the thread's end). */
void PLAT_CrashThreadDetach(void);

/* Loads the unwinder (glibc allocates on the first backtrace) and notes the local-time offset,
 * so that the capture and the date below are safe inside a signal handler. */
void PLAT_CrashPrepare(void);
/* Return addresses of the calling thread's stack, innermost first; the count. */
int PLAT_CrashBacktrace(void **frames, int max);
/* The current local time as "%a %b %d %H:%M:%S %Y" (offset noted by PLAT_CrashPrepare); the
 * length written. */
size_t PLAT_CrashFormatDate(char *buffer, size_t size);
/* A printf subset: %s %c %d %i %u %x %X %p %%, with flags '-', '0', ' ', a width and the l, ll
 * and z size prefixes; cut to size-1 characters and always terminated. The length written. */
size_t PLAT_CrashFormat(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t PLAT_CrashFormatV(char *buffer, size_t size, const char *format, va_list args);
/* Opens a file for appending (created 0644 when missing); the descriptor or -1. */
int PLAT_CrashOpenAppend(const char *path);
/* Writes all of buffer, retrying after EINTR; 0 or an errno number. */
int PLAT_CrashWriteAll(int fd, const void *buffer, size_t length);
/* Closes a descriptor. */
void PLAT_CrashClose(int fd);

#ifdef __cplusplus
}
#endif

#endif
