/* recibo_pdv: the receipt a module gives the manager for a confirmation it took for good.
 *
 * A datagram that the module's request queue accepted is not yet taken: it dies with the module.
 * So the manager keeps every confirmation-type message it writes to a module (PDV confirmation
 * and non-confirmation 128 to 131, pending confirmation and refusal 134 and 135) until the module
 * gives its receipt, and writes it again when the module returns after an end. The module gives
 * the receipt once it has handled the message and what the handling wrote is on disk (the record
 * moved on, the reversal or confirmation kept to be sent), whatever the handling found; a
 * repeated confirmation is taken as the late repeat it is.
 *
 * The receipt travels on the module's reply queue as any reply does (the 16-bit PDV word, then
 * the message): the confirmation's 30-byte header with the message type PDV_TIPO_RECIBO and its
 * data length 20, then the data: the mark "RCB1" and the 16-byte digest of the confirmation.
 * The digest is the MD5 of the message as both programs see it: its header, with the data length
 * lowered to the data bytes present (as the module's reader lowers it), and those data bytes. */
#ifndef FORMATOS_RECIBO_PDV_H
#define FORMATOS_RECIBO_PDV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PDV_TIPO_RECIBO 0xFDu  /* message type of a receipt; no reply result takes it */
#define PDV_MARCA_RECIBO "RCB1"
#define PDV_TAM_MARCA_RECIBO 4u
#define PDV_TAM_DIGESTO 16u
#define PDV_TAM_DADOS_RECIBO (PDV_TAM_MARCA_RECIBO + PDV_TAM_DIGESTO)
#define PDV_TAM_RECIBO (30u + PDV_TAM_DADOS_RECIBO) /* header and data */

/* 1 for the message types a module gives a receipt for (128 to 131, 134, 135), else 0. */
int PdvTipoComRecibo(uint8_t tipo);

/* The digest of a PDV message of `tamanho` bytes (a whole header at least; else all zeros). */
void DigestoMsgPdv(const uint8_t *msg, uint32_t tamanho, uint8_t digesto[PDV_TAM_DIGESTO]);

/* The receipt of the message (`tamanho` bytes, a whole header at least) into `saida`
 * (`capacidade` bytes): PDV_TAM_RECIBO; 0 when the message is too short or `saida` too small. */
uint32_t MontaReciboPdv(const uint8_t *msg, uint32_t tamanho, uint8_t *saida, uint32_t capacidade);

/* 1 when the message (`tamanho` bytes) is a receipt, its digest copied into `digesto`; else 0. */
int LeReciboPdv(const uint8_t *msg, uint32_t tamanho, uint8_t digesto[PDV_TAM_DIGESTO]);

#ifdef __cplusplus
}
#endif

#endif
