// rottabcashback_redecard: sales with withdrawal approved with "87" that the PDV has not
// confirmed: one process-wide table of at most 100,000 entries, packed in insertion order, and
// its scan on the main loop's minute work, which reverses an entry once it is over 1200 s old.
// Times are seconds of the monotonic clock. No lock: every caller holds the transaction mutex.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "layout_redecard.h"

namespace redecard {

constexpr int64_t TIMEOUT_CASHBACK = 1200;  // seconds

// Every entry freed, count 0.
void InicializaTabCashBack();
// Appends an entry for the transaction (company 8, date "MMDD", NSU 6), inserted now. 1, or 0
// when the table is full.
int InsereTabCashBack(const char *empresa, const char *data, const char *nsu);
// Frees the entry's block, moves the later entries down and zero-fills the freed slot.
void RetiraTabCashBack(uint32_t indice);
uint32_t QuantidadeTabCashBack();
const EntradaTabCashBack *EntradaCashBack(uint32_t indice);
// Reverses the transaction of the entry: only a debit sale (code 32) still awaiting its
// confirmation (state 2) with response "87"; it goes to state 6.
void DesfazTrnCaskBack(ContextoRedecard *ctx, uint32_t indice);
// The scan: every entry over 1200 s old reversed and removed.
void TrataTimeoutCashBack(ContextoRedecard *ctx);

}  // namespace redecard
