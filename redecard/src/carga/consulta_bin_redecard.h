// consulta_bin_redecard: the BIN query (transaction code 21). The module reads the card the PDV
// has, checks the client version, the expiry and the company's permissions, and answers which
// data the PDV must capture for this card and this company: the capture block '1', the flag
// block '2', the key items, the chip records and the control lists ('5') and texts ('Q').
// Fleet cards are answered by the fuel-control routines (rotfrotas_redecard.h).
#pragma once

#include "itens_bin_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// Code 21: 1 when the reply was sent; 0 with the refusal text and code. The transaction kind
// becomes 21, so that the dispatcher stops after it.
int ObtemParamConsultaBins(ContextoRedecard *ctx, char *texto, char *codigo);
// The credit and debit replies of a query already read: 1 sent, 0 refused ("FF" unless said
// otherwise).
int MontaConsultaBinsCredito(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo);
int MontaConsultaBinsDebito(ContextoRedecard *ctx, const ConsultaBin *q, char *texto, char *codigo);
// The key item of a BIN reply at posicao: the client's "Q023" item with L0500, else item '3';
// the new position. *grupoB as MontaItemChavesEmpresa.
uint32_t AcrescentaChavesConsultaBin(ContextoRedecard *ctx, const ConsultaBin *q, uint32_t posicao,
                                     int *grupoB);

}  // namespace redecard
