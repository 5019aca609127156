// The machine identifier: read once per call with plain POSIX calls; the file is a few bytes.

#include "plat_machineid.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

extern "C" int32_t PLAT_MachineIdLe(const char *arquivo, char *out, uint32_t size,
                                    uint32_t *len) {
  if (len) *len = 0;
  if (!arquivo || !out || size == 0 || !len) return EINVAL;
  out[0] = '\0';
  int fd = open(arquivo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The line and one byte more tell whether it fits.
  char linha[256];
  uint32_t lidos = 0;
  int32_t st = 0;
  while (lidos < sizeof linha) {
    ssize_t n = read(fd, linha + lidos, sizeof linha - lidos);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = errno;
      break;
    }
    if (n == 0) break;
    lidos += (uint32_t)n;
    if (memchr(linha, '\n', lidos)) break;
  }
  close(fd);
  if (st) return st;
  uint32_t fim = 0;
  while (fim < lidos && linha[fim] != '\n' && linha[fim] != '\r') ++fim;
  if (fim == 0) return ENODATA;
  if (fim + 1 > size) return EMSGSIZE;
  memcpy(out, linha, fim);
  out[fim] = '\0';
  *len = fim + 1;
  return 0;
}

extern "C" int32_t PLAT_MachineId(char *out, uint32_t size, uint32_t *len) {
  return PLAT_MachineIdLe(PLAT_MACHINEID_ARQUIVO, out, size, len);
}
