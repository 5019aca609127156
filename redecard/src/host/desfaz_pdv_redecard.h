// desfaz_pdv_redecard: the PDV's undo request (message type 2): the terminal's last transaction
// is read from the log and reversed (desfaz_redecard), or, unknown to this run, handed to the
// consumer thread that looks it up (fila_desfaz_redecard). Runs under the module's transaction
// mutex.
#pragma once

#include "layout_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// The PDV's undo request (message type 2) in the request area.
void TrataTrnDesfazimento(ContextoRedecard *ctx);
// The undo of a record found for it: state 2, or 4 for a refund or pre-authorisation kind, is
// reversed and set to 6 (137 for those kinds, with their electronic undo). A record found
// without its complement (null) has it read now for the reversal; one that cannot be read
// leaves the reversal with an empty complement. 0; the electronic undo's failure code (the PDV
// was answered).
int DesfazTrnPdv(ContextoRedecard *ctx, RegLogRedecard *registro,
                 ComplementoLogRedecard *complemento, const char *data);

}  // namespace redecard
