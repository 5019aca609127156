/* mascara: the masking of card data in the copy of a PDV request that goes to the audit trail.
 * The forwarded request is never touched.
 *
 * Which data field is sensitive depends on the transaction code and, for the services 0xF0,
 * 0xF2 and 0xF7, on the first, third and fourth data fields (tables in mascara.cpp); fields are
 * masked with the account-number rule (first 6 characters and, above 13 characters, the last 2
 * kept), whole, or the "CSEG:" rule. A scan for track-2 and track-1 shapes then runs over every
 * request (MascaraTrilhasTexto, the one track scan of the manager). A copy whose structure does
 * not check out is masked without its fields: every digit after byte 22 becomes '*'. */
#ifndef TILBEX_MASCARA_H
#define TILBEX_MASCARA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Masks the request copy in place (`tamanho` bytes: the 30-byte header and the data fields).
 * Nothing is done to a request of at most 30 bytes. Field walks stop at the end of the data; a
 * field that runs past it is not touched. The fields are masked by their rules only when the
 * structure the rules read checks out: a version word below 0x0400, a data length equal to
 * `tamanho` - 30, for a request (type 1 or 2) of a transaction code the account-number field its
 * row names, and a card-field offset that is 0 or the start of a field the account-number rule
 * reached (0 for the other types). Otherwise the copy gets MascaraMensagemSemEstrutura. */
void MascaraDadosCartao(void *requisicao, int32_t tamanho);

/* Masks in place a copy of a PDV message whose field offsets cannot be trusted (it failed its
 * protection check, or its structure does not check out): the first 22 bytes stay as they are
 * (no data field starts before them; an envelope puts its marker, lead and check words there);
 * after them the track scan runs, then every digit and every byte outside 32..126 becomes '*'. */
void MascaraMensagemSemEstrutura(char *copia, int32_t tamanho);

/* The field rules, on one field of `tamanho` bytes. */
/* Account number: up to a 0x04 byte, if any, length L (minus 2 when above 13); characters 7 to
 * L become '*'; the text after the 0x04 byte gets the same rule. */
void MascaraPan(char *campo, int32_t tamanho);
/* Every character becomes '*'. */
void MascaraCampoInteiro(char *campo, int32_t tamanho);
/* A field of at least 6 characters beginning "CSEG:" (any case): everything after it becomes
 * '*'. 1 when the field was such a field, else 0. */
int MascaraCampoCseg(char *campo, int32_t tamanho);

/* Masks card tracks inside `texto` (`tamanho` bytes) when `flag` is 0; nothing otherwise.
 * Track 2: the first '=' preceded by 6 digits (searched from position 10 to 15 before the end)
 * gets the 6 characters from 10 to 5 before it and the 6 from 8 after it replaced by '*'.
 * Track 1: the first '^' preceded by 6 digits or blanks gets the 6 characters from 10 to 5 before
 * it replaced by '*'; with k characters up to the next '^', k / 2 characters from 3 x (k / 4)
 * before that second '^' become 'n' and the 6 characters from 8 after it become '@'. Nothing is
 * written outside the text. */
void MascaraTrilhasTexto(char *texto, int32_t tamanho, int flag);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_MASCARA_H */
