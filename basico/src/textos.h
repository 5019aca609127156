/* textos: tokens, replacement of occurrences, control characters, leading zeros and amounts as
 * Brazilian currency. */
#ifndef BASICO_TEXTOS_H
#define BASICO_TEXTOS_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the text from *cursor up to the next delimiter text (or the end), copies at most
 * size - 1 characters of it (terminated) and moves the cursor past the delimiter (or to the
 * end). 1 when a token was taken; 0 when nothing is left (out zeroed). */
int ExtraiToken(char *saida, uint32_t tamSaida, const char **cursor, const char *delimitador);
/* The same with an offset into the text. */
int ExtraiTokenPosicao(char *saida, uint32_t tamSaida, const char *texto, const char *delimitador,
                       uint32_t *posicao);
/* Replaces every occurrence of `antigo` in place, searching again from the start after each
 * replacement. The text lives in a buffer of `tamanho` bytes. Nothing is done (0) when the old
 * text is empty or both are equal. 22 and the text unchanged when the new text contains the
 * old (the search would never end) or an argument is null; 34 and the text unchanged when the
 * result would not fit the buffer; 40 and the text unchanged when a million replacements did
 * not end it. */
QD_STATUS SubstituiOcorrencias(char *texto, size_t tamanho, const char *antigo, const char *novo);
/* Copies the text replacing every byte below 32 and 127 with '.'; a length above 0x7FFFFFFE
 * takes the NUL-terminated text and terminates the copy. */
void TrocaControlesPorPonto(char *saida, const char *texto, uint32_t tamanho);
/* Copies the first `tamanho` characters without their leading '0's and terminates the copy. */
void CopiaSemZerosEsquerda(const char *texto, char *saida, uint32_t tamanho);
/* An amount in cents as Brazilian currency ("100000" gives "1.000,00", "5" gives "0,05", ""
 * gives "0,00"). 0; 22 for a null argument or a character that is not a digit; 34 when the
 * result does not fit the buffer (out emptied). */
QD_STATUS FormataValor(const char *valor, char *saida, size_t tamSaida);

#ifdef __cplusplus
}
#endif

#endif
