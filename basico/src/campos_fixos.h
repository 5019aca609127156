/* campos_fixos: filling of fixed-width fields, aligned right or left, and alignment in place. */
#ifndef BASICO_CAMPOS_FIXOS_H
#define BASICO_CAMPOS_FIXOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every filler takes (destination, field length, source, source length or above 0x7FFFFFFE for
 * a NUL-terminated source, fill character). A null source counts as empty. The field is not
 * terminated. */

/* Right-aligned (fill on the left); a longer source keeps its first characters. */
void PreencheCampoDireita(char *destino, uint32_t tamCampo, const char *origem, uint32_t tamOrigem,
                          char preenche);
/* Right-aligned; a longer source keeps its last characters. */
void PreencheCampoDireitaFim(char *destino, uint32_t tamCampo, const char *origem,
                             uint32_t tamOrigem, char preenche);
/* Left-aligned (fill on the right); a longer source keeps its first characters. */
void PreencheCampoEsquerda(char *destino, uint32_t tamCampo, const char *origem,
                           uint32_t tamOrigem, char preenche);
/* Left-aligned; a longer source keeps its last characters. */
void PreencheCampoEsquerdaFim(char *destino, uint32_t tamCampo, const char *origem,
                              uint32_t tamOrigem, char preenche);
/* The same into a buffer of the given size: size - 1 characters and a NUL (nothing for 0). */
void PreencheCampoDireitaStr(char *destino, uint32_t tamBuffer, const char *origem,
                             uint32_t tamOrigem, char preenche);
void PreencheCampoDireitaFimStr(char *destino, uint32_t tamBuffer, const char *origem,
                                uint32_t tamOrigem, char preenche);
void PreencheCampoEsquerdaStr(char *destino, uint32_t tamBuffer, const char *origem,
                              uint32_t tamOrigem, char preenche);
void PreencheCampoEsquerdaFimStr(char *destino, uint32_t tamBuffer, const char *origem,
                                 uint32_t tamOrigem, char preenche);
/* Moves a shorter text to the right end of width characters (its NUL moving along) and fills
 * the left; a text of width characters or more, or a null text, is left alone. */
void AlinhaDireitaNoLugar(char *texto, uint32_t largura, char preenche);

#ifdef __cplusplus
}
#endif

#endif
