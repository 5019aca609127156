/* The "[CripQd-1.00]" envelope that message gateways speak: the 13-character prefix followed by
 * the message scrambled in place, as long as the message. It is a keyless scrambling that only
 * keeps the text from being read at a glance; it protects nothing. Messages shorter than 32
 * bytes are only prefixed. */
#ifndef CRIPQD_H
#define CRIPQD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRIPQD_PREFIXO "[CripQd-1.00]"
#define CRIPQD_TAM_PREFIXO 13u

/* With the switch on, scrambles the message in place and puts the prefix in front; the buffer
 * must hold 13 bytes more than the message. Returns the new length (length + 13), or the
 * length untouched with the switch off. */
uint32_t CripQdCodifica(uint8_t *buffer, uint32_t length, int32_t ligado);

/* When the buffer starts with the prefix: removes it, unscrambles the rest in place, sets
 * *encontrado to 1 and returns the message's length; otherwise leaves the buffer as it is,
 * sets *encontrado to 0 and returns the length. */
uint32_t CripQdDecodifica(uint8_t *buffer, uint32_t length, int32_t *encontrado);

#ifdef __cplusplus
}
#endif

#endif
