// montamsg_offline_redecard: the builders of the 0220 that carries a stored offline approval
// or advice to the host. They read the sender's private copies of the transaction's log record,
// complement and stored record (trataoffline_redecard.h), never the request being handled.
#pragma once

#include <stdint.h>

#include "iso_monta.h"

namespace redecard {

int MontaOffline3(IsoMontagem *m, uint8_t indice);
int MontaOffline4(IsoMontagem *m, uint8_t indice);
int MontaOffline7(IsoMontagem *m, uint8_t indice);
int MontaOffline11(IsoMontagem *m, uint8_t indice);  // also bit 38
int MontaOffline12(IsoMontagem *m, uint8_t indice);
int MontaOffline13(IsoMontagem *m, uint8_t indice);
int MontaOffline14(IsoMontagem *m, uint8_t indice);
int MontaOffline22(IsoMontagem *m, uint8_t indice);
int MontaOffline23(IsoMontagem *m, uint8_t indice);
int MontaOffline32(IsoMontagem *m, uint8_t indice);
int MontaOffline35(IsoMontagem *m, uint8_t indice);
int MontaOffline39(IsoMontagem *m, uint8_t indice);
int MontaOffline41(IsoMontagem *m, uint8_t indice);
int MontaOffline42(IsoMontagem *m, uint8_t indice);
int MontaOffline47(IsoMontagem *m, uint8_t indice);
int MontaOffline48(IsoMontagem *m, uint8_t indice);
int MontaOffline49(IsoMontagem *m, uint8_t indice);
int MontaOffline55(IsoMontagem *m, uint8_t indice);
int MontaOffline60(IsoMontagem *m, uint8_t indice);
int MontaOffline61(IsoMontagem *m, uint8_t indice);
int MontaOffline67(IsoMontagem *m, uint8_t indice);
int MontaOffline124(IsoMontagem *m, uint8_t indice);

// The two fields of the advice request (template 130) that only an advice has: bit 39 "99" for
// a card's offline decline, else "00"; bit 60 "201" and the reason code.
int MontaBit39Advice(IsoMontagem *m, uint8_t indice);
int MontaBit60Advice(IsoMontagem *m, uint8_t indice);

}  // namespace redecard
