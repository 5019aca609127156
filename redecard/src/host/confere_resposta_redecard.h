// confere_resposta_redecard: whether a host approval is the approval of the request it names.
//
// The host echoes in its answer the processing code (bit 3) and the amount (bit 4) of the
// request it answers. An approval that echoes another code or another amount approved some
// other request: taken as this one's, the sale would be confirmed for an amount nobody
// authorised. Such an answer is as unusable as a malformed one, and the reader cancels and
// reverses the transaction as for an answer that never came.
#pragma once

#include <stdint.h>

#include "iso_le.h"
#include "leresp_handlers_redecard.h"

namespace redecard {

// 1 when the answer may go to its handler. 0, after an audit text naming the NSU, the MTI and
// the request's and the answer's codes and amounts, for an approval ("00", or "87", the host's
// partial approvals) of a transaction still at the host (state 1) that a reversal undoes, whose
// bit 3 differs from the processing code sent, or, on "00", whose bit 4 differs from the amount
// sent. Only bits that the answer carries and its row reads are compared; "87" approves another
// amount by design (the purchase without its withdrawal, a voucher's available balance), so its
// amount is not. Answers to offline and advice sends (entry codes 130 and 131) are not checked:
// those sales stand whatever the host says.
int RespostaConfereComRequisicao(const AnaliseRespostaRedecard *a, const IsoLinhaLeitura *linha);

}  // namespace redecard
