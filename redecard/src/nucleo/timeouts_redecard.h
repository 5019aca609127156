// timeouts_redecard: the table of host requests that await an answer.
//
// One process-wide table of at most 1999 entries, packed in insertion order (a removal moves the
// later entries down and zero-fills the slot it frees). Expiry times are seconds of the
// monotonic clock (QD_RelogioMilissegundos), so a change of the calendar moves no expiry. No
// lock: every caller holds the module's transaction mutex.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "layout_redecard.h"

namespace redecard {

// Search kinds: terminal and company (8 + 8 bytes); NSU and merchant identifier (6 + 15).
constexpr int PROCURA_TIMEOUT_TERMINAL = 1;
constexpr int PROCURA_TIMEOUT_NSU = 2;

// The 3-byte NII header that precedes the MTI of a host message.
constexpr uint32_t TAM_CABECALHO_NII = 3;

// The monotonic seconds the expiry times are counted in.
int64_t SegundosTimeoutRedecard();

// Adds an entry at the end: expiry now + timeout; terminal, NSU, company, transaction code,
// masked card, date, the current log record's time, the host message's MTI (the 4 characters
// after its NII header; from its start when it begins with 4 digits, as a headerless 0610
// does), merchant identifier (15), codes A and B, the transaction's chip flag and, when given,
// the 14-byte EMV send-table key. 1 added; 0 when the table is full (nothing changes).
int insere_tab_timeout(const ContextoRedecard *ctx, const char *terminal, const char *nsu,
                       uint16_t timeout, const char *empresa, uint8_t codigoTrn,
                       const char *cartaoMascarado, const char *msgHost,
                       const char *estabelecimento, const char *data, uint8_t codigoA,
                       uint8_t codigoB, const char *chaveEnvioEmv);
// Removes entry `indice` (nothing for an index not in use).
void retira_tab_timeout(uint16_t indice);
// 1 and the index of the first entry matching the kind's keys, else 0 (also for a null key or
// an unknown kind).
int procura_tab_timeout(int tipo, const char *chaveA, const char *chaveB, uint16_t *indice);

// The entries in use.
uint16_t QuantidadeTabTimeout();
// Entry `indice` (slots past the count are all zero); null past the table.
EntradaTabTimeout *EntradaTimeout(uint16_t indice);
// 1 and the index of the first entry from `desde` on whose expiry is before `agora`; the
// handling of an expired entry removes it, so a scan asks again from the same index.
int ProximaEntradaExpirada(uint16_t desde, int64_t agora, uint16_t *indice);
// Empties the table (start and end of the process, tests).
void EsvaziaTabTimeout();

// 1 when the table holds any entry.
int ExisteTrnPendenteHost();
// 1 when an entry belongs to the company (8 characters).
int EmpresaComTrnPendente(const char *empresa);
// The same for a company record (EmpresaRedecard); the framework's compaction keeps such a
// company.
int RegistroEmpresaComTrnPendente(void *empresa);

}  // namespace redecard
