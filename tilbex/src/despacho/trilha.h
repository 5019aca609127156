/* trilha: the track-1 part of a card field. A card field may carry, after the byte 0x04, the
 * card's track-1 data; only networks that ask for it (flag 4 of their flag word) receive it.
 * The dispatcher strips it from card requests before it forwards them. */
#ifndef TILBEX_TRILHA_H
#define TILBEX_TRILHA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRILHA1_SEPARADOR 0x04
#define TRILHA1_MAXIMO_APARADO 105   /* longest part that some networks keep, trimmed */

/* Removes the track-1 part of the card field of the request (`*tamanho` bytes) in place, for
 * network `rede`: nothing for a network with flag 4, or when the card field (the data field at
 * the header's card-field offset) holds no 0x04. The part T runs from the 0x04 to the end of the
 * field (its NUL stays). Network 4 keeps a T that begins 0x04 '$'. When T has at most 105 bytes
 * the networks 4, 5, 27, 41, 48, 57, 64, 72, 73, 96, 98, 113, 119, 123, 125, 129, 136, 141, 160
 * (and 6, unless service 6 is served by network 1) lose only the blanks at the end of T; every
 * other network loses T. The bytes after the removed ones move down; *tamanho and the header's
 * data length shrink by the same count; the bytes vacated at the end are zeroed. A card-field
 * offset outside the data, or a message shorter than the header, is left alone. Returns the
 * bytes removed. */
int32_t RetiraTrilha1(uint8_t *msg, int32_t *tamanho, int32_t rede);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_TRILHA_H */
