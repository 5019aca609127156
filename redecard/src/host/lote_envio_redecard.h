// lote_envio_redecard: the sales handled one after another write their log records into one
// batch, share its commit, and only then leave for the host.
#pragma once

#include <stdint.h>

#include "emv_pendente_redecard.h"
#include "layout_redecard.h"
#include "nbibllog.h"
#include "ultima_trn_redecard.h"

namespace redecard {

// Opens the batch of the PDV reader (made on first use): 1, or 0 without memory for it (then
// each sale commits and leaves alone).
int AbreLoteEnvioRedecard();
// Commits the batch's records, then sends each held message whose record is on disk, in the
// order the sales came; a sale whose commit failed is answered "Servico indisp." (131, "S0")
// as a failed insert, loses its time-out entry and sends nothing. Nothing without an open batch.
void FechaLoteEnvioRedecard();
// The open batch, or null.
T_LOTE_LOG *LoteEnvioRedecard();

// Holds a sale's host message until the batch's commit, with what its send and a failed commit
// need: the request's header (28 bytes) for the reply, the network code for the frame, the
// time-out keys, the chip result it carries and the terminal's last-transaction entry (null:
// none), kept only when the message leaves. Without memory to hold it the batch is committed at
// once and the message leaves (or fails) now, after the ones held before it.
void GuardaEnvioRedecard(uint32_t indiceLote, const uint8_t *requisicao, const char *codigoRede,
                         const char *id, const void *mensagem, uint16_t tamanho,
                         const char *nsu, const char *estabelecimento, EmpresaRedecard *empresa,
                         const EnvioEmvPendente *emv, const EntradaUltimaTrn *ultima);

// Whether a PDV request may join a batch of sales: a transaction request that is not a PDV
// opening or closing (any other may name a sale of the batch and waits for its sends).
int RequisicaoEntraLoteRedecard(const uint8_t *requisicao, uint32_t tamanho);

}  // namespace redecard
