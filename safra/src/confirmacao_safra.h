/* confirmacao_safra: what the PDV and the PDV interface manager say after a transaction: its
 * confirmation (128) or not (129), the manager's later confirmation (134) or refusal (135) of a
 * pending one, and the undo of a terminal's last transaction (2). They move the log record to
 * its final state and send the host the confirmation or the reversal (a confirmed record reaches
 * its final state only once the driver link has its frame; a refused one only once its
 * reversal's record is written); only the undo answers the PDV. Run under the module mutex on the request in g_requisicaoSafra; in an open batch of the
 * PDV requests (lote_envio_safra.h) their writes, the reversal records they insert and the
 * records they mark go into the batch, and their frames wait for its commit. */
#ifndef SAFRA_CONFIRMACAO_SAFRA_H
#define SAFRA_CONFIRMACAO_SAFRA_H

namespace safra {

void trata_confirmacao_pdv(void);
void trata_nao_confirmacao_pdv(void);
void trata_confirmacao_pendencia(void);
void TrataNaoConfirmacaoPendencia(void);
void TrataTrnDesfazimento(void);

/* Sends the host confirmation of the record in g_regLogSafra (with g_complementoSafra; of the
 * company `empresa`, with its entry when the company is in the table, and of the day `data`
 * MMDD, kept in state SAFRA_ESTADO_CONFIRMADA_A_ENVIAR or, for the manager's pending
 * confirmation, SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR), rewrites the record in its final
 * state (4, or 132 for the manager's) once the driver link has taken the frame, and has a
 * confirmed cancellation of the PDV mark the transaction it references (135). When the link does
 * not take the frame in time the record keeps its state, audited under `funcao` (the frame still
 * goes and the next start sends it again, which the host ignores); when the confirmation cannot
 * be built the record is finished with nothing sent. In an open batch of the PDV requests
 * (lote_envio_safra.h) the frame waits for the batch's commit and the rewrite follows the
 * batch's frames; the marking goes into the batch at once. The PDV's 128, the manager's 134 and
 * the recovery pass at start all end a confirmation here. */
void ConcluiConfirmacaoSafra(const char *empresa, const char *data, const char *funcao);

}  // namespace safra

#endif
