// apoio_fuzz: linked into every fuzz program and the corpus replay (not a target itself).
//
// The runtime's crash handler, once a trace sink or a crash report is set up, takes the fatal
// signals and ends the process with its signal after writing its own report. Under libFuzzer
// that loses the reproducer, and under the sanitizers their report with the stack: every fuzz
// link wraps the installer (--wrap=PLAT_CrashHandlerInstall), and this stand-in leaves the
// signals to libFuzzer and the sanitizers.
#include "plat_crash.h"

extern "C" int __wrap_PLAT_CrashHandlerInstall(PLAT_CRASH_HOOK hook) {
  (void)hook;
  return 0;
}
