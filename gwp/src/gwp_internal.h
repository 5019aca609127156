/* Private helpers shared by the GWP units (not part of the public interface). */
#ifndef GWP_INTERNAL_H
#define GWP_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reports a broken invariant (a trace record, then the text on stderr) and ends the process. */
[[noreturn]] void GWP_i_AssertFail(const char *text, const char *file, int32_t line);

#ifdef __cplusplus
}
#endif

/* The invariant checks stay in every build: they guard the buffers that hold card data. */
#define GWP_ASSERT(cond, text)                         \
  do {                                                 \
    if (!(cond)) GWP_i_AssertFail((text), __FILE__, __LINE__); \
  } while (0)

/* Number of decimal digits of v (1 for 0). */
static inline uint32_t GWP_i_Digits(uint64_t v) {
  uint32_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

#endif
