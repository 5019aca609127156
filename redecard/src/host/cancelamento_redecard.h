// cancelamento_redecard: what a cancellation or refund does when the transaction it names is
// an offline one still on its way to the host.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// By the state of the cancelled transaction's log record: a stored one ('#') is sent first;
// a sent one ('$', or '#' once sent) holds the request until the host answers it ("Aguarde..."
// "F0"); a full hold table gives "Tente novamente" "S4"; 0x87 and an abandoned send ('!')
// give "Cancelamento invalido" "S2". 1 when decided here (texto, 41 bytes, and codigo, 3 bytes,
// set), 0 when the caller goes on normally.
int TrataEstadoCancelamento(ContextoRedecard *ctx, const RegLogRedecard *regLog,
                            const ComplementoLogRedecard *complemento, char *texto, char *codigo);
// 1 for the cancellation and pre-authorisation codes (16, 17, 26, 27, 35, 54, 55, 58, 175),
// which the confirmation and undo handlers settle apart.
int EhTrnCancelamentoOuPreAut(uint8_t codigoTrn);

}  // namespace redecard
