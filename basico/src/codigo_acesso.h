/* codigo_acesso: the access code of the day that unlocks the audit settings beside the master
 * code of the installation. */
#ifndef BASICO_CODIGO_ACESSO_H
#define BASICO_CODIGO_ACESSO_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The master code when the installation sets none. */
#define CODIGO_ACESSO_MESTRE_PADRAO 60817

/* 10000 + (the first 4 bytes, big-endian, of the MD5 of "DDMMYYYY" of the date followed by the
 * master code in decimal) mod 90000: a number from 10000 to 99999 that changes every day. */
int32_t CalculaCodigoAcessoDiario(const struct tm *data, int32_t mestre);

#ifdef __cplusplus
}
#endif

#endif
