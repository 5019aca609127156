/* consulta_cartao: the card query (message type 1, code 21) that the manager answers itself:
 * which network serves a card and what the PDV may do with it, from the routing tables, the
 * BIN lists and the permission files (permissoes.h). A network that answers card queries
 * itself gets the query forwarded instead; a query the manager cannot serve is refused with
 * result 1, a catalogue text and the code "S1".
 *
 * Answer items: '1' (25 bytes in the short layout, requests below version 0x0300; 43 bytes in
 * the long one), '2' the permission string when one was produced, '3' the working-key item.
 *
 * The dispatcher calls both entries with the slot-table semaphore held and the routing-table
 * semaphore free: the service takes the latter around its routing and brand lookups and
 * releases it before files, the routing plug-in, the NFC-e lookup and the forward. */
#ifndef TILBEX_CONSULTA_CARTAO_H
#define TILBEX_CONSULTA_CARTAO_H

#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The short layout: fields sub-code, card, expiry. Always 1 (the query is consumed). */
int TrataConsultaCartao(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* The long layout (version 0x0300): fields network, (unused), sub-code, card, expiry. A first
 * field "Emv:" is removed and "EMV:1" appended as a last field (two bytes more, never past
 * `capacidade`), and the slot is marked EMV-capable. Always 1. */
int TrataConsultaCartaoV3(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

/* The simulator's PIN flag: '0', '1', '2', '0', ... in turn across all queries. */
char ProximaFlagSenhaSimulador(void);

/* Puts both entries into ServicosTilbex. */
void InstalaConsultaCartao(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONSULTA_CARTAO_H */
