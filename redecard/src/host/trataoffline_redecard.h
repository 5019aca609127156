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
#include "nbibllog.h"
#include "areas_offline_redecard.h"
#include "layout_redecard.h"
#include "montamsg_redecard.h"
#include "offline_redecard.h"
#include "registros_redecard.h"
#include "tabenvio_redecard.h"

namespace redecard {

// Log states of a stored offline transaction (byte 29).
constexpr uint8_t ESTADO_OFFLINE_A_ENVIAR = '#';   // stored, not sent (or due again)
constexpr uint8_t ESTADO_OFFLINE_ENVIADA = '$';    // sent, answer awaited
// '!' is ESTADO_OFFLINE_ARMAZENADA (33): an offline approval awaiting the PDV's confirmation,
// and a send that the full time-out table stopped.

constexpr uint8_t CODIGO_ADVICE = 130;
constexpr uint8_t CODIGO_OFFLINE = 131;
constexpr int64_t INTERVALO_PADRAO_OFFLINE = 900;    // seconds
// The clock of the offline passes (EmpresaRedecard::ultimaPassagemOffline): process-clock seconds.
int64_t SegundosPassagemOffLine();
constexpr uint32_t MAX_ENVIOS_PASSAGEM_OFFLINE = 10;
constexpr int32_t PAUSA_APOS_ENVIO_OFFLINE = 1000;   // ms
constexpr uint16_t TIMEOUT_ENVIO_OFFLINE = 30;       // s


// The stored offline record's slots (offset and width), written when the transaction is stored
// and read by its 0220 builders; a text is NUL-padded inside its slot.
constexpr size_t REG_OFF_TRILHA = 0, REG_OFF_TRILHA_TAM = 40;
constexpr size_t REG_OFF_EMV = 40, REG_OFF_EMV_TAM = 999;
constexpr size_t REG_OFF_TAG025 = 1039, REG_OFF_TAG025_TAM = 90;
constexpr size_t REG_OFF_VERSAO_MODULO = 1129, REG_OFF_VERSAO_CLIENTE = 1144, REG_OFF_VERSAO_TAM = 15;
constexpr size_t REG_OFF_PINPAD1 = 1159, REG_OFF_PINPAD1_TAM = 20;
constexpr size_t REG_OFF_PINPAD2 = 1179, REG_OFF_PINPAD2_TAM = 19;
constexpr size_t REG_OFF_VERSAO_PINPAD = 1198, REG_OFF_VERSAO_PINPAD_TAM = 16;
constexpr size_t REG_OFF_DADOS_PINPAD = 1214, REG_OFF_DADOS_PINPAD_TAM = 32;
constexpr size_t REG_OFF_TAG053 = 1246, REG_OFF_TAG053_TAM = 101;
constexpr size_t REG_OFF_FLAG_TAG031 = 1347;  // 1: the 0220 carries 031 "01" and 032
constexpr size_t REG_OFF_TAG032 = 1348, REG_OFF_TAG032_TAM = 51;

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
// The stored record of a queue entry deciphered into the offline work record, its first bytes
// as the enciphered track of the transaction data.
void PreparaRegistroOffLine(ContextoRedecard *ctx, const EntradaTrnOffLine *entrada,
                            const EmpresaRedecard *e);

// ---- The chip card's own decisions ---------------------------------------------------------
// Both run on the prepared request (its parameters read, its company current) and answer the
// PDV themselves; texto (41) and codigo (3) keep the refusal given.

// The card approved offline: the amount checked against the AID's floor limit, the record
// logged approved in state '!' (code 131), the offline approval reply, the stored record queued.
void TrataTrnOffLine(ContextoRedecard *ctx, char *texto, char *codigo);
// The card declined offline: the advice (code 130) logged in state '$', sent at once and
// queued for retransmission; the PDV is told "Transacao negada - ligue emissor".
void TrataAdvice(ContextoRedecard *ctx, char *texto, char *codigo);
// The offline approval reply: "Transacao aceita", the offline-chip receipt, 'H', 'Z' and the
// chip record "R11" of kind '0' with "00"; sent.
void MontaRespostaPdvOffline(ContextoRedecard *ctx, RegLogRedecard *regLog,
                             ComplementoLogRedecard *complemento);

}  // namespace redecard
