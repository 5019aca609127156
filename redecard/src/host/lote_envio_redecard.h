// lote_envio_redecard: the requests of the PDV handled one after another (sales and the PDV's
// word on answered transactions) write their log records into one batch, share its commit, and
// only then does what they send leave for the host.
#pragma once

#include <stdint.h>

#include "emv_pendente_redecard.h"
#include "layout_redecard.h"
#include "nbibllog.h"
#include "qd_process.h"
#include "registros_redecard.h"
#include "ultima_trn_redecard.h"

namespace redecard {

// How long a record that waits for the driver link to take its frame waits: the link takes a
// frame in well under a millisecond, or writes it to its file; a wait this long means the
// driver's queue is away and no file channel stands in.
constexpr int32_t ESPERA_ENTREGA_REDECARD_MS = 2000;

// Opens the batch of the PDV reader (made on first use): 1, or 0 without memory for it (then
// each request commits and sends alone).
int AbreLoteEnvioRedecard();
// Commits the batch's records, then, in the order the requests came: sends each held sale
// whose record is on disk (a sale whose commit failed is answered "Servico indisp." (131, "S0")
// as a failed insert, loses its time-out entry and sends nothing), gives the audit text of each
// rewrite whose commit failed, and sends each held host confirmation and marks its receipt for
// reprint. Then, when confirmations wait for the driver link (EnviaConfirmacaoHostRedecard),
// one wait covers their frames and their records are finished together; nothing is sent after
// those rewrites, so they wait for the next close's commit or ConcluiLoteEnvioRedecard's.
// Nothing without an open batch.
void FechaLoteEnvioRedecard();
// The same for the PDV reader, which holds the transaction lock `trava` once: it is let go while
// the confirmations wait for the driver link, the batch closed meanwhile.
void FechaLoteEnvioLeitorRedecard(QD_MUTEX *trava);
// Commits the finishing rewrites a closed batch left waiting and gives the audit text of each
// not put on disk; nothing while the batch is open. The main loop's once-a-second pass calls it,
// so that none waits longer when no request comes.
void ConcluiLoteEnvioRedecard();
// The open batch, or null.
T_LOTE_LOG *LoteEnvioRedecard();
// Commits and sends what the open batch holds now (FechaLoteEnvioRedecard) and commits the
// finishing rewrites that close wrote, the batch staying open: for a step that must follow the
// commit of everything the batch wrote before it and cannot be held (a reversal, a stored copy's
// removal). Nothing without an open batch.
void ConfirmaLoteEnvioRedecard();

// Holds a sale's host message until the batch's commit, with what its send and a failed commit
// need: the request's header (28 bytes) for the reply, the network code for the frame, the
// time-out keys, the chip result it carries and the terminal's last-transaction entry (null:
// none), kept only when the message leaves. Without memory to hold it the batch is committed at
// once and the message leaves (or fails) now, after the ones held before it.
void GuardaEnvioRedecard(uint32_t indiceLote, const uint8_t *requisicao, const char *codigoRede,
                         const char *id, const void *mensagem, uint16_t tamanho,
                         const char *nsu, const char *estabelecimento, EmpresaRedecard *empresa,
                         const EnvioEmvPendente *emv, const EntradaUltimaTrn *ultima);

// A rewrite on a PDV request's path: into the open batch, else alone. 0 when written (a batch's
// commit still to come); otherwise GravaLog's code, after the audit text `texto` under the
// function name, which a failed commit gives as well once the batch is committed. The
// complement goes only with a record that has one.
int GravaLogLotePdvRedecard(const char *empresa, RegLogRedecard *registro,
                            ComplementoLogRedecard *complemento, const char *nsu, const char *dia,
                            const char *funcao, const char *texto);

// A host confirmation of a confirmed record: sent without awaiting an answer (frame id "00" and
// the NSU) on the record's entry mode as network code, then its receipt (the host's NSU, the
// record's day and company) marked for reprint.
struct ConfirmacaoHostRedecard {
  char modo[RLR_MODO_ENTRADA_TAM + 1];
  char id[9];
  char nsuHost[RLR_NSU_HOST_TAM];
  char empresa[9];
  char nsu[7];
  char data[5];
  const char *funcao;  // of the audit texts
  // The record waits in ESTADO_CONFIRMADA_A_ENVIAR (the PDV's confirmation) or
  // ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR (the manager's) until the driver link has taken the
  // frame, then goes to its final state (EstadoConfirmadaEntregue).
  bool aguardaEntrega;
};
// Sends the confirmation (the message given) now, or holds it until the commit of the open
// batch. Held: -1; the record, if it waits, is finished at the batch's close once the link has
// the frame and it is still in the state it waits in (a later request of the batch may have
// moved it on), and otherwise left for the next start (audited "Confirmacao nao entregue ao
// driver"). Sent now: 1 when the record waits and the link took the frame within the wait,
// else 0 (audited when it waits); the caller finishes the record. Without memory to hold it the
// batch is committed at once and the confirmation goes now. The caller wipes its message.
int EnviaConfirmacaoHostRedecard(const ConfirmacaoHostRedecard *c, const void *mensagem,
                                 uint16_t tamanho);

// Whether a PDV request may join the batch: a transaction request that is not a PDV opening or
// closing, or the PDV's confirmation or non-confirmation of a transaction, or their pending
// forms. Any other (an undo, an opening or closing) waits for the batch's sends.
int RequisicaoEntraLoteRedecard(const uint8_t *requisicao, uint32_t tamanho);

}  // namespace redecard
