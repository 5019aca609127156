/* captura_cartao_safra: the card-capture answer (transaction code 21). Before a card payment
 * the PDV asks how to capture the card it read; the module answers from the company's BIN
 * groups, without the host and without a log record: the capture block (item '1'), the capture
 * flags (item '2'), the chip-reading item for a chip card, and the PIN-pad options. */
#ifndef SAFRA_CAPTURA_CARTAO_SAFRA_H
#define SAFRA_CAPTURA_CARTAO_SAFRA_H

#include <stdint.h>

namespace safra {

/* Card kinds of the request's first field. */
#define CAPTURA_CREDITO 0
#define CAPTURA_DEBITO 1
#define CAPTURA_CREDITO_2 7
#define CAPTURA_DEBITO_2 20

#define CAPTURA_TAM_BLOCO 43
#define CAPTURA_TAM_FLAGS_CREDITO 11
#define CAPTURA_TAM_FLAGS_DEBITO 10

/* Answers the code-21 request of g_requisicaoSafra (its company is g_empresaAtual): 1 when the
 * answer was sent, or when the card kind gets none; 0 with the refusal text in `texto` (at
 * least 41 bytes): "AID chip ausente", "pHeaderRx->versao != 0x300", "Bin nao encontrado",
 * "Fallback nao permitido". The BIN group's chip state (position 60) and PIN state (88) are
 * written. The card data of the request context is wiped in every case. */
int TrataCapturaCartao(char *texto);

}  // namespace safra

#endif
