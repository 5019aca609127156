// log_rotinas_redecard: the module's searches and changes over its transaction log: a
// terminal's latest transaction, a transaction by host NSU or by reference on a date and the
// day before, cancelling a transaction whose terminal reopened, recording an electronic undo,
// and the record filter of the module.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "nbibllog.h"
#include "registros_redecard.h"

namespace redecard {

constexpr uint8_t CODIGO_DESFAZIMENTO_ELETRONICO = 0x81;
constexpr uint8_t CODIGO_TRN_OFFLINE = 0x83;
constexpr uint8_t CODIGO_ESTORNO_PRE = 26;

// The terminal's latest transaction of the company (not an opening, a reversal record or an
// electronic undo): today's log from its newest record backwards, then yesterday's. 1 with the
// record, its complement (none read when it is null) and its day "MMDD", the search left open
// for the caller to close; 0 with the search closed.
int ProcuraTrnLog(T_CONTROLE_PROCURA_LOG_st **procura, const char *terminal, const char *empresa,
                  RegLogRedecard *registro, ComplementoLogRedecard *complemento, char mmdd[5]);
// The module's transaction of the date "MMDD" (then of the day before): with porReferencia 0
// the 9-character key is the host NSU (the module's NSU for an offline transaction), with 1
// the 6-character key is the reference, reversal records and pre-authorisation reversals
// passed over. 1 when found; the search is closed in every case.
int ProcuraTrnOriginal(T_CONTROLE_PROCURA_LOG_st **procura, const char *empresa,
                       RegLogRedecard *registro, const char *chave, const char *mmdd,
                       ComplementoLogRedecard *complemento, int porReferencia);
// Removes the time-out entry and, when its transaction is still in progress (and is not an
// opening), cancels it in the log: response "00", state 6.
void marca_trn_cancelada(uint16_t indice);
// Inserts the electronic undo (code 0x81, state 4) of the record and puts back to state 4 the
// transaction a cancelled refund or cancellation had cancelled. 0; on failure the PDV is
// answered 131 "Servico indisp." / "S0" and the log's code returned.
int InsereLogDesfazimentoEletronico(ContextoRedecard *ctx, const RegLogRedecard *registro,
                                    const ComplementoLogRedecard *complemento);
// 1 when the record is of network 5 and neither a terminal opening nor a table load.
int RegistroDoModulo(const void *registro);

}  // namespace redecard
