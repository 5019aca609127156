// qd_relogio: the replaceable clock of the process (see qd_relogio.h).
#include "qd_relogio.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "qd_clock.h"
#include "qd_datetime.h"

namespace {

// Keeps the clock of the process in three atomic function pointers, which start out at the
// system's realtime, monotonic and sleep functions. Installing a record replaces the pointers one
// after another, and a null record or member brings the system function back. The readers load a
// pointer at each call, so a change counts from the next reading. Seconds and local time are
// derived from the calendar reading and follow a replaced clock too.
QD_STATUS CalendarioSistema(int64_t *segundos, int32_t *nanos) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    // The realtime clock cannot fail on Linux with a valid address; keep a sane answer.
    ts.tv_sec = time(nullptr);
    ts.tv_nsec = 0;
  }
  *segundos = static_cast<int64_t>(ts.tv_sec);
  *nanos = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}

uint64_t MilissegundosSistema() {
  uint64_t ns = 0;
  QD_ClockNowNs(&ns);
  return ns / 1000000u;
}

void DormeSistema(uint32_t ms) {
  // 1500 ms becomes 1 s and 500,000,000 ns, which keeps tv_nsec in the range nanosleep accepts.
  // After a signal nanosleep writes the time left into the same ts, so the loop sleeps only the
  // rest.
  struct timespec ts = {static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Each reading is swapped on its own, so that a reader never sees a torn record.
std::atomic<QD_STATUS (*)(int64_t *, int32_t *)> g_calendario{CalendarioSistema};
std::atomic<uint64_t (*)(void)> g_milissegundos{MilissegundosSistema};
std::atomic<void (*)(uint32_t)> g_dorme{DormeSistema};

}  // namespace

extern "C" void QD_RelogioInstala(const QD_RELOGIO *relogio) {
  const bool r = relogio != nullptr;
  g_calendario.store(r && relogio->calendario != nullptr ? relogio->calendario
                                                         : CalendarioSistema);
  g_milissegundos.store(r && relogio->milissegundos != nullptr ? relogio->milissegundos
                                                               : MilissegundosSistema);
  g_dorme.store(r && relogio->dorme != nullptr ? relogio->dorme : DormeSistema);
}

extern "C" QD_STATUS QD_RelogioAgora(int64_t *segundos, int32_t *nanos) {
  int64_t s = 0;
  int32_t ns = 0;
  auto calendario = g_calendario.load();
  // The system reading overwrites both s and ns, so the two values belong to one reading even when
  // the installed one failed halfway.
  if (calendario(&s, &ns) != 0 || ns < 0 || ns > 999999999) CalendarioSistema(&s, &ns);
  if (segundos != nullptr) *segundos = s;
  if (nanos != nullptr) *nanos = ns;
  return 0;
}

extern "C" int64_t QD_RelogioSegundos(void) {
  int64_t s = 0;
  QD_RelogioAgora(&s, nullptr);
  return s;
}

extern "C" struct tm *QD_RelogioLocal(struct tm *out) {
  if (out == nullptr) return nullptr;
  if (QD_LocalTime(QD_RelogioSegundos(), out) != nullptr) return out;
  memset(out, 0, sizeof *out);
  return nullptr;
}

extern "C" uint64_t QD_RelogioMilissegundos(void) { return g_milissegundos.load()(); }

extern "C" void QD_RelogioDorme(uint32_t ms) { g_dorme.load()(ms); }
