/* valida_ip: the check of a dotted IPv4 text that the driver's echo and the Redecard module's
 * communication-test field both put on the wire as four bytes. */
#ifndef BASICO_VALIDA_IP_H
#define BASICO_VALIDA_IP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A dotted IPv4 text (at most 16 characters), four parts of 0 to 255, as 4 bytes: 1, else 0
 * (saida may then be partly written). */
int ValidaIp(const char *texto, uint8_t saida[4]);

#ifdef __cplusplus
}
#endif

#endif
