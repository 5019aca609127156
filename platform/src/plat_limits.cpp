// Process resource limits (see plat_limits.h).
#include "plat_limits.h"

#include <errno.h>
#include <sys/resource.h>

// Reads the soft and hard limits first and returns 0 without calling setrlimit when they are
// already equal.
extern "C" int PLAT_ElevaLimiteDescritores(void) {
  struct rlimit limite;
  if (getrlimit(RLIMIT_NOFILE, &limite) != 0) return errno;
  if (limite.rlim_cur == limite.rlim_max) return 0;
  limite.rlim_cur = limite.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limite) == 0 ? 0 : errno;
}
