// troca_bytes: byte swap (see troca_bytes.h).
#include "troca_bytes.h"

#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

extern "C" uint16_t TrocaBytes16(uint16_t valor) {
  return static_cast<uint16_t>((valor << 8) | (valor >> 8));
}
