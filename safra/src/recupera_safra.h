/* recupera_safra: the recovery pass at start (the TrataLog thread). It walks the newest log
 * file of every company and, record by record under the module mutex, sends again every
 * reversal the host never answered, reverses every transaction left waiting for its host
 * answer and sends again every confirmation the driver link may not have taken (state
 * SAFRA_ESTADO_CONFIRMADA_A_ENVIAR, or SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR for the
 * manager's), finishing its record. A transaction written before the
 * walk began that the host approved and that still waits for the PDV's word (2) is named in the
 * audit trail and to the operator and left as it is, for the PDV to settle. PDV requests and
 * host answers go on in between; after every 50 records acted on the walk pauses 30 seconds
 * without the mutex. */
#ifndef SAFRA_RECUPERA_SAFRA_H
#define SAFRA_RECUPERA_SAFRA_H

#include <stdint.h>

namespace safra {

#define SAFRA_RECUPERA_RAJADA 50
#define SAFRA_RECUPERA_PAUSA_MS 30000u

/* The pause between bursts; null puts back the process clock's sleep. */
typedef void (*PausaRecuperacaoFn)(uint32_t ms);
void DefinePausaRecuperacao(PausaRecuperacaoFn pausa);

/* The walk's callback for one record (the log's walk contract: LOG_REGRAVA rewrites it). */
int RecuperaRegistroLog(void *registro, void *complemento, const char *mmdd);
/* The thread body: one walk, then the work buffers wiped. After a stop was asked for it walks
 * nothing more: a walk under way ends at its next record and its pause ends early. */
int32_t TrataLog(void *argumento);
/* For the stop path, after a stop was asked for, called and left with the module mutex held:
 * waits, letting the mutex go meanwhile, until no recovery walk is under way, so that nothing
 * but the holder of the mutex uses the transaction log any more. */
void AguardaFimRecuperacao(void);

}  // namespace safra

#endif
