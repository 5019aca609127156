// mensagem_trn_redecard: the host message of an online financial request, built from the
// template its parameter builder chose, with the chip result of an earlier transaction that
// still waits to reach the host. Under the module's transaction mutex, on the request's work
// areas.
#pragma once

#include <stdint.h>

#include "emv_pendente_redecard.h"
#include "layout_redecard.h"
#include "montamsg_redecard.h"

namespace redecard {

// A built request as its send takes it: the build's context (its markers, and the card number
// kept in clear until the record is in the log) and the pending chip result it carries.
struct MensagemTrnRedecard {
  ContextoMontaRedecard monta;
  EnvioEmvPendente emvPendente;
};

// Builds the message of the request of kind `tipo` into the module's host-message area: the
// template of the builder's choice (ctx->dados.codigoTemplate, or the MTI of mtiTemplate), else
// the kind's own; the operator text when not empty; the kinds that carry chip data (16 to 24,
// 26 to 63, 160 to 175) take the company's first pending chip result. Then the track is packed
// in the complement and its contactless mark set. 1 built; 0 refused: the builder's text and
// code in texto (41) and codigo (3), the card wiped, the PDV answered (255).
int MontaMensagemTrn(ContextoRedecard *ctx, EmpresaRedecard *empresa, uint8_t tipo,
                     const char *operador, MensagemTrnRedecard *m, char *texto, char *codigo);

}  // namespace redecard
