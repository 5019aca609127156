// bit48_frota_redecard: the fleet block of bit 48 in a debit sale of a fleet card, built from
// the fleet answers of the request (dados_frota_redecard).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iso_monta.h"

namespace redecard {

constexpr size_t TAM_BLOCO_FROTA = 61;

// The 61-character fleet block of bit 48: MontaCampoIso's result, or 10 when the product's
// network code is not 4 characters.
int MontaDadosFrota(IsoMontagem *m, uint8_t indice);
// Bit 48 of the debit sales: the fleet block for processing code "182000", else the debit
// builder.
int MontaBit48DebitoFrota(IsoMontagem *m, uint8_t indice);

}  // namespace redecard
