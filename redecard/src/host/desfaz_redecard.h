// desfaz_redecard: reversals. A reversal is a log record of its own (code 8) sent to the host as
// a 0420 (a 9300 for a voucher sale flagged for it) when recorded and then retried from the
// retry table by the thread "desfazimento" until the host answers or the company's attempt
// limit is spent. The PDV's undo request (message type 2) is in desfaz_pdv_redecard.
//
// Everything here runs under the module's transaction mutex; the retry table and the reversal
// work record are process-wide.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "layout_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// ---- Retry table (times in seconds of SegundosTimeoutRedecard) ------------------------------------
// Its bound, MAX_TAB_DESFAZIMENTO entries in use, drops no reversal: past it an entry goes in all
// the same (the table grows) and the full table is named to the operator and in the audit trail.

// Every entry free (MAX_TAB_DESFAZIMENTO of them), count 0.
void InicializaTabDesfazimento();
// Takes the first free entry, the table growing when none is: key NSU (6), date "MMDD", company
// (8); next attempt now (agora 1) or now + 600 s; interval 600, attempts 1. An entry past the
// bound names the full table, "Tabela de desfazimentos cheia (%u)" with the entries in use, once;
// again once the table has emptied, or BM_SAIDA_AVISO_MS later. 1 added, 0 only when memory is
// refused.
int InsereTabDesfazimento(const char *nsu, const char *data, const char *empresa, int agora);
// Frees the entry of the NSU and company: 1 found.
int RetiraTabDesfazimento(const char *nsu, const char *empresa);
// 1 and the index of the entry in use with the NSU and company.
int ProcuraTabDesfazimento(const char *nsu, const char *empresa, uint32_t *indice);
// From *cursor round the table, the next entry in use whose next attempt is earlier than now:
// 1 with its key (NSU and date NUL-ended, company 8 + NUL) and the cursor on it; 0 after a full
// round without one.
int ProximoDesfazimentoVencido(uint32_t *cursor, char nsu[7], char data[5], char empresa[9]);
// Frees the entry once its attempts exceed the company's limit (LoopDesfazimento; 1 for a
// company not in the table), else schedules the next attempt: next += interval, attempts + 1,
// the interval growing by 600 up to 2400.
void ReagendaDesfazimento(const ContextoRedecard *ctx, uint32_t indice);
uint32_t QuantidadeTabDesfazimento();
// The entry at the index (free or in use), or null past the table's end.
const EntradaTabDesfazimento *EntradaDesfazimento(uint32_t indice);

// ---- Reversals ----------------------------------------------------------------------------------

// 1 when a transaction of the code is reversed with a reversal of its own (GravaDesfazimento
// builds one): codes 16 to 79, 160 to 175 and 109, less those never reversed (below). A reversal
// (code 8) is only rescheduled.
int TransacaoDesfazivel(const LayoutRedecard *layout, uint8_t codigo);
// 1 when the reversal of a transaction of the code goes once and is kept finished from its start
// (codes 64 to 79): only its frame carries it to the host.
int DesfazimentoSoPeloFrame(const LayoutRedecard *layout, uint8_t codigo);
// Records and sends the reversal of a transaction (the record and complement given, or read
// from the log by company, NSU and date). Codes 22, 39, 41, 170-173 and, unless the layout
// reverses it, 76 are never reversed;
// a reversal record (code 8) is rescheduled (added when not in the table). 0, or the log's read
// error.
int GravaDesfazimento(ContextoRedecard *ctx, const char *nsu, const char *empresa,
                      const char *data, const RegLogRedecard *registro,
                      const ComplementoLogRedecard *complemento);
// Builds and sends the reversal held in the reversal work record (date "MMDD" of its log
// record): the NII from the company's first acquirer entry, the time-out entry (30 s, code 8),
// the send. A company not in the table is loaded first, without asking for its opening. 1 sent.
int Monta0420EnviaHost(ContextoRedecard *ctx, const char *data);
// The reversal work record (the host messages' builders read it).
RegDesfazimento *RegistroDesfazimento();

// One pass of the retry sender (the caller holds the transaction mutex): at most 5 due
// reversals rescheduled and sent again. How many were sent.
int PassoDesfazimento(ContextoRedecard *ctx);
// Thread "desfazimento": a pass every 5000 ms under the transaction mutex.
int32_t desfazimento(void *argumento);

}  // namespace redecard
