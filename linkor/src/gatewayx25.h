/* gatewayx25: the packets of the manual X.25 gateway mode, which the TCP/IP driver writes raw on
 * its connection to a router that places the X.25 call itself. Each packet is a 16-bit
 * big-endian word 0x4000 | payload length followed by the payload:
 *
 *   call  : 1, 0, Link - 1, the called address in 8 bytes, n, n bytes of call user data
 *   start : 2
 *
 * The address is packed BCD (at most 16 decimal digits), two digits a byte, an odd last digit
 * followed by the nibble F, the bytes right-aligned in a field of 8 bytes pre-filled with FF.
 * The user data is hexadecimal text (at most 16 digits), two digits a byte, a lone last digit
 * the high nibble of its byte. */
#ifndef LINKOR_GATEWAYX25_H
#define LINKOR_GATEWAYX25_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GWX25_MARCA 0x4000u
#define GWX25_TAM_ENDERECO 8
#define GWX25_MAX_DIGITOS 16
#define GWX25_MAX_DADOS 8
#define GWX25_TAM_MAXIMO (2 + 3 + GWX25_TAM_ENDERECO + 1 + GWX25_MAX_DADOS) /* 22 */

/* The call packet for Link 1 or 2, the address and the user data text (empty: none). Its length
 * with the word in front, or 0 when Link is not 1 or 2, the address is empty, longer than 16
 * characters or not decimal, the user data is longer than 16 characters or not hexadecimal, or
 * `espaco` cannot hold the packet. */
uint32_t MontaChamadaGatewayX25(int link, const char *endereco, const char *dadosUsuario,
                                uint8_t *pacote, uint32_t espaco);
/* The start packet; its length (3), or 0 when `espaco` cannot hold it. */
uint32_t MontaInicioGatewayX25(uint8_t *pacote, uint32_t espaco);

#ifdef __cplusplus
}
#endif

#endif
