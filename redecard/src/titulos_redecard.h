// titulos_redecard: the title of a transaction on its receipts, long and short, from one table
// (transaction code, and where the code alone does not tell: processing code, payment kind or
// instalments).
#pragma once

#include <stddef.h>

#include "registros_redecard.h"

namespace redecard {

constexpr size_t TAM_TITULO_TRANSACAO = 40;

// The title into saida (TAM_TITULO_TRANSACAO bytes, terminated): the short form when `curto`;
// one blank for a code without a title. Its length.
size_t TituloTransacao(const RegLogRedecard *registro, int curto, char *saida);
// 1 for a cancellation or reversal: processing codes 200000, 200020, 200030, 280020, 280030,
// 290020, 290030, or transaction codes 26, 27, 72, 175.
int EhTransacaoEstorno(const RegLogRedecard *registro);

}  // namespace redecard
