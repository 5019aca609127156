/* atualiza_config: the run-time switches an operator may change while the manager runs,
 * re-read every 30 s by the maintenance thread (inicio.cpp), and the access codes that open
 * the audit trail up to whole messages.
 *
 * An access code is the master code ("/morvo/config/morvo.ini" [ControleAudit]
 * CodigoAcessoMestre, default 60817, read at start) or the code of the day:
 * 10000 + (the first 4 bytes, big-endian, of MD5("DDMMYYYY" + the master code in decimal))
 * mod 90000, from the local date. */
#ifndef TILBEX_ATUALIZA_CONFIG_H
#define TILBEX_ATUALIZA_CONFIG_H

#include <stdint.h>
#include <time.h>

#include "codigo_acesso.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MORVO_INI "/morvo/config/morvo.ini"
#define AUDIT_EVENTO_CONTROLE 97
#define AUDIT_TEXTO_HABILITADO "Audit habilitado"
#define AUDIT_TEXTO_DESABILITADO "Audit desabilitado"

/* Reads the master code (at start). */
void LeCodigoAcessoMestre(void);
int32_t CodigoAcessoMestre(void);

/* The code of the day of `data` (local date) for the master code given. */
int32_t CodigoAcessoDiario(const struct tm *data, int32_t mestre);

/* Re-reads the audit switches, the admin-data and BIN-lookup debugging, the write-queue watch
 * and HabilitaDumpRanges (0 to non-zero writes one range dump of the default table and of every
 * open merchant). An access code in audit.ini [ControleAudit] "0" unlocks the audit (event 97
 * "Audit habilitado" once); another non-zero value locks it again (event 97 "Audit
 * desabilitado" once); 0 stops the audit; absent in the simulator: enabled and unlocked. */
void AtualizaControleAudit(void);

/* Forgets the previous HabilitaDumpRanges reading (for tests). */
void ReiniciaAtualizaConfig(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ATUALIZA_CONFIG_H */
