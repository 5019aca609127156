/* comunicacao_driver: how an authorizer module opens its side of the driver link, the same for
 * every driver-linked module. The 6.x build never uses the file channel and opens its queues in
 * mode 0x41; the 5.x build may use the file channel and opens its queues in mode 7. */
#ifndef BASICO_COMUNICACAO_DRIVER_H
#define BASICO_COMUNICACAO_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the driver link of the network with the caller's flags (COMDRIVERS_*); legado: 1 in
 * the 5.x build. The link's index, negative on failure. */
int32_t IniciaComunicacao(int16_t rede, uint32_t flags, int legado);

#ifdef __cplusplus
}
#endif

#endif
