/* GWPC1: the message cipher a GWP session agrees with a gateway. During the GWP handshake each
 * side sends its X25519 public value ("GWPC1PK", 32 bytes, most significant byte first); both
 * derive one AES-128 key from the shared secret, and from then on every GWP frame body goes as
 * the items "CF" (ciphertext), "MAC" (GCM tag) and "IV" (the frame counter's significant
 * bytes).
 *
 * Receiving is strict once the peer must encipher: after our derivation when the peer answered
 * our offer, after its first enciphered frame when we answered its offer. From then on a frame
 * carrying a message or meta block without "CF", a legacy frame (GwpC1ExigeCifra tells the
 * connection's frame detector) and a frame whose counter is not above the last one accepted
 * are refused with GWPC1_EMAC. Frames with only handshake items pass.
 *
 * The hooks run under the GWP handle's lock (the handle must have locking on when a reader
 * and a writer share it); the plug-in keeps no lock of its own. */
#ifndef GWPC1_H
#define GWPC1_H

#include <stdint.h>

#include "gwp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GWPC1_NOME "GWPC1"
#define GWPC1_ITEM_CHAVE "GWPC1PK"
#define GWPC1_TAM_CHAVE 32u

#define GWPC1_EINCOMPLETO 11 /* handshake not finished */
#define GWPC1_ENOMEM 12      /* an allocation in the library failed */
#define GWPC1_EBIBLIOTECA 1600 /* any other library error */
#define GWPC1_EMAC 1601      /* the tag did not verify, "MAC" missing, or a refused frame */
#define GWPC1_ESEMCF 1602    /* no "CF": the frame is left as it is */

/* on = 1 registers a new GWPC1 plug-in on the handle (kept when one of that name is already
 * there); on = 0 removes it. 0, 12 without memory, or the engine's status. */
QD_STATUS RegistraGwpC1(GWP_Handle *h, int32_t on);

/* 1 when a legacy frame must be refused on this handle now (the chosen plug-in is GWPC1 and
 * the peer must encipher), else 0. */
int32_t GwpC1ExigeCifra(GWP_Handle *h);

/* For tests: the plug-in's own private value from 32 bytes in the little-endian form of
 * RFC 7748 (clamped as X25519 does); its public value follows. 0, 2 when the handle has no
 * GWPC1, 16 once its public value was sent, or 1600. */
QD_STATUS GwpC1DefineChavePrivada(GWP_Handle *h, const uint8_t privada[32]);

#ifdef __cplusplus
}
#endif

#endif
