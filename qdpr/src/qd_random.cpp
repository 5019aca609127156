// qd_random: PCG32 (XSH RR output of a 64-bit LCG) with unbiased bounded draws.
#include "qd_random.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qd_clock.h"
#include "qd_process.h"

namespace {

constexpr uint64_t kMultiplier = 6364136223846793005ULL;

// One LCG step; the output is computed from the old state.
uint32_t Step(QD_RANDOM* gen) {
  const uint64_t old = gen->state;
  gen->state = old * kMultiplier + gen->increment;
  const auto x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
  const auto r = static_cast<uint32_t>(old >> 59);
  return (x >> r) | (x << ((32u - r) & 31u));
}

// A broken invariant ends the process with the C run-time's assertion report (program,
// file, line, function, expression) and abort, also in builds compiled with NDEBUG.
[[noreturn]] void Fail(const char* expression, unsigned line, const char* function) {
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
          __FILE__, line, function, expression);
  fflush(stderr);
  abort();
}

}  // namespace

extern "C" {

void QD_RandomSeedEx(QD_RANDOM* gen, uint64_t initialState, uint64_t stream) {
  gen->increment = (stream << 1) | 1u;
  gen->state = 0;
  Step(gen);
  gen->state += initialState;
  Step(gen);
}

void QD_RandomSeed(QD_RANDOM* gen, uint64_t seed) { QD_RandomSeedEx(gen, seed & 1u, seed >> 1); }

uint32_t QD_RandomNext32(QD_RANDOM* gen) { return Step(gen); }

uint64_t QD_RandomNext64(QD_RANDOM* gen) {
  const uint64_t high = Step(gen);
  return (high << 32) | Step(gen);
}

uint32_t QD_RandomBounded(QD_RANDOM* gen, uint32_t limit) {
  if (!(limit > 0)) Fail("limit > 0", __LINE__, __func__);
  // Outputs below (2^32 - limit) mod limit would make the low residues more likely.
  const uint32_t threshold = (0u - limit) % limit;
  for (;;) {
    const uint32_t r = Step(gen);
    if (r >= threshold) return r % limit;
  }
}

uint32_t QD_RandomRange(QD_RANDOM* gen, uint32_t lower, uint32_t upper) {
  if (!(upper > lower)) Fail("upper > lower", __LINE__, __func__);
  return lower + QD_RandomBounded(gen, upper - lower);
}

void QD_RandomBytes(QD_RANDOM* gen, void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = static_cast<unsigned char>(Step(gen));
}

void QD_RandomStir(QD_RANDOM* gen, uint64_t value) {
  gen->state += value;
  Step(gen);
}

uint64_t QD_RandomSeedValue(void) {
  QD_RANDOM gen;
  QD_RandomSeed(&gen, 712173);
  // Where the process was loaded, who it is and when it runs.
  QD_RandomStir(&gen, reinterpret_cast<uintptr_t>(&gen));
  size_t (*libcStrlen)(const char*) = strlen;
  QD_RandomStir(&gen, reinterpret_cast<uintptr_t>(libcStrlen));
  QD_RandomStir(&gen, reinterpret_cast<uintptr_t>(&QD_RandomSeedValue));
  QD_RandomStir(&gen, static_cast<uint64_t>(static_cast<int64_t>(getpid())));
  uint64_t ns = 0;
  QD_ClockNowNs(&ns);
  QD_RandomStir(&gen, ns);
  // The sleep guarantees that two seeds taken back to back see different clock readings.
  QD_Sleep(1);
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  QD_RandomStir(&gen, static_cast<uint64_t>(now.tv_nsec / 1000000));
  QD_RandomStir(&gen, static_cast<uint64_t>(now.tv_sec));
  return QD_RandomNext64(&gen);
}

}  // extern "C"
