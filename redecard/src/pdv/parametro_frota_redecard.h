// parametro_frota_redecard: the fleet sale (code 32 with "FUELCTRL:1"): the debit sale of a
// fleet card with the PDV's fleet answers, processing code "182000".
#pragma once

#include "despacho_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// The fleet sale: 1 prepared, 0 refused with the text and code.
int ObtemParametroFrota(ContextoRedecard *ctx, char *texto, char *codigo);
// Code 32: the fleet sale when the request carries "FUELCTRL:1", else the debit sale builder
// given (null: "Transacao invalida" / "FF").
int EscolheVendaDebito(ContextoRedecard *ctx, char *texto, char *codigo, ConstrutorParametro debito);

}  // namespace redecard
