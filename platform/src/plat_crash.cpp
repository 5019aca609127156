// Crash signals. The handler runs on the thread's alternate stack (so a stack overflow is
// still reported), describes the fault in the classic exception numbering, hands it to the
// one hook, then restores the default action and raises the signal again so that the process
// dies of it as it would have without us.
//
// Everything reachable from the handler is async-signal-safe: no malloc, no stdio, no locks.
// The two things glibc does lazily and unsafely (loading the unwinder for backtrace(), reading
// the time zone) are done ahead by PLAT_CrashPrepare.
#include "plat_crash.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAltStackSize = 128 * 1024;
// A fault this far below the lowest stack address (beyond the guard) still counts as running
// off the stack: a large frame can jump over the guard page.
constexpr uintptr_t kOverflowReach = 64 * 1024;
// Longest time a crash report may take before the process is ended regardless.
constexpr unsigned kReportSeconds = 30;

std::atomic<PLAT_CRASH_HOOK> g_hook{nullptr};
std::atomic<bool> g_installed{false};
struct sigaction g_previous[kSignalCount];
std::atomic<long> g_tz_offset{0};
std::atomic<bool> g_prepared{false};
// Thread id of the thread writing a report; 0 when none.
std::atomic<long> g_reporter{0};
// Noted outside the handler: sysconf is not async-signal-safe.
std::atomic<uintptr_t> g_page_size{4096};

struct ThreadCrashState {
  void *altstack;       // our mapping (guard page first), null when not attached
  size_t altsize;       // its whole length
  stack_t previous;     // the alternate stack that was there before
  uintptr_t stack_low;  // lowest usable address of the thread's stack
  uintptr_t stack_high;
  size_t guard;
};
// initial-exec: reading it from the signal handler must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCrashState t_state;

long current_tid() { return long(syscall(SYS_gettid)); }

uint32_t exception_code(int signo, int sicode, uintptr_t fault, uint64_t rsp) {
  switch (signo) {
    case SIGSEGV: {
      const ThreadCrashState &st = t_state;
      if (st.stack_low != 0) {
        uintptr_t reach = st.guard + kOverflowReach;
        uintptr_t bottom = st.stack_low > reach ? st.stack_low - reach : 0;
        uintptr_t page = g_page_size.load();
        if ((fault >= bottom && fault < st.stack_low + page) ||
            (rsp != 0 && rsp < st.stack_low + 256))
          return 0xC00000FDu;  // stack overflow
      }
      return 0xC0000005u;      // access violation
    }
    case SIGBUS:
      return 0xC0000006u;      // in-page error
    case SIGILL:
      return 0xC000001Du;      // illegal instruction
    case SIGTRAP:
      return 0x80000003u;      // breakpoint
    case SIGFPE:
      switch (sicode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
      }
  }
  return 0;
}

void fill_registers(PLAT_CRASH_INFO *info, const ucontext_t *uc) {
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  PLAT_CRASH_REGS &r = info->regs;
  r.rax = uint64_t(g[REG_RAX]);
  r.rbx = uint64_t(g[REG_RBX]);
  r.rcx = uint64_t(g[REG_RCX]);
  r.rdx = uint64_t(g[REG_RDX]);
  r.rsi = uint64_t(g[REG_RSI]);
  r.rdi = uint64_t(g[REG_RDI]);
  r.rbp = uint64_t(g[REG_RBP]);
  r.rsp = uint64_t(g[REG_RSP]);
  r.r8 = uint64_t(g[REG_R8]);
  r.r9 = uint64_t(g[REG_R9]);
  r.r10 = uint64_t(g[REG_R10]);
  r.r11 = uint64_t(g[REG_R11]);
  r.r12 = uint64_t(g[REG_R12]);
  r.r13 = uint64_t(g[REG_R13]);
  r.r14 = uint64_t(g[REG_R14]);
  r.r15 = uint64_t(g[REG_R15]);
  r.rip = uint64_t(g[REG_RIP]);
  r.eflags = uint64_t(g[REG_EFL]);
  // The kernel saves cs, gs, fs and (when it says so in uc_flags) ss in one word; ds and es
  // are not saved in 64-bit mode, and are the same for every user context, so read them now.
  uint64_t segs = uint64_t(g[REG_CSGSFS]);
  r.cs = segs & 0xFFFF;
  r.gs = (segs >> 16) & 0xFFFF;
  r.fs = (segs >> 32) & 0xFFFF;
  uint16_t ds = 0, es = 0, ss = 0;
  __asm__ volatile("mov %%ds, %0" : "=r"(ds));
  __asm__ volatile("mov %%es, %0" : "=r"(es));
  __asm__ volatile("mov %%ss, %0" : "=r"(ss));
  r.ds = ds;
  r.es = es;
  r.ss = (uc->uc_flags & 0x2 /* UC_SIGCONTEXT_SS */) ? ((segs >> 48) & 0xFFFF) : ss;
  info->address = reinterpret_cast<void *>(r.rip);
  // Page faults carry the hardware error code: bit 1 write, bit 4 instruction fetch.
  if (info->signo == SIGSEGV && g[REG_TRAPNO] == 14) {
    uint64_t err = uint64_t(g[REG_ERR]);
    info->access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
  }
#elif defined(__aarch64__)
  info->regs.rip = uc->uc_mcontext.pc;
  info->regs.rsp = uc->uc_mcontext.sp;
  info->regs.rbp = uc->uc_mcontext.regs[29];
  info->regs.eflags = uc->uc_mcontext.pstate;
  info->address = reinterpret_cast<void *>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
}

void die_of(int signo) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  // The signal is blocked while its handler runs: it stays pending and is delivered with the
  // default action as soon as the handler returns (a fault would also recur on return).
  syscall(SYS_tgkill, getpid(), current_tid(), signo);
}

void crash_handler(int signo, siginfo_t *si, void *ucv) {
  int saved_errno = errno;
  long self = current_tid();
  long expected = 0;
  if (!g_reporter.compare_exchange_strong(expected, self)) {
    if (expected != self) {
      // Another thread is writing its report: give it time to finish; the process ends with
      // its signal, or with ours after the wait.
      for (int i = 0; i < 100 && g_reporter.load() != 0; ++i) {
        timespec ts{0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
      }
    }
    // A fault inside our own report: no second report.
    die_of(signo);
    errno = saved_errno;
    return;
  }

  PLAT_CRASH_INFO info;
  memset(&info, 0, sizeof info);
  info.signo = signo;
  info.sicode = si ? si->si_code : 0;
  info.access = -1;
  info.fault_address = si ? si->si_addr : nullptr;
  if (ucv != nullptr) fill_registers(&info, static_cast<const ucontext_t *>(ucv));
  info.code = exception_code(signo, info.sicode, reinterpret_cast<uintptr_t>(info.fault_address),
                             info.regs.rsp);

  PLAT_CRASH_HOOK hook = g_hook.load();
  if (hook != nullptr) {
    // A hook that hangs (a trace handler waiting for a lock the crashed code held) must not
    // keep a dead service alive: the alarm's default action ends the process.
    alarm(kReportSeconds);
    hook(&info);
  }

  die_of(signo);
  errno = saved_errno;
}

// Days since 1970-01-01 to civil year, month (1-12) and day (1-31).
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

// Output cursor of the formatter: counts what would be written, stores what fits.
struct Out {
  char *buf;
  size_t size;
  size_t len;
  void put(char c) {
    if (size != 0 && len + 1 < size) buf[len] = c;
    ++len;
  }
};

void put_padded(Out &o, const char *s, size_t n, int width, bool left, char pad, char sign,
                const char *prefix) {
  size_t plen = prefix ? strlen(prefix) : 0;
  size_t total = n + plen + (sign ? 1 : 0);
  size_t fill = width > 0 && size_t(width) > total ? size_t(width) - total : 0;
  if (!left && pad == ' ')
    for (size_t i = 0; i < fill; ++i) o.put(' ');
  if (sign) o.put(sign);
  for (size_t i = 0; i < plen; ++i) o.put(prefix[i]);
  if (!left && pad == '0')
    for (size_t i = 0; i < fill; ++i) o.put('0');
  for (size_t i = 0; i < n; ++i) o.put(s[i]);
  if (left)
    for (size_t i = 0; i < fill; ++i) o.put(' ');
}

// The decimal digits at *p (none: 0), *p moved past them; a count too large for an int is 0.
int ReadCount(const char **p) {
  unsigned count = 0;
  const auto read = std::from_chars(*p, *p + strlen(*p), count);
  *p = read.ptr;
  return read.ec == std::errc() && count <= INT_MAX ? static_cast<int>(count) : 0;
}

}  // namespace

extern "C" size_t PLAT_CrashFormatV(char *buffer, size_t size, const char *format, va_list args) {
  Out o{buffer, size, 0};
  for (const char *p = format; p && *p; ++p) {
    if (*p != '%') {
      o.put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false, space = false, plus = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == ' ') space = true;
      else if (*p == '+') plus = true;
      else if (*p == '#') {}
      else break;
    }
    int width = 0;
    if (*p == '*') {
      width = va_arg(args, int);
      if (width < 0) { left = true; width = -width; }
      ++p;
    } else {
      width = ReadCount(&p);
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') { precision = va_arg(args, int); ++p; }
      else precision = ReadCount(&p);
    }
    int lng = 0;  // 0 int, 1 long, 2 long long, 3 size_t
    for (;; ++p) {
      if (*p == 'l') ++lng;
      else if (*p == 'z') lng = 3;
      else if (*p == 'h') {}
      else break;
    }
    char conv = *p;
    if (conv == '\0') break;
    char digits[32];
    switch (conv) {
      case '%': o.put('%'); break;
      case 'c': {
        char c = char(va_arg(args, int));
        put_padded(o, &c, 1, width, left, ' ', 0, nullptr);
        break;
      }
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        size_t n = strlen(s);
        if (precision >= 0 && size_t(precision) < n) n = size_t(precision);
        put_padded(o, s, n, width, left, ' ', 0, nullptr);
        break;
      }
      case 'd': case 'i': {
        long long v = lng == 0 ? va_arg(args, int) : lng == 1 ? va_arg(args, long)
                    : lng == 2 ? va_arg(args, long long) : (long long)va_arg(args, ssize_t);
        unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
        size_t n = 0;
        do { digits[sizeof digits - 1 - n++] = char('0' + u % 10); u /= 10; } while (u);
        char sign = v < 0 ? '-' : plus ? '+' : space ? ' ' : 0;
        put_padded(o, digits + sizeof digits - n, n, width, left, zero && !left ? '0' : ' ',
                   sign, nullptr);
        break;
      }
      case 'u': case 'x': case 'X': case 'p': {
        unsigned long long u;
        const char *prefix = nullptr;
        if (conv == 'p') {
          u = (unsigned long long)(uintptr_t)va_arg(args, void *);
          prefix = "0x";
        } else {
          u = lng == 0 ? va_arg(args, unsigned) : lng == 1 ? va_arg(args, unsigned long)
            : lng == 2 ? va_arg(args, unsigned long long) : va_arg(args, size_t);
        }
        unsigned base = conv == 'u' ? 10 : 16;
        const char *set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        size_t n = 0;
        do { digits[sizeof digits - 1 - n++] = set[u % base]; u /= base; } while (u);
        // The space and plus flags only apply to signed conversions.
        put_padded(o, digits + sizeof digits - n, n, width, left, zero && !left ? '0' : ' ', 0,
                   prefix);
        break;
      }
      default:
        o.put('%');
        o.put(conv);
        break;
    }
  }
  if (size != 0) buffer[o.len < size ? o.len : size - 1] = '\0';
  return o.len < size ? o.len : (size ? size - 1 : 0);
}

extern "C" size_t PLAT_CrashFormat(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = PLAT_CrashFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

extern "C" void PLAT_CrashPrepare(void) {
  if (!g_prepared.load()) {
    void *frames[4];
    backtrace(frames, 4);
  }
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) g_tz_offset.store(local.tm_gmtoff);
  g_prepared.store(true);
}

extern "C" int PLAT_CrashBacktrace(void **frames, int max) {
  if (frames == nullptr || max <= 0) return 0;
  return backtrace(frames, max);
}

extern "C" size_t PLAT_CrashFormatDate(char *buffer, size_t size) {
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t t = int64_t(ts.tv_sec) + g_tz_offset.load();
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, &year, &month, &day);
  int weekday = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return PLAT_CrashFormat(buffer, size, "%s %s %02u %02u:%02u:%02u %lld", kDays[weekday],
                          kMonths[month - 1], day, unsigned(secs / 3600),
                          unsigned(secs / 60 % 60), unsigned(secs % 60), (long long)year);
}

extern "C" int PLAT_CrashOpenAppend(const char *path) {
  if (path == nullptr || *path == '\0') return -1;
  for (;;) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

extern "C" int PLAT_CrashWriteAll(int fd, const void *buffer, size_t length) {
  const char *p = static_cast<const char *>(buffer);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    length -= size_t(n);
  }
  return 0;
}

extern "C" void PLAT_CrashClose(int fd) {
  if (fd >= 0) close(fd);
}

extern "C" int PLAT_CrashThreadAttach(void) {
  ThreadCrashState &st = t_state;
  if (st.altstack != nullptr) return 0;

  // Bounds of the thread's own stack, to tell a stack overflow from other faults.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *addr = nullptr;
    size_t size = 0, guard = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      st.stack_low = reinterpret_cast<uintptr_t>(addr);
      st.stack_high = st.stack_low + size;
    }
    if (pthread_attr_getguardsize(&attr, &guard) == 0) st.guard = guard;
    pthread_attr_destroy(&attr);
  }

  size_t page = size_t(sysconf(_SC_PAGESIZE));
  g_page_size.store(page);
  size_t want = kAltStackSize;
  long min = sysconf(_SC_MINSIGSTKSZ);
  if (min > 0 && size_t(min) * 4 > want) want = size_t(min) * 4;
  want = (want + page - 1) / page * page;
  size_t total = want + page;
  void *mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (mem == MAP_FAILED) return errno;
  // A guard page below, so a handler that runs out of its stack faults instead of writing
  // into whatever lies below.
  mprotect(mem, page, PROT_NONE);

  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = static_cast<char *>(mem) + page;
  ss.ss_size = want;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, &st.previous) != 0) {
    int err = errno;
    munmap(mem, total);
    return err;
  }
  st.altstack = mem;
  st.altsize = total;
  return 0;
}

extern "C" void PLAT_CrashThreadDetach(void) {
  ThreadCrashState &st = t_state;
  if (st.altstack == nullptr) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0) {
    if (current.ss_flags & SS_ONSTACK) return;  // never pull the stack from under a handler
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (current.ss_sp == static_cast<char *>(st.altstack) + page) {
      stack_t restore = st.previous;
      if (restore.ss_sp == nullptr || restore.ss_size == 0) {
        memset(&restore, 0, sizeof restore);
        restore.ss_flags = SS_DISABLE;
      }
      sigaltstack(&restore, nullptr);
    }
    // Otherwise someone replaced our stack meanwhile: theirs stays registered, and ours, no
    // longer known to the kernel, can go.
  }
  munmap(st.altstack, st.altsize);
  st.altstack = nullptr;
  st.altsize = 0;
}

extern "C" int PLAT_CrashHandlerInstall(PLAT_CRASH_HOOK hook) {
  if (hook == nullptr) {
    g_hook.store(nullptr);
    if (g_installed.exchange(false)) {
      for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    return 0;
  }
  int err = PLAT_CrashThreadAttach();
  if (err != 0) return err;
  g_hook.store(hook);
  if (g_installed.load()) return 0;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
      err = errno;
      for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      g_hook.store(nullptr);
      return err;
    }
  }
  g_installed.store(true);
  return 0;
}
