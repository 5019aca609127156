/* Unhandled exceptions: the two exception hooks (crash report, exception trace) and the crash
 * report itself.
 *
 * A crash signal (SEGV, BUS, FPE, ILL, TRAP) reaches the hooks as an exception record with the
 * exception code of the classic numbering (0xC0000005 access violation, ...) and a context
 * record holding the 64-bit registers. The hooks run on the thread's alternate signal stack;
 * afterwards the signal's default action ends the process. */
#ifndef QD_EXCEPTION_H
#define QD_EXCEPTION_H

#include <stdint.h>

#include "qd_status.h"
#include "qd_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exception codes. */
#define QD_EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define QD_EXCEPTION_BREAKPOINT 0x80000003u
#define QD_EXCEPTION_SINGLE_STEP 0x80000004u
#define QD_EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define QD_EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define QD_EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define QD_EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define QD_EXCEPTION_INVALID_DISPOSITION 0xC0000026u
#define QD_EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define QD_EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define QD_EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define QD_EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define QD_EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define QD_EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define QD_EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define QD_EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define QD_EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define QD_EXCEPTION_INT_OVERFLOW 0xC0000095u
#define QD_EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define QD_EXCEPTION_STACK_OVERFLOW 0xC00000FDu

#define QD_EXCEPTION_MAXIMUM_PARAMETERS 6

/* The exception record (80 bytes). For an access violation information[0] is 0 read, 1 write,
 * 8 execute (when known) and information[1] the address accessed; information[4] and [5] hold
 * the signal number and its si_code. */
typedef struct QD_EXCEPTION_RECORD {
  uint32_t code;
  uint32_t flags;
  struct QD_EXCEPTION_RECORD *record; /* chained record, null */
  void *address;                      /* the instruction where it happened */
  uint32_t nparameters;
  uint32_t reserved;
  uint64_t information[QD_EXCEPTION_MAXIMUM_PARAMETERS];
} QD_EXCEPTION_RECORD;
#ifdef __cplusplus
static_assert(sizeof(QD_EXCEPTION_RECORD) == 80, "exception record layout");
#endif

/* The context record: the registers at the exception, at full 64-bit width. */
typedef struct QD_CONTEXT {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, eflags;
  uint64_t cs, ds, es, ss, fs, gs;
} QD_CONTEXT;

/* The sizes QD_CrashReportWrite recognises as these records. */
#define QD_EXCEPTION_RECORD_SIZE ((uint32_t)sizeof(QD_EXCEPTION_RECORD))
#define QD_CONTEXT_SIZE ((uint32_t)sizeof(QD_CONTEXT))

typedef struct QD_EXCEPTION_POINTERS {
  QD_EXCEPTION_RECORD *record;
  QD_CONTEXT *context;
} QD_EXCEPTION_POINTERS;

/* A hook gets the exception pointers and returns 0 (let the search go on). It runs inside a
 * signal handler. */
typedef int32_t (*QD_EXCEPTION_HOOK_FN)(QD_EXCEPTION_POINTERS *pointers);

#define QD_EXCEPTION_SLOT_CRASHREPORT 0
#define QD_EXCEPTION_SLOT_TRACE 1

/* The exception trace record's extension, kind "QD_TRACEMSG_WIN32EXCEPTION". */
typedef struct QD_TRACEMSG_WIN32EXCEPTION {
  QD_TRACEMSG_EXT hdr;
  QD_EXCEPTION_POINTERS *pointers;
  const char *name;
  void *address;
  uint32_t code;
} QD_TRACEMSG_WIN32EXCEPTION;

/* Crash report flags: 0x100 registers, 0x200 call stack; 0 means both. */
#define QD_CRASHREPORT_REGISTERS 0x100u
#define QD_CRASHREPORT_CALLSTACK 0x200u

/* A line writer outputs text (length bytes, no line end) as one line. */
typedef void (*QD_CRASH_LINE_WRITER)(const char *text, uint32_t length, void *target);

/* 15 installs the exception-trace hook in slot 1, 0 removes it; anything else 22. */
QD_STATUS QD_TraceExceptionsEnable(int32_t mode);
/* Installs (hook) or removes (null) the hook of slot 0 or 1; 22 for another slot. */
QD_STATUS QD_ExceptionHookSet(int32_t slot, QD_EXCEPTION_HOOK_FN hook);
/* Name of an exception code, "EXCEPTION_UNKNOWN" for any other code. */
const char *QD_ExceptionName(uint32_t code);

/* Stores the report file (cut to 259 characters; null = empty) and flags, installs the crash
 * report hook when the name is not empty and removes it otherwise. "stderr" means standard
 * error. Also readies the handler: loads the unwinder, notes the local-time offset and gives
 * the calling thread its alternate signal stack. */
QD_STATUS QD_CrashReportConfigure(const char *file, uint32_t flags);
/* Header line of later reports (null = empty; cut to 255 characters). */
QD_STATUS QD_CrashReportSetHeader(const char *text);
/* Writes one report to a file (appending) or to "stderr"; an empty name or a file that can't
 * be opened writes nothing. Always 0. Async-signal-safe. */
QD_STATUS QD_CrashReportToFile(const char *file, const QD_EXCEPTION_RECORD *record,
                               uint32_t recordsize, const QD_CONTEXT *context,
                               uint32_t contextsize, uint32_t flags);
/* Writes one report through a line writer. Async-signal-safe when the writer is. */
QD_STATUS QD_CrashReportWrite(QD_CRASH_LINE_WRITER writer, void *target,
                              const QD_EXCEPTION_RECORD *record, uint32_t recordsize,
                              const QD_CONTEXT *context, uint32_t contextsize, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
