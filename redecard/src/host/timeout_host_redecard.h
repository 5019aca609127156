// timeout_host_redecard: the main loop's scan of host requests whose answer did not come in
// time, and the cancellation of such a transaction. Called with the transaction mutex held.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Every expired entry of the time-out table in table order: its transaction cancelled (state
// 5, the PDV answered 131) and reversed. Advice and offline sends (130, 131) are made due for
// the offline sender again, never reversed; an expired offline send also answers the request
// held for its terminal "Servico Indisp.".
void TrataTimeoutHost(ContextoRedecard *ctx);
// The transaction of time-out entry `indice` got no answer it can use (none in time, or one
// that names another request): the chip result it carried waits for the next send again, the
// transaction is cancelled (state 5, the PDV answered 131 "Servico indisp.") and reversed, and
// the entry leaves the table.
void CancelaTransacaoSemResposta(ContextoRedecard *ctx, uint16_t indice);
// Cancels the transaction of time-out entry `indice` and removes the entry: the record set to
// `estado`, the statistics line, and the reply or the release of the requests held for it.
void cancela_transacao(ContextoRedecard *ctx, uint16_t indice, uint8_t estado);

}  // namespace redecard
