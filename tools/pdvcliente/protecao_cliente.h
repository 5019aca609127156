/* protecao_cliente: the PDV side of the message protection, as a PDV client speaks it: byte
 * chaining, and the envelope of scheme '1' (8-byte DES blocks) or '2' (12-byte DES groups)
 * around a CRC pair and the message. Written from the shared constants alone, so that the test
 * client checks the manager's own unit from the other end of the wire instead of sharing its
 * code. The DES block comes from mbed TLS.
 *
 * The protection is keyless obfuscation (the keys come from the message itself); nothing relies
 * on it for secrecy. */
#ifndef PDVCLIENTE_PROTECAO_CLIENTE_H
#define PDVCLIENTE_PROTECAO_CLIENTE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ways a request may leave the client. */
#define PC_PROTECAO_PLANA 0      /* as it is */
#define PC_PROTECAO_ENCADEADA 1  /* byte chaining of the whole message */
#define PC_PROTECAO_ESQUEMA1 0x81 /* envelope, scheme '1' */
#define PC_PROTECAO_ESQUEMA2 0x82 /* envelope, scheme '2' */

/* Bytes an envelope adds in front of the message (marker of 9, CRC pair of 4). */
#define PC_ACRESCIMO_ENVELOPE 13
/* Shortest message the protection touches. */
#define PC_TAM_MINIMO 30

/* Protects `msg` (`tam` bytes, in a buffer of `capacidade`) in place with one of the ways above.
 * 0 with *novo the new length; 22 for an unknown way or a message shorter than 30 bytes; 34 when
 * the buffer has no room for the envelope. */
int PC_ProtegeMensagem(uint8_t *msg, size_t tam, size_t capacidade, uint32_t protecao,
                       size_t *novo);

/* Removes the protection of a reply in place: an envelope of scheme '0' or '2' (the manager
 * answers with '2'; the long lead is removed when present) is recognised by its opening marker; otherwise the
 * message is unchained when `esperada` is the byte chaining, and left as it is when plain.
 * 0 with *novo the plain length and *achada the protection found (0, 1, 0x80-0x82, with 0x8000
 * when a long lead was inside); 74 for an envelope that does not check out (unknown digit, no
 * ']', a region too short, a wrong CRC pair); 22 for a message shorter than 30 bytes. */
int PC_DesprotegeMensagem(uint8_t *msg, size_t tam, uint32_t esperada, size_t *novo,
                          uint32_t *achada);

#ifdef __cplusplus
}
#endif

#endif
