/* emv_empresa: the merchant's EMV settings (contactless switch and default contactless
 * network, MAID blocking) and the release of the hash lists kept in its three variant
 * records. */
#ifndef TILBEX_EMV_EMPRESA_H
#define TILBEX_EMV_EMPRESA_H

#include <stdint.h>

#include "empresas_abertas.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_MAID_GLOBAL "/Morvo/Config/TrataMaidGlobal.ini"
#define EMV_MAID_INTERVALO 300   /* seconds between checks of the global file */

/* [Geral] HabilitaCtls (default 1) and RedeCtlsPadrao (default -1) of the merchant's
 * "/morvo/config/empresas/<code>/tilbex.ini", else of "/morvo/config/tilbex.ini" (a refused
 * code reads the global file only). */
int32_t HabilitaCtlsEmpresa(const char *empresa);
int32_t RedeCtlsPadraoEmpresa(const char *empresa);

/* 1 when MAID tables are refused for the merchant: the global [Geral] BloqueiaMaid (0 no, 1
 * yes, else or no file: the merchant's TrataMaidEmpresa.ini decides, 1 blocking). The global
 * value is re-read only when `agora` (seconds of the process clock) is 300 s past its last
 * check and the file's last-write time changed. */
int MaidBloqueado(const char *empresa, int64_t agora);
/* Forgets the global value: the next MaidBloqueado reads the file. */
void ReiniciaMaidGlobal(void);

/* Frees the hash lists of the three records and clears their counts. */
void LiberaTabelasEmv(RegTabelaEmvPinPad tabelas[EMV_NUM_VARIANTES]);
/* Puts the EMV entries into the services' table (start-up): LiberaTabelasEmv, the reload
 * scheduling, the reply items and the table download. */
void InstalaTabelasEmv(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_EMPRESA_H */
