/* respostas_simples: the small answers and copies of the dispatcher: the reduced copy of a long
 * request that is broadcast to every network, and the fixed answers to an unknown sub-function
 * and to a terminal close. */
#ifndef TILBEX_RESPOSTAS_SIMPLES_H
#define TILBEX_RESPOSTAS_SIMPLES_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the reduced copy: the copy stays below it. */
#define COPIA_LIMITADA_TAMANHO 1024
#define TEXTO_TERMINAL_FECHADO "Terminal Fechado"
#define RESULTADO_SUBFUNCAO_INVALIDA 255
#define RESULTADO_TERMINAL_FECHADO 0

/* Copies into `destino` (at least COPIA_LIMITADA_TAMANHO bytes) the 30-byte header of the
 * request (`tamanho` bytes) and then its whole data fields, each with its NUL, in order, as long
 * as the copy stays below 1,024 bytes; the first field that does not fit ends the copy. The
 * copy's data length is what was copied. The data read is at most the header's data length and
 * at most tamanho - 30. Returns the copy's length; 0 (nothing written) for a message shorter
 * than the header or a null argument. */
int32_t CopiaMensagemLimitada(uint8_t *destino, const uint8_t *msg, int32_t tamanho);

/* Answers the request (`tamanho` bytes) of the PDV of `pdv` with result 255 and one 'D' item,
 * the catalogue text MsgSubFuncaoInvalida (RespondePdvItens). */
void RespondeSubFuncaoInvalida(const uint8_t *msg, int32_t tamanho, RegPdv *pdv);

/* Answers a terminal close with result 0 and one 'D' item "Terminal Fechado"
 * (RespondePdvItens). */
void RespondeFechamentoTerminal(const uint8_t *msg, int32_t tamanho, RegPdv *pdv);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_RESPOSTAS_SIMPLES_H */
