// Exception hooks and crash reports.
//
// The platform layer catches the crash signals on the thread's alternate stack and hands each
// to on_crash below, which builds the exception and context records and calls the hooks of
// the two slots in order (crash report first, then the exception trace). When they return,
// the platform restores the default action and raises the signal again.
//
// The crash report runs inside that signal handler, possibly after a fault inside malloc: it
// formats into stack buffers with the platform's async-signal-safe formatter and writes with
// write(2). The file name is resolved when it is configured, not when the report is written.
#include "qd_exception.h"

#include <atomic>
#include <string.h>

#include "plat_crash.h"
#include "plat_path.h"

namespace {

constexpr const char kDashes[] = "-----------------------------------------------";  // 47
constexpr uint32_t kLineCut = 78;          // ordinary report lines
constexpr uint32_t kWideLineCut = 100;     // lines holding 64-bit values: room for them all
constexpr int kStackSkip = 4;              // report machinery, when the fault is not found
constexpr int kStackLines = 32;
constexpr int kStackCapture = 64;
constexpr size_t kFileMax = 259;
constexpr size_t kHeaderMax = 255;

struct HookSlot {
  std::atomic<int32_t> state;  // 0 free, 1 called from the crash handler
  std::atomic<QD_EXCEPTION_HOOK_FN> fn;
};

constinit HookSlot g_hooks[2] = {{0, nullptr}, {0, nullptr}};

// Crash report settings. Written at start-up, read by the crash handler.
char g_file[kFileMax + 1];
char g_file_resolved[PLAT_PATH_MAX];
uint32_t g_flags;
char g_header[kHeaderMax + 1];

void copy_cut(char *dst, size_t max, const char *src) {
  size_t n = src != nullptr ? strlen(src) : 0;
  if (n > max) n = max;
  if (n != 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Called by the platform inside the signal handler.
void on_crash(const PLAT_CRASH_INFO *info) {
  QD_EXCEPTION_RECORD record;
  memset(&record, 0, sizeof record);
  record.code = info->code;
  record.flags = 1;  // not continuable: the process ends after the hooks
  record.address = info->address;
  record.nparameters = QD_EXCEPTION_MAXIMUM_PARAMETERS;
  record.information[0] = info->access == 1 ? 1 : info->access == 8 ? 8 : 0;
  record.information[1] = uint64_t(reinterpret_cast<uintptr_t>(info->fault_address));
  record.information[4] = uint64_t(info->signo);
  record.information[5] = uint64_t(int64_t(info->sicode));

  QD_CONTEXT context;
  const PLAT_CRASH_REGS &r = info->regs;
  context.rax = r.rax; context.rbx = r.rbx; context.rcx = r.rcx; context.rdx = r.rdx;
  context.rsi = r.rsi; context.rdi = r.rdi; context.rbp = r.rbp; context.rsp = r.rsp;
  context.r8 = r.r8; context.r9 = r.r9; context.r10 = r.r10; context.r11 = r.r11;
  context.r12 = r.r12; context.r13 = r.r13; context.r14 = r.r14; context.r15 = r.r15;
  context.rip = r.rip; context.eflags = r.eflags;
  context.cs = r.cs; context.ds = r.ds; context.es = r.es;
  context.ss = r.ss; context.fs = r.fs; context.gs = r.gs;

  QD_EXCEPTION_POINTERS pointers = {&record, &context};
  for (HookSlot &slot : g_hooks) {
    QD_EXCEPTION_HOOK_FN fn = slot.fn.load();
    if (slot.state.load() == 1 && fn != nullptr) fn(&pointers);
  }
}

int32_t crash_report_hook(QD_EXCEPTION_POINTERS *pointers) {
  QD_CrashReportToFile(g_file_resolved, pointers->record, QD_EXCEPTION_RECORD_SIZE,
                       pointers->context, QD_CONTEXT_SIZE, g_flags);
  return 0;
}

int32_t exception_trace_hook(QD_EXCEPTION_POINTERS *pointers) {
  const QD_EXCEPTION_RECORD *er = pointers->record;
  const char *name = QD_ExceptionName(er->code);
  QD_TRACEMSG_SRC *top = QD_TraceFrameTop();
  QD_TRACEMSG_WIN32EXCEPTION ext = {{QD_TraceKindWin32Exception(), top ? &top->hdr : nullptr},
                                    pointers, name, er->address, er->code};
  QD_TRACEMSG rec = {{QD_TraceKindBase(), &ext.hdr}, "qdpr/win32exception", name, "", 0,
                     QD_TRACE_LEVEL_EVENT};
  QD_TraceDispatch(&rec);
  return 0;
}

// Line writer of QD_CrashReportToFile: one write per line where it fits.
void fd_line_writer(const char *text, uint32_t length, void *target) {
  int fd = *static_cast<int *>(target);
  char line[512];
  if (length < sizeof line) {
    memcpy(line, text, length);
    line[length] = '\n';
    PLAT_CrashWriteAll(fd, line, length + 1);
  } else {
    PLAT_CrashWriteAll(fd, text, length);
    PLAT_CrashWriteAll(fd, "\n", 1);
  }
}

void emit(QD_CRASH_LINE_WRITER writer, void *target, const char *text) {
  writer(text, uint32_t(strlen(text)), target);
}

}  // namespace

extern "C" const char *QD_ExceptionName(uint32_t code) {
  switch (code) {
    case 0x80000002u: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003u: return "EXCEPTION_BREAKPOINT";
    case 0x80000004u: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006u: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025u: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026u: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008Cu: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008Du: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008Eu: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008Fu: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090u: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091u: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092u: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093u: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095u: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096u: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

extern "C" QD_STATUS QD_ExceptionHookSet(int32_t slot, QD_EXCEPTION_HOOK_FN hook) {
  if (slot != QD_EXCEPTION_SLOT_CRASHREPORT && slot != QD_EXCEPTION_SLOT_TRACE) return QD_EINVAL;
  HookSlot &s = g_hooks[slot];
  if (hook != nullptr) {
    int err = PLAT_CrashHandlerInstall(on_crash);
    if (err != 0) return QD_TRACE_ERR("qdpr/win32exception", "sigaction", err);
    s.fn.store(hook);
    s.state.store(1);
    return 0;
  }
  s.state.store(0);
  s.fn.store(nullptr);
  // With both slots free the signals go back to whoever had them before.
  if (g_hooks[0].state.load() == 0 && g_hooks[1].state.load() == 0) PLAT_CrashHandlerInstall(nullptr);
  return 0;
}

extern "C" QD_STATUS QD_TraceExceptionsEnable(int32_t mode) {
  if (mode == 15) return QD_ExceptionHookSet(QD_EXCEPTION_SLOT_TRACE, exception_trace_hook);
  if (mode == 0) return QD_ExceptionHookSet(QD_EXCEPTION_SLOT_TRACE, nullptr);
  return QD_EINVAL;
}

extern "C" QD_STATUS QD_CrashReportConfigure(const char *file, uint32_t flags) {
  copy_cut(g_file, kFileMax, file);
  g_flags = flags;
  if (g_file[0] == '\0') {
    g_file_resolved[0] = '\0';
    return QD_ExceptionHookSet(QD_EXCEPTION_SLOT_CRASHREPORT, nullptr);
  }
  if (strcmp(g_file, "stderr") == 0) {
    copy_cut(g_file_resolved, sizeof g_file_resolved - 1, g_file);
  } else {
    // The product-root and case rules apply to the report file too; resolve it now, since
    // the resolver reads directories and must not run inside the signal handler.
    int err = PLAT_PathResolve(g_file_resolved, sizeof g_file_resolved, g_file);
    if (err != 0) {
      QD_TRACE_ERR("qdpr/win32exception", PLAT_PathFailedCall(), err);
      g_file_resolved[0] = '\0';
      QD_ExceptionHookSet(QD_EXCEPTION_SLOT_CRASHREPORT, nullptr);
      return QD_ErrorFromErrno(err);
    }
  }
  // Load the unwinder and note the local-time offset now, outside any signal handler.
  PLAT_CrashPrepare();
  return QD_ExceptionHookSet(QD_EXCEPTION_SLOT_CRASHREPORT, crash_report_hook);
}

extern "C" QD_STATUS QD_CrashReportSetHeader(const char *text) {
  copy_cut(g_header, kHeaderMax, text);
  return 0;
}

extern "C" QD_STATUS QD_CrashReportToFile(const char *file, const QD_EXCEPTION_RECORD *record,
                                          uint32_t recordsize, const QD_CONTEXT *context,
                                          uint32_t contextsize, uint32_t flags) {
  if (file == nullptr || file[0] == '\0') return 0;
  int fd;
  bool own = false;
  if (strcmp(file, "stderr") == 0) {
    fd = 2;
  } else {
    fd = PLAT_CrashOpenAppend(file);
    if (fd < 0) return 0;  // a report that cannot be written is dropped
    own = true;
  }
  QD_CrashReportWrite(fd_line_writer, &fd, record, recordsize, context, contextsize, flags);
  if (own) PLAT_CrashClose(fd);
  return 0;
}

extern "C" QD_STATUS QD_CrashReportWrite(QD_CRASH_LINE_WRITER writer, void *target,
                                         const QD_EXCEPTION_RECORD *record, uint32_t recordsize,
                                         const QD_CONTEXT *context, uint32_t contextsize,
                                         uint32_t flags) {
  if (writer == nullptr) return QD_EINVAL;
  if (flags == 0) flags = QD_CRASHREPORT_REGISTERS | QD_CRASHREPORT_CALLSTACK;
  if (record == nullptr) recordsize = 0;
  if (context == nullptr) contextsize = 0;
  char line[kWideLineCut + 1];

  emit(writer, target, kDashes);
  PLAT_CrashFormatDate(line, kLineCut + 1);
  emit(writer, target, line);
  emit(writer, target, kDashes);

  if (g_header[0] != '\0') {
    PLAT_CrashFormat(line, kLineCut + 1, "%s", g_header);
    emit(writer, target, line);
    size_t n = strlen(g_header);
    PLAT_CrashFormat(line, kLineCut + 1, "%s%s", g_header[n - 1] == '\n' ? "" : "\n", kDashes);
    emit(writer, target, line);
  }

  if (recordsize == QD_EXCEPTION_RECORD_SIZE) {
    PLAT_CrashFormat(line, sizeof line, "Falha 0x%08lx (%s) ocorreu em 0x%08lx",
                     (unsigned long)record->code, QD_ExceptionName(record->code),
                     (unsigned long)reinterpret_cast<uintptr_t>(record->address));
    emit(writer, target, line);
  }

  if (flags & QD_CRASHREPORT_REGISTERS) {
    emit(writer, target, "\nRegistradores:\n");
    if (contextsize == QD_CONTEXT_SIZE) {
      const QD_CONTEXT &c = *context;
      PLAT_CrashFormat(line, sizeof line, "Eax: 0x%016lx Ebx: 0x%016lx Ecx: 0x%016lx Edx: 0x%016lx",
                       (unsigned long)c.rax, (unsigned long)c.rbx, (unsigned long)c.rcx,
                       (unsigned long)c.rdx);
      emit(writer, target, line);
      PLAT_CrashFormat(line, sizeof line, "Esi: 0x%016lx Edi: 0x%016lx Ebp: 0x%016lx Esp: 0x%016lx",
                       (unsigned long)c.rsi, (unsigned long)c.rdi, (unsigned long)c.rbp,
                       (unsigned long)c.rsp);
      emit(writer, target, line);
      PLAT_CrashFormat(line, sizeof line, "Cs : 0x%016lx Ds : 0x%016lx Es : 0x%016lx Ss : 0x%016lx",
                       (unsigned long)c.cs, (unsigned long)c.ds, (unsigned long)c.es,
                       (unsigned long)c.ss);
      emit(writer, target, line);
      PLAT_CrashFormat(line, sizeof line, "Fs : 0x%016lx Gs : 0x%016lx Eip: 0x%016lx Flg: 0x%016lx",
                       (unsigned long)c.fs, (unsigned long)c.gs, (unsigned long)c.rip,
                       (unsigned long)c.eflags);
      emit(writer, target, line);
    }
  }

  if (flags & QD_CRASHREPORT_CALLSTACK) {
    emit(writer, target, "\nPilha de Chamadas:\n");
    void *frames[kStackCapture];
    int n = PLAT_CrashBacktrace(frames, kStackCapture);
    // Inside a crash the stack holds the signal machinery first; start at the faulting
    // instruction when the unwinder went through the signal frame to it.
    int first = kStackSkip;
    if (recordsize == QD_EXCEPTION_RECORD_SIZE && record->address != nullptr) {
      for (int i = 0; i < n; ++i) {
        if (frames[i] == record->address) {
          first = i;
          break;
        }
      }
    }
    for (int i = first, k = 0; i < n && k < kStackLines; ++i, ++k) {
      PLAT_CrashFormat(line, sizeof line, "%3u: 0x%08lx", unsigned(k),
                       (unsigned long)reinterpret_cast<uintptr_t>(frames[i]));
      emit(writer, target, line);
    }
  }

  emit(writer, target, "\n");
  return 0;
}
