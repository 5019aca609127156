/* saida_tcp: a reply's way out on its PDV's TCP connection, the entry of ORIGEM_PDV_TCP
 * (saida_pdv.h). The TCP links install it when their accept loops start. */
#ifndef TILBEX_SAIDA_TCP_H
#define TILBEX_SAIDA_TCP_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends a ready reply (`buffer`: the 16-bit length word and the message, `total` bytes, in a
 * block of `capacidade` bytes) on the slot's connection:
 *  - the slot's socket 0 or below: nothing is sent, ENOTCONN;
 *  - a NAC or MegaNAC port: the port's header replaces the length word (IncluiCabecalhoNac) and
 *    the whole goes out in one piece; ERANGE when the block has no room for the 7 header bytes;
 *  - otherwise pieces of TamanhoMaximoFragmento bytes (the whole when 0), IntervaloEntreFragmentos
 *    milliseconds apart.
 * Through the connection registry; the first piece that does not go out whole ends the sending
 * (ECONNRESET: the PDV would otherwise get a broken stream). ENOTCONN when the connection is no
 * longer the slot's. A sending that took 3 seconds or more is written to the audit trail
 * (event 84). */
int SaidaRespostaTcp(RegPdv *pdv, uint8_t *buffer, int32_t total, int32_t capacidade);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_SAIDA_TCP_H */
