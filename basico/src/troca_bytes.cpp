// troca_bytes: byte swap (see troca_bytes.h).
#include "troca_bytes.h"

#include "qd_byteorder.h"
#include "vinculo_tracebasico.h"

VINCULA_TRACEBASICO;

extern "C" uint16_t TrocaBytes16(uint16_t valor) {
  return QD_SwapUInt16(valor);
}
