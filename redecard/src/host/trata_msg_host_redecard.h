// trata_msg_host_redecard: the Redecard host reader. Every answer the driver link delivers is
// taken apart, audited with its card fields, keys and PIN blocks masked, matched to its pending
// request by NSU and merchant, checked for the fields its handler needs, read into an answer
// area of its own and handed to the handler of its MTI. An answer that fails any step is
// dropped with an audit text and answers nobody: its PDV is answered by the time-out
// processing. An approval that echoes another processing code or amount than its request's
// (confere_resposta_redecard.h) is not handled either: its transaction is cancelled and
// reversed at once, as the time-out processing would.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "leresp_handlers_redecard.h"

namespace redecard {

// Handles one answer of `tamanho` bytes (at most MAX_LEITURA_HOST are read) in an answer area
// of its own, allocated and freed here. The caller holds the transaction mutex.
void trata_msg_host(ContextoRedecard *ctx, const char *mensagem, uint32_t tamanho);
// Handles one answer in the area the caller gives: the area is cleared first and wiped whole
// before the return, whether the answer was handled or dropped.
void TrataMsgHostNaArea(ContextoRedecard *ctx, const char *mensagem, uint32_t tamanho,
                        AnaliseRespostaRedecard *area);

// 1 when the answer may be handled; 0 after its audit text (or silently, for an 0210 balance
// approval without a usable bit 54).
int ConsisteCamposObrigatorios(const AnaliseRespostaRedecard *a);

// The host reader thread "RxHost": waits for the next answer outside the mutex, then handles it
// under the mutex; the receive buffer is wiped after each.
int32_t RxHost(void *argumento);

}  // namespace redecard
