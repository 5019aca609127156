// resposta_financeira_redecard: the message handlers of the Redecard host answers. Each runs
// after the answer's fields were read into its area (leresp_handlers_redecard.h), under the
// transaction mutex: it moves the answered transaction's log record on (state, response code),
// writes the statistics line, builds the receipt and the PDV reply and sends it.
#pragma once

#include "leresp_handlers_redecard.h"

namespace redecard {

// The answer area of the answer being handled (null outside trata_msg_host).
AnaliseRespostaRedecard *AnaliseAtual();

// Financial answers: 0210 and 0230, 0110 (of a code-76 transaction the bill query's answer,
// where the layout has one), 0410, 0430, 9310, 9070, 9090; L0503's bill
// payments 9210 (the cash payment: receipt, 'H' and 'Z') and 9510 (as 9070, its host receipt
// from bit 62 first).
void trata_resp_200(void *area);
void trata_resp_100(void *area);
void trata_resp_400(void *area);
void trata_resp_420(void *area);
void trata_resp_9300(void *area);
void trata_resp_9060(void *area);
void trata_resp_9080(void *area);
void TrataResp9200(void *area);
void TrataResp9500(void *area);
// The probe (0600) and the service-order answer (9610).
void trata_0600(void *area);
void TrataRespBaixaOs(void *area);

// The answer to an advice (130) or offline send (131): the record finished, an offline sale
// the host refused kept approved with an alert, the send taken off the company's queue; a
// held request of the terminal processed after a 131.
void TrataRespOffline(AnaliseRespostaRedecard *a, uint8_t codigo);
// The approved transaction's receipts into the reprint store.
void ArmazenaCupomReimpressao(AnaliseRespostaRedecard *a);
// Rewrites the answered record under its request date; the audit text on failure, under the
// function name given.
void GravaLogResposta(AnaliseRespostaRedecard *a, const char *textoErro,
                      const char *funcao = "GravaLog");

}  // namespace redecard
