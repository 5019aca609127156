// lote_respostas_redecard: the host answers handled one after another rewrite their log records
// into one batch, share its commit, and only then are their PDVs replied, in the answers' order.
#pragma once

#include <stdint.h>

#include "iso_le.h"
#include "registros_redecard.h"

namespace redecard {

// Opens the batch of the host reader (made on first use): 1, or 0 without memory for it (then
// each answer commits and replies alone).
int AbreLoteRespostasRedecard();
// Commits the batch's records, then for each held reply in order: the audit text of its
// answer's rewrite when that record is not on disk (as a failed rewrite leaves it), and the
// reply. Nothing without an open batch.
void FechaLoteRespostasRedecard();

// Whether an answer joins the batch: its handling rewrites the record and then replies to the
// PDV, nothing else (a sale, its bill-payment and print kinds, a query); an offline send's or an
// advice's answer (entry codes 131 and 130) goes on to the offline queue and the held requests.
int RespostaEntraLoteRedecard(IsoTratadorResposta tratador, uint8_t codigoEntrada);
// Around the handling of one answer: an answer that does not join commits and replies the batch
// first and then writes and replies alone.
void IniciaRespostaLoteRedecard(int entra);
void TerminaRespostaLoteRedecard();

// The rewrite of the answered record: into the batch while the answer joins one, else alone.
// 0 when written (a batch's commit still to come); otherwise GravaLog's code, after the audit
// text under the function name given. On a failed commit the same audit text follows it.
int GravaLogRespostaLoteRedecard(const char *empresa, RegLogRedecard *registro,
                                 ComplementoLogRedecard *complemento, const char *nsu,
                                 const char *dia, const char *funcao, const char *textoErro);
// The reply to the PDV: held for the batch's commit while the answer joins one, else sent now;
// the caller's copy is wiped either way.
void EnviaRespostaPdvRedecard(void *resposta, uint16_t tamanho);

}  // namespace redecard
