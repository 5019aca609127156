// envia_trn_redecard: the last step of an online financial request, once its host message is
// built: the log record inserted (the NSU, date and time it stamps into the message), the
// message completed, the pending-host-request entry, the terminal's last transaction, and the
// message handed to the driver link, or held for the commit of the batch of sales it belongs
// to. Under the module's transaction mutex, on the request's work areas.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "mensagem_trn_redecard.h"

namespace redecard {

// Logs, enters and sends (or holds) the request's message of kind `tipo`; answers the PDV
// itself on a failed log insert or a full time-out table (131, "Servico indisp.", "S0"; the
// full table also leaves the record in state 5). The host-message area is wiped after the send.
void EnviaTrnHostRedecard(ContextoRedecard *ctx, EmpresaRedecard *empresa, uint8_t tipo,
                          MensagemTrnRedecard *m);

}  // namespace redecard
