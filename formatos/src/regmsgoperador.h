/* regmsgoperador: the operator message record RegMsgOperador and the drop protocol by which
 * every program of the system hands a message file to the monitoring console: a temporary file
 * written whole, then renamed without replacement to the first free "arq_%04d.msg" (0 to 99),
 * so that the reader never sees a partial file and no two writers, threads or processes, claim
 * one name. Nothing here keeps state. */
#ifndef BASICO_REGMSGOPERADOR_H
#define BASICO_REGMSGOPERADOR_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSGOPERADOR_TAM_ORIGEM 8
#define MSGOPERADOR_TAM_TEXTO 256
#define MSGOPERADOR_MAX_ARQUIVOS 100

/* 264 bytes: origin program name and text, each NUL-filled, neither terminated of its own. */
#pragma pack(push, 1)
typedef struct RegMsgOperador {
  char origem[MSGOPERADOR_TAM_ORIGEM];
  char texto[MSGOPERADOR_TAM_TEXTO];
} RegMsgOperador;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(RegMsgOperador) == 264, "RegMsgOperador layout");
#endif

/* Fills the record with NULs and copies at most 8 characters of the origin and 256 of the text
 * (null counts as empty). */
void MontaRegMsgOperador(RegMsgOperador *registro, const char *origem, const char *texto);

/* Drops the bytes as one message file in the directory: "arq_" + 6 random characters + ".tmp"
 * created new, written whole and closed, then renamed to the first free "arq_%04d.msg". 0 and
 * the number taken (numero may be null); 17 when all 100 names exist; otherwise the failing
 * status. On any failure the temporary file is deleted: the message is lost. */
QD_STATUS DepositaArquivoMsgOperador(const char *diretorio, const void *dados, uint32_t tamanho,
                                     int32_t *numero);
/* The same with the temporary file's name prefix + 6 random characters + suffix (null counts as
 * empty) and the number of "arq_%04d.msg" names tried (0 to maxArquivos - 1; 17 when all
 * exist). */
QD_STATUS DepositaArquivoMsgOperadorEx(const char *diretorio, const char *prefixoTemp,
                                       const char *sufixoTemp, int32_t maxArquivos,
                                       const void *dados, uint32_t tamanho, int32_t *numero);

#ifdef __cplusplus
}
#endif

#endif
