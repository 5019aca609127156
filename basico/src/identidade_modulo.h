/* identidade_modulo: who the running module is: its number (stored by the start-up) and its
 * short name and label, read from the protected communication configuration. */
#ifndef BASICO_IDENTIDADE_MODULO_H
#define BASICO_IDENTIDADE_MODULO_H

#include <stddef.h>
#include <stdint.h>

#include "bm_iniseg.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BASICO_TAM_LABEL 64

/* The module number the start-up stored (0 before). Setting it also makes the operator-message
 * origin be chosen again. */
int32_t ObtemNumeroModulo(void);
void DefineNumeroModulo(int32_t numero);

/* A reader of the protected communication configuration: called with the open handle, or null
 * when the file could not be opened. */
typedef QD_STATUS (*LEITOR_CONFIG_PROTEGIDA_FN)(BM_INISEG *handle, void *dados);
/* Opens the protected communication configuration, calls the reader, closes it; returns the
 * reader's result; without a file the reader gets a null handle. */
QD_STATUS ConsultaConfiguracaoProtegida(LEITOR_CONFIG_PROTEGIDA_FN leitor, void *dados);
/* The module's short name: [nomecurtoimutavel] "%03d" of the number; the default when the file
 * or the key is missing. Cut to the buffer. */
void ObtemNomeCurtoModulo(int32_t modulo, const char *padrao, char *buffer, size_t tamanho);
/* The module's label: [LABEL] "%03d", when empty [IFS] "%03d" with the default. */
void ObtemLabelModulo(int32_t modulo, const char *padrao, char *buffer, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
