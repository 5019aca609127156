/* The duplicate table of a host connection: the MD5 digests of the last 1000 messages offered
 * for sending, with the second of each one's last attempt. A message offered again with the
 * same bytes within 10 seconds of its last attempt is a duplicate. */
#ifndef DUPLICADOS_H
#define DUPLICADOS_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DUPLICADOS_ENTRADAS 1000u
#define DUPLICADOS_JANELA 10u  /* seconds */
#define DUPLICADO 17

typedef struct TabelaDuplicados TabelaDuplicados;

/* 0 with an empty table, or 12. */
QD_STATUS CriaTabelaDuplicados(TabelaDuplicados **tabela);
/* Frees the table and clears the pointer (null is ignored). */
void LiberaTabelaDuplicados(TabelaDuplicados **tabela);

/* 0 new (recorded at `agora`), 17 duplicate (with `renova` its time becomes `agora`), 22 for
 * bad arguments. */
QD_STATUS VerificaDuplicado(TabelaDuplicados *tabela, const void *msg, uint32_t len,
                            uint32_t agora, int32_t renova);

#ifdef __cplusplus
}
#endif

#endif
