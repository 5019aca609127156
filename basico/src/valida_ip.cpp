#include "valida_ip.h"

#include <string.h>

int ValidaIp(const char *texto, uint8_t saida[4]) {
  if (texto == nullptr || strnlen(texto, 17) > 16) return 0;
  int parte = 0, valor = -1;
  for (const char *p = texto;; ++p) {
    if (*p >= '0' && *p <= '9') {
      valor = (valor < 0 ? 0 : valor * 10) + (*p - '0');
      if (valor > 255) return 0;
    } else if (*p == '.' || *p == '\0') {
      if (valor < 0 || parte > 3) return 0;
      saida[parte++] = static_cast<uint8_t>(valor);
      valor = -1;
      if (*p == '\0') break;
    } else {
      return 0;
    }
  }
  return parte == 4;
}
