/* x25mensagem: the message path both X.25 drivers share. Outbound, a module payload becomes the
 * host message (the shared channel's header, the route's preamble, the network's length prefix,
 * EBCDIC); inbound, the bytes a call receives are reassembled and each whole message goes to its
 * module as a frame of type 0 with an id of eight zero bytes.
 *
 * The reassembly area holds 4096 bytes; a length prefix announcing more, a prefix that is not
 * four digits, or bytes that would overflow it empty it with an operator message. */
#ifndef LINKOR_X25MENSAGEM_H
#define LINKOR_X25MENSAGEM_H

#include <stdint.h>

#include "x25abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define X25_TAM_AREA X25_TAM_BUFFER

typedef struct AreaX25 {
  uint8_t dados[X25_TAM_AREA];
  uint32_t cheio;
} AreaX25;

/* Where delivered messages and operator texts go. */
typedef struct SaidaX25 {
  void (*mensagem)(const char *texto);
  int32_t (*enviaModulo)(int16_t codigoIF, const void *quadro, uint32_t tamanho);
} SaidaX25;

/* Width of network rede's length prefix: 4 (ASCII digits), 2 (16-bit big-endian) or 0. The
 * Eicon driver's 4-digit list holds network 186 (com186 1), the NetOpen driver's does not. */
uint32_t LarguraPrefixoX25(int rede, int com186);

/* The host message of a payload read on route `rota`: on the shared channel its header, the
 * route's preamble, the payload, the prefix of `largura`, then EBCDIC when `ebcdic`. Its whole
 * length; when that is more than `espaco` nothing is written. */
uint32_t MontaMsgX25(int rota, const uint8_t *dados, uint32_t tamanho, uint32_t largura,
                     int ebcdic, uint8_t *msg, uint32_t espaco);

/* A host message to the module of route `rota` (its link) as a type-0 frame with a zero id; an
 * unrouted one (rota < 0) only gives an operator text with its length, never its bytes. */
void EntregaModuloX25(const SaidaX25 *saida, int rota, const uint8_t *msg, uint32_t tamanho);

/* Appends received bytes to the area (audit record 52), then delivers every whole message of a
 * prefixed network (largura 4 or 2) to its first route, or the whole area of another network:
 * to the treated IF code its first bytes name (CTF, Cielo 4.1, ACCredito, after the conversion
 * from EBCDIC when `ebcdic`), else to the route whose preamble it starts with (preamble
 * removed) or the first without one. */
void RemontaX25(const SaidaX25 *saida, int rede, uint32_t largura, int ebcdic, AreaX25 *area,
                const uint8_t *dados, uint32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
