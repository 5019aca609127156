/* protecao_constantes: the fixed values of the PDV message protection. Both ends of a PDV
 * connection must use exactly these bytes, so this header is the one place they live: it is
 * included by the manager's protection unit and by the test PDV client, and by nothing else.
 *
 * The protection is keyless obfuscation: every value here ships inside the programs and the DES
 * keys come from the message itself. It is kept because every PDV client speaks it; nothing
 * relies on it for secrecy.
 *
 * The markers are kept plain. Their first two bytes, read as a little-endian version word, give
 * 0x5B5B ("[[" ), which is 0x0400 or more both as a signed and as an unsigned number, so no plain
 * message (whose version word is below 0x0400) can begin with the opening marker. */
#ifndef TILBEX_PROTECAO_CONSTANTES_H
#define TILBEX_PROTECAO_CONSTANTES_H

#include <stdint.h>

/* Opening marker: a protected incoming message begins with these 7 bytes. */
#define PROT_TAM_MARCADOR_ABERTURA 7
static const uint8_t PROT_MARCADOR_ABERTURA[PROT_TAM_MARCADOR_ABERTURA] = {
    '[', '[', 'M', 'v', 'P', 'd', 'v'};

/* Envelope marker: written at the start of a protected outgoing message. Its first 7 bytes are
 * the opening marker, its eighth the scheme digit (overwritten when written) and its ninth ']'. */
#define PROT_TAM_MARCADOR_ENVELOPE 9
#define PROT_POS_DIGITO_ESQUEMA 7
static const uint8_t PROT_MARCADOR_ENVELOPE[PROT_TAM_MARCADOR_ENVELOPE] = {
    '[', '[', 'M', 'v', 'P', 'd', 'v', '2', ']'};

/* Capability marker: a field of an open-terminal request beginning with these 8 bytes asks for
 * the long lead in the answers. */
#define PROT_TAM_MARCADOR_CAPACIDADE 8
static const uint8_t PROT_MARCADOR_CAPACIDADE[PROT_TAM_MARCADOR_CAPACIDADE] = {
    'M', 'v', 'L', 'o', 'n', 'g', 'o', ':'};

/* Long lead: written before the message inside the envelope when the flags hold 0x8000. */
#define PROT_TAM_MARCADOR_LONGO 11
static const uint8_t PROT_MARCADOR_LONGO[PROT_TAM_MARCADOR_LONGO] = {
    '[', 'M', 'v', 'L', 'o', 'n', 'g', 'o', '0', '1', ']'};

/* Byte chaining: a = a XOR ((b XOR C1) + C2). */
#define PROT_C1 ((uint8_t)0x5Au)
#define PROT_C2 ((uint8_t)0xA7u)

/* Key material: the fixed 4-byte value in front of the region, and the mask applied to every
 * derived byte. */
#define PROT_TAM_VALOR_MATERIAL 4
static const uint8_t PROT_VALOR_MATERIAL[PROT_TAM_VALOR_MATERIAL] = {0x4D, 0x76, 0x51, 0x44};
#define PROT_MASCARA_MATERIAL ((uint8_t)0x3Cu)

/* The text whose first 16 characters refill key-material bytes 4 to 19. */
#define PROT_TAM_TEXTO_RECARGA 16
static const char PROT_TEXTO_RECARGA[PROT_TAM_TEXTO_RECARGA + 1] = "MorvoPdvRecarga7";

#endif /* TILBEX_PROTECAO_CONSTANTES_H */
