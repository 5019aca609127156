// abertura_terminal_redecard: a PDV's terminal opening (code 1) and table-push request (code 3).
// Under the transaction mutex. The release of requests held for an opening or behind a
// terminal's transaction is in aguardando_redecard.
#pragma once

#include <stdint.h>

#include "aguardando_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// Codes 1 and 3 of message type 1.
void trata_abertura_pdv(ContextoRedecard *ctx);

}  // namespace redecard
