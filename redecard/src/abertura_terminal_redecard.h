// abertura_terminal_redecard: a PDV's terminal opening (code 1) and table-push request (code 3),
// and the release of requests held for an opening or behind a terminal's transaction. Under the
// transaction mutex.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Codes 1 and 3 of message type 1.
void trata_abertura_pdv(ContextoRedecard *ctx);
// Marks the company open and handles, in their order, the requests of that company held in the
// opening table; other companies' entries stay.
void LiberaPdvsAguardandoAbertura(ContextoRedecard *ctx, uint16_t indiceEmpresa);
// Handles again the request held in that entry of the transaction table (an entry without a
// copy is left alone).
void ReprocessaPdvAguardandoTrn(ContextoRedecard *ctx, uint32_t indice);

}  // namespace redecard
