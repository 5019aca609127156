// layouts_cupom_redecard: the receipts the module prints itself when an approval carries no
// receipt text. Each layout is a table of lines (fixed texts, templates with values at fixed
// columns, named blocks) walked by one printer; the 40- and 20-column layouts share it.
#pragma once

#include <stdint.h>

#include "contexto_resposta_redecard.h"

namespace redecard {

enum class LayoutCupom : uint8_t {
  Credito40,
  Credito20,
  Debito40,
  DebitoPreDatado40,
  DebitoPreDatado20,
  CancelDebito40,
  CancelCredito40,
  DebitoParcelado40,
  DebitoParcelado20,
};

// Prints one layout from the answer context and its log record.
void ImprimeLayoutCupom(RespostaRedecard *resposta, LayoutCupom layout);
// The layout of a transaction code at a column width; 0 when the code has none.
int LayoutDoCodigo(uint8_t codigo, uint32_t colunas, LayoutCupom *layout);
// The module's own receipt of an approved answer ("00", company known): the reduced ticket and
// a separator first when the company has it on (not for codes 22 and 39 or cancellations),
// then the layout of the log record's transaction code (narrow under 38 columns); the
// cancellation receipts twice, with a separator, when the reduced ticket is on.
void MontaCupomModulo(RespostaRedecard *resposta);

}  // namespace redecard
