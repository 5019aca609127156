// titulos_redecard: the title of a transaction on its receipts, long and short, from a table
// per host layout (transaction code, and where the code alone does not tell: processing code,
// payment kind or instalments), and which transaction codes are reversals.
#pragma once

#include <stddef.h>

#include "registros_redecard.h"

namespace redecard {

constexpr size_t TAM_TITULO_TRANSACAO = 40;

struct TituloCupom;

// The titles of a layout (its own rows first, then those of `seguinte`; a row without texts
// gives no title) and the transaction codes it counts as reversals.
struct TabelaTitulosCupom {
  const TituloCupom *titulos;
  size_t quantidadeTitulos;
  const TabelaTitulosCupom *seguinte;
  const uint8_t *codigosEstorno;
  size_t quantidadeEstornos;
};

// L0601: reversal codes 26, 27, 72, 175. L0503: the bill payments of its own service (codes 64
// and 65) instead of codes 71 and 72, no cash-back reversal title, reversal codes 26, 27, 175.
extern const TabelaTitulosCupom TITULOS_CUPOM_L0601;
extern const TabelaTitulosCupom TITULOS_CUPOM_L0503;

// The title into saida (TAM_TITULO_TRANSACAO bytes, terminated): the short form when `curto`;
// one blank for a code without a title. A null table is L0601's. Its length.
size_t TituloTransacao(const TabelaTitulosCupom *tabela, const RegLogRedecard *registro,
                       int curto, char *saida);
// 1 for a cancellation or reversal: processing codes 200000, 200020, 200030, 280020, 280030,
// 290020, 290030, or a reversal code of the table (null: L0601's).
int EhTransacaoEstorno(const TabelaTitulosCupom *tabela, const RegLogRedecard *registro);

}  // namespace redecard
