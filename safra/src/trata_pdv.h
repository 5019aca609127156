/* trata_pdv: the PDV requests of the module. Each request taken from the request queue is
 * dispatched by its message type (header byte 2); a transaction request (type 1) opens or
 * closes a terminal or goes to the transaction handler, which finds the request's company, holds
 * the request while the company's tables are not ready and parses it. Replies are built in the
 * shared reply buffer: the request header with the result in byte 2, the display text 'D', the
 * 85-character result block 'H' and, for a refusal, the 17-byte item 'Q'. */
#ifndef SAFRA_TRATA_PDV_H
#define SAFRA_TRATA_PDV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the replies. */
#define SAFRA_RESULTADO_OK 0
#define SAFRA_RESULTADO_INDISPONIVEL 131
#define SAFRA_RESULTADO_RECUSA 255

/* The standard reply to the current request: its length (30 + data). */
uint16_t MontaRespostaPdv(uint8_t resultado, const char *texto, const char *codigo);
/* The request header alone with the result in byte 2 and no data. */
void MontaRespostaVazia(uint8_t resultado, uint16_t *tamanho);
/* Appends the 17-byte 'Q' item to the reply's data: 17. */
uint16_t MontaItemQ(uint8_t *resposta, char flag, const char *codigo);
/* Builds the standard reply to the current request and sends it. */
void EnviaRespostaSafra(uint8_t resultado, const char *texto, const char *codigo);

/* The request in g_requisicaoSafra (g_tamRequisicaoSafra bytes), by its message type. */
void DespachaMsgPdv(void);
void trata_trn_pdv(void);
/* 1 when a request (`tamanho` bytes) is a transaction that may send a host message (type 1,
 * other than the terminal's opening and closing, codes 1 to 4): such requests may share one
 * batch of sends (envia_trn_safra.h); any other request may concern a sale of the batch and is
 * handled after its sends. */
int RequisicaoTransacaoSafra(const uint8_t *requisicao, uint16_t tamanho);
void trata_abertura_pdv(void);
void TrataFechamentoPdv(void);

#ifdef __cplusplus
}
#endif

#endif
