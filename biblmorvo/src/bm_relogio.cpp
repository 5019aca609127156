// bm_relogio: replaceable calendar clock (see bm_relogio.h).
#include "bm_relogio.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<BM_RELOGIO_FN> g_relogio{nullptr};

QD_STATUS relogio_sistema(int64_t* segundos, int32_t* nanos) {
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

}  // namespace

extern "C" BM_RELOGIO_FN BM_RelogioDefine(BM_RELOGIO_FN fn) {
  return g_relogio.exchange(fn);
}

extern "C" QD_STATUS BM_RelogioAgora(int64_t* segundos, int32_t* nanos) {
  int64_t s = 0;
  int32_t ns = 0;
  BM_RELOGIO_FN fn = g_relogio.load();
  if (fn == nullptr || fn(&s, &ns) != 0 || ns < 0 || ns > 999999999) relogio_sistema(&s, &ns);
  if (segundos != nullptr) *segundos = s;
  if (nanos != nullptr) *nanos = ns;
  return 0;
}

extern "C" int64_t BM_RelogioSegundos(void) {
  int64_t s = 0;
  BM_RelogioAgora(&s, nullptr);
  return s;
}
