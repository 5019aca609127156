/* confirmacao_safra: what the PDV and the PDV interface manager say after a transaction: its
 * confirmation (128) or not (129), the manager's later confirmation (134) or refusal (135) of a
 * pending one, and the undo of a terminal's last transaction (2). They move the log record to
 * its final state and send the host the confirmation or the reversal; only the undo answers the
 * PDV. Run under the module mutex on the request in g_requisicaoSafra. */
#ifndef SAFRA_CONFIRMACAO_SAFRA_H
#define SAFRA_CONFIRMACAO_SAFRA_H

#ifdef __cplusplus
extern "C" {
#endif

void trata_confirmacao_pdv(void);
void trata_nao_confirmacao_pdv(void);
void trata_confirmacao_pendencia(void);
void TrataNaoConfirmacaoPendencia(void);
void TrataTrnDesfazimento(void);

#ifdef __cplusplus
}
#endif

#endif
