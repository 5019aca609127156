// log_requisicao_redecard: a transaction request's log record going in before its host
// message leaves: the insert that stamps NSU, date and time into the record, the complement and
// the message, then the message completed with what only the record's NSU allows. Online
// requests, offline approvals and advices alike; under the module's transaction mutex.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "layout_redecard.h"
#include "montamsg_redecard.h"
#include "nbibllog.h"

namespace redecard {

// Inserts the request's log record (the work areas' record and complement) for the company,
// the log stamping NSU, date, time and year into the record, the complement and the host
// message's places; the complement keeps the date. 0, or the log's error (audited "Erro na
// gravacao da Log [1]"). With a batch the record is written, its commit left to the batch and
// its place in *indiceLote.
int InsereLogRequisicao(ContextoRedecard *ctx, EmpresaRedecard *empresa, ContextoMontaRedecard *monta,
                        T_LOTE_LOG *lote, uint32_t *indiceLote);
// Once the record is in the log (its NSU given): the card-data cryptogram written where the
// message reserved it (015, of the complement's amount and the record's NSU under the company's
// data key), and the card number the message builder kept masked into the masked-card area, the
// builder's clear copy wiped.
void CompletaMensagem(ContextoRedecard *ctx, EmpresaRedecard *empresa, ContextoMontaRedecard *monta);

}  // namespace redecard
