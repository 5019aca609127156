/* cartoes_texto: card numbers hidden in a free text field, one whose layout nobody defines (a
 * statistics column): any run of 13 to 19 digits that passes the Luhn check, the whole field
 * or part of it, is masked as the audit trail masks an account number (MascaraPan: the first 6
 * and, above 13 digits, the last 2 kept). Nothing else in the text changes. */
#ifndef TILBEX_CARTOES_TEXTO_H
#define TILBEX_CARTOES_TEXTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Masks in place every card number in `texto` (`tamanho` bytes, no terminator needed). When
 * it returns, no 13 to 19 consecutive digits of the text pass the Luhn check. */
void MascaraCartoesTexto(char *texto, int32_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CARTOES_TEXTO_H */
