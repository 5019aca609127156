/* mascara_cartao: the one card-number masking step every masking rule of the system is built
 * on: keep the first and the last characters of a number and overwrite the ones between with
 * '*'. Each caller chooses how many by the length of the number (its own rule). */
#ifndef FORMATOS_MASCARA_CARTAO_H
#define FORMATOS_MASCARA_CARTAO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes '*' over the characters of texto[0..tamanho) after the first `inicio` and before the
 * last `fim`; nothing when those two cover the whole text. */
void MascaraTrechoCartao(char *texto, size_t tamanho, size_t inicio, size_t fim);

#ifdef __cplusplus
}
#endif

#endif
