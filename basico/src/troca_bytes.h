/* troca_bytes: the two bytes of a 16-bit value swapped. */
#ifndef BASICO_TROCA_BYTES_H
#define BASICO_TROCA_BYTES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint16_t TrocaBytes16(uint16_t valor);

#ifdef __cplusplus
}
#endif

#endif
