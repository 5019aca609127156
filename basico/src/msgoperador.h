/* msgoperador: the module's operator messages, dropped as RegMsgOperador files in the product's
 * temporary directory ("/morvo/./tmp") with the module's origin name. */
#ifndef BASICO_MSGOPERADOR_H
#define BASICO_MSGOPERADOR_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSGOPERADOR_DIRETORIO "/morvo/./tmp"

/* Drops one message file; a message that cannot be dropped is lost. Returns the drop's status
 * (callers of the framework ignore it). */
QD_STATUS GravaMsgOperador(const char *texto);

/* The module's name string, the origin used when the protected communication configuration
 * has no short name for the module (null or empty: none). The texts are the caller's. */
void DefineNomeOrigemModulo(const char *nome);
/* The origin messages carry now (at most 8 characters) into a buffer of at least 9 bytes:
 * the short name of the module, else its name string, else its number as "%03d", else
 * "Desconhecido" cut to 8. Chosen once per module number. */
void ObtemOrigemMsgOperador(char *saida);

#ifdef __cplusplus
}
#endif

#endif
