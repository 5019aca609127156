/* trata_pdv: the PDV requests of the module. Each request taken from the request queue is
 * dispatched by its message type (header byte 2); a transaction request (type 1) opens or
 * closes a terminal or goes to the transaction handler, which finds the request's company, holds
 * the request while the company's tables are not ready and parses it. The replies are built and
 * sent by respostas_safra. */
#ifndef SAFRA_TRATA_PDV_H
#define SAFRA_TRATA_PDV_H

#include <stdint.h>

/* The replies, which the handlers below the dispatch send through. */
#include "respostas_safra.h"

namespace safra {

/* The request in g_requisicaoSafra (g_tamRequisicaoSafra bytes), by its message type. */
void DespachaMsgPdv(void);
void trata_trn_pdv(void);
/* 1 when a request (`tamanho` bytes) may join a batch of the PDV requests (lote_envio_safra.h):
 * a transaction that may send a host message (type 1, other than the terminal's opening and
 * closing, codes 1 to 4), and the PDV's and the manager's word on a transaction (128, 129, 134,
 * 135), which write its record and send what follows through the batch. Any other request (the
 * undo of type 2 rewrites through a search of its own and answers the PDV) is handled after the
 * sends of the batch before it. */
int RequisicaoTransacaoSafra(const uint8_t *requisicao, uint16_t tamanho);
void trata_abertura_pdv(void);
void TrataFechamentoPdv(void);

}  // namespace safra

#endif
