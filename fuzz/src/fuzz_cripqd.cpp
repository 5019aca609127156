// fuzz_cripqd: unwrapping the "[CripQd-1.00]" envelope of received messages.
//
// Input: the received message. It is unwrapped in place; a message found wrapped must come
// back the same after wrapping it again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cripqd.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho) {
  if (tamanho > 65536) return 0;
  // Exact size: wrapping again needs no more room than the wrapped message had.
  std::unique_ptr<uint8_t[]> copia = fuzz_util::FuzzCopia(dados, tamanho);
  uint8_t *m = copia.get();
  int32_t encontrado = 0;
  const uint32_t len = CripQdDecodifica(m, static_cast<uint32_t>(tamanho), &encontrado);
  if (!encontrado) {
    if (len != tamanho || memcmp(m, dados, tamanho) != 0) abort();
    return 0;
  }
  if (len != tamanho - CRIPQD_TAM_PREFIXO) abort();
  if (CripQdCodifica(m, len, 1) != tamanho || memcmp(m, dados, tamanho) != 0)
    abort();
  return 0;
}
