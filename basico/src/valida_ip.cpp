/*
 * Reads the text as decimal parts separated by single dots, storing each as a byte and accepting
 * exactly four.
 */
#include "valida_ip.h"

#include <string.h>

#include "campos_decimais.h"

int ValidaIp(const char *texto, uint8_t saida[4]) {
  if (texto == nullptr || strnlen(texto, 17) > 16) return 0;
  int parte = 0;
  for (const char *p = texto;; ++p) {
    uint64_t valor = 0;
    const uint32_t digitos = LeDecimalPrefixo(p, 16, &valor);
    // Checked before the store, so a fifth part cannot write past saida.
    if (digitos == 0 || valor > 255 || parte > 3) return 0;
    saida[parte++] = static_cast<uint8_t>(valor);
    p += digitos;
    if (*p == '\0') break;
    if (*p != '.') return 0;
  }
  return parte == 4;
}
