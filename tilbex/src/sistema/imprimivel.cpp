// imprimivel: printable copies of outside bytes.
#include "imprimivel.h"

#include <stdint.h>

// Masks bytes one for one, so length and positions stay the same: 9, 65, 200 become "?A?".
// `destino` must have room for `tamanho` bytes.
extern "C" void CopiaImprimivel(void *destino, const void *origem, size_t tamanho) {
  if (destino == nullptr || origem == nullptr) return;
  uint8_t *d = static_cast<uint8_t *>(destino);
  const uint8_t *o = static_cast<const uint8_t *>(origem);
  for (size_t i = 0; i < tamanho; ++i) d[i] = (o[i] >= 32 && o[i] <= 126) ? o[i] : '?';
}
