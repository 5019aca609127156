// titulos_redecard: the title of a transaction on its receipts, long and short, from the table
// a host layout's descriptor names (transaction code, and where the code alone does not tell:
// processing code, payment kind or instalments), and which transaction codes are reversals. The
// network's table is here; a layout with titles of its own lists them in front of it.
#pragma once

#include <stddef.h>

#include "registros_redecard.h"

namespace redecard {

constexpr size_t TAM_TITULO_TRANSACAO = 40;

// The instalments a row asks for: any count, one (or none), or more than one.
enum class ParcelasTitulo : unsigned char { Qualquer, Uma, Varias };

// One row: the transaction codes de..ate, and the conditions that must hold too.
struct TituloCupom {
  uint8_t de, ate;              // transaction codes
  const char *processamento;    // null: any
  char meioPagamento;           // 0: any
  ParcelasTitulo parcelas;
  const char *longo, *curto;    // null: the code has no title
};

// The titles of a layout (its own rows first, then those of `seguinte`; a row without texts
// gives no title) and the transaction codes it counts as reversals.
struct TabelaTitulosCupom {
  const TituloCupom *titulos;
  size_t quantidadeTitulos;
  const TabelaTitulosCupom *seguinte;
  const uint8_t *codigosEstorno;
  size_t quantidadeEstornos;
};

// The network's titles, L0601's as they are, with the reversal codes 26, 27, 72 and 175.
extern const TabelaTitulosCupom TITULOS_CUPOM_REDECARD;

// The title into saida (TAM_TITULO_TRANSACAO bytes, terminated): the short form when `curto`;
// one blank for a code without a title. A null table is the network's. Its length.
size_t TituloTransacao(const TabelaTitulosCupom *tabela, const RegLogRedecard *registro,
                       int curto, char *saida);
// 1 for a cancellation or reversal: processing codes 200000, 200020, 200030, 280020, 280030,
// 290020, 290030, or a reversal code of the table (null: the network's).
int EhTransacaoEstorno(const TabelaTitulosCupom *tabela, const RegLogRedecard *registro);

}  // namespace redecard
