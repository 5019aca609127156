/* expira_safra: the once-a-second scan of the time-out table. An entry whose expiry second has
 * passed is ended: its transaction is closed as timed out, the PDV (or the requests waiting on a
 * table check) answered "Servico indisp.", and the transaction reversed; an expired reversal is
 * sent again, and so is a reversal a full table kept without an entry. Runs under the module
 * mutex. */
#ifndef SAFRA_EXPIRA_SAFRA_H
#define SAFRA_EXPIRA_SAFRA_H

#include <stdint.h>

namespace safra {

/* Reason given to cancela_transacao by the scan: the record's new state. */
#define SAFRA_MOTIVO_TIMEOUT 5

void verifica_timeouts(void);
/* Ends the entry at `indice`: removed, its record set to state `motivo` (a reversal record is
 * left as it is) and the PDV or the waiting requests answered. */
void cancela_transacao(int indice, uint8_t motivo);
/* Ends the entry at `indice` as one whose answer never came: the entry taken out, the
 * transaction reversed (a reversal sent again) with the place it freed, then the entry ended as
 * cancela_transacao does with the time-out reason. The scan calls it for every expired entry,
 * the answer handling for an answer that cannot be its request's. The request areas it fills
 * are left for the caller to wipe. */
void EncerraSemResposta(int indice);

}  // namespace safra

#endif
