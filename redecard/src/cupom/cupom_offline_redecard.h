// cupom_offline_redecard: the receipts of a chip sale the card approved offline (also rebuilt
// for a reprint) and of the cancellation of such a sale. Both empty the print buffer first and
// wipe every copy of the card number they made.
#pragma once

#include <stdint.h>

#include "contexto_resposta_redecard.h"

namespace redecard {

// The sale receipt from the log record and its complement; the print length. Under L0503 the
// column width is left as it is, the card line is always printed and the total is the approved
// amount, with no purchase and withdrawal lines.
uint16_t MontaCupomOfflineChip(RespostaRedecard *resposta, const RegLogRedecard *registro,
                               const ComplementoLogRedecard *complemento, int reimpressao,
                               int offline);
// The receipt of an approved cancellation of an offline chip sale.
void MontaCupomCancelOfflineChip(RespostaRedecard *resposta, const RegLogRedecard *registro,
                                 const ComplementoLogRedecard *complemento);

}  // namespace redecard
