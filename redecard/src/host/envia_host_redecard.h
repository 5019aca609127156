// envia_host_redecard: the one send of a host message to the communication driver, and the
// sub-network mode chosen at start-up.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Sub-network mode: frames of types 5 (answer awaited) and 6 (none) with the ids "00000001",
// or "00000002" for a transaction whose network code starts with "999".
void DefineSubRedeRedecard(int habilitada);
int SubRedeRedecard();

// The driver's send; a test puts its own in front of it to see when each message leaves.
typedef void (*EnviaMsgHostFn)(uint8_t tipo, const char *id, const void *dados, uint16_t tamanho);
extern EnviaMsgHostFn g_enviaMsgHostRedecard;

// The send of envia_host without touching the transaction data: for a message held
// while other requests were handled.
void EnviaMsgHostRedecard(const char *codigoRede, int semResposta, const char *id,
                          const void *mensagem, uint16_t tamanho);
// Sends the message as frame type 0 (semResposta 0: an answer is awaited) or 1 with the 8-byte
// id, then zero-fills the transaction data whatever the send's outcome: the time-out entry and
// the log record must be written before.
void envia_host(ContextoRedecard *ctx, const char *codigoRede, int semResposta, const char *id,
                const void *mensagem, uint16_t tamanho);

}  // namespace redecard
