// trataoffline_redecard: the sender of the stored offline approvals and advices. The thread
// "trn offline" passes over the open companies every 900 s and sends each company's free
// entries (at most ten a pass) as 0220 messages; a single transaction is sent at once when the
// PDV confirms it or a cancellation finds it still stored. Every send gets a 30-s time-out
// entry (code 130 or 131); the host's acknowledgement deletes the stored file, an expired send
// makes the transaction due again.
//
// The sends work on private copies of the transaction's log record, complement and stored
// record (the 0220 builders read them), so a request being handled keeps its own. Everything
// runs under the module's transaction mutex.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "layout_redecard.h"
#include "offline_redecard.h"
#include "registros_redecard.h"

namespace redecard {

// Log states of a stored offline transaction (byte 29).
constexpr uint8_t ESTADO_OFFLINE_A_ENVIAR = '#';   // stored, not sent (or due again)
constexpr uint8_t ESTADO_OFFLINE_ENVIADA = '$';    // sent, answer awaited
constexpr uint8_t ESTADO_OFFLINE_ABANDONADA = '!'; // the time-out table was full

constexpr uint8_t CODIGO_ADVICE = 130;
constexpr uint8_t CODIGO_OFFLINE = 131;
constexpr int64_t INTERVALO_PADRAO_OFFLINE = 900;    // seconds
constexpr uint32_t MAX_ENVIOS_PASSAGEM_OFFLINE = 10;
constexpr int32_t PAUSA_APOS_ENVIO_OFFLINE = 1000;   // ms
constexpr uint16_t TIMEOUT_ENVIO_OFFLINE = 30;       // s

// The private copies the 0220 builders read.
RegLogRedecard *RegLogOffLine();
ComplementoLogRedecard *ComplementoOffLine();
uint8_t *RegistroTrnOffLine();  // TAM_REG_TRN_OFFLINE bytes

// Builds the 0220 from the private copies, sets the record to '$' and rewrites it, replaces an
// earlier pending send of the transaction in the time-out table and sends. 1 sent; 0 on a build,
// rewrite or full-table failure (the record then in '!'), each audited.
int MontaOffLineEnviaHost(ContextoRedecard *ctx, EmpresaRedecard *empresa);
// Sends the stored transaction of the log record now (its queue entry becomes held): the
// result of MontaOffLineEnviaHost, or 0 when the company's queue holds no entry for its NSU.
// The private copies are wiped afterwards.
int EnviaOffLinePendente(ContextoRedecard *ctx, EmpresaRedecard *empresa,
                         const RegLogRedecard *regLog, const ComplementoLogRedecard *complemento);
// An expired send: the record back to '#' and its queue node free to send again.
void PreparaParaRetryOffLine(ContextoRedecard *ctx, EmpresaRedecard *empresa, const char *nsu,
                             const char *data);
// One pass of the sender over the open companies whose interval is over (the caller holds the
// transaction mutex; it is released during the pause after each send). How many were sent.
int PassagemOffLine(ContextoRedecard *ctx);
// Thread "trn offline": a pass every 900 s of the process clock until a stop is asked for.
int32_t EnviaTrnOffLine(void *argumento);

}  // namespace redecard
