/* EBCDIC for the hosts that speak it: the runtime's tables (QD_MemAsciiToEbcdic,
 * QD_MemEbcdicToAscii) but for one byte, 0x9F, which these hosts receive as 0x86. */
#ifndef EBCDIC_H
#define EBCDIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts length bytes in place. */
void ConverteParaEbcdic(uint8_t *buffer, uint32_t length);
void ConverteDeEbcdic(uint8_t *buffer, uint32_t length);

/* A whole host message (network 3): all of it when it begins with a digit (ASCII, resp.
 * EBCDIC 0xF0-0xF9), else all but its first 3 bytes. */
void ConverteMsgParaEbcdic(uint8_t *msg, uint32_t length);
void ConverteMsgParaAscii(uint8_t *msg, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
