/* emv_solicitacao: the PIN pad's table download (message type 1, transaction code 0), answered
 * by the manager itself from the merchant's consolidated variant file, record by record.
 *
 * Request data: four 16-bit little-endian words (network, table kind 1 AID, 2 CA key,
 * 3 revocation, first record number, record count), then NUL-terminated fields, of which
 * "MAID:1" and "CTLS:1" choose the variant. Answer: the request's header with result 0 and one
 * long item 'R': "05", the 10-character version, the 16-bit count of records sent, then the
 * records, each ended by a NUL. Refusals: result 255 with a 'D' item.
 *
 * At most 100 records are sent, and no more than fit a PDV message with its protection; the
 * PIN pad asks again from the next number. The variant file is read without the routing-table
 * semaphore: the builds replace it by rename only. */
#ifndef TILBEX_EMV_SOLICITACAO_H
#define TILBEX_EMV_SOLICITACAO_H

#include <stddef.h>
#include <stdint.h>

#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMV_MAX_REGISTROS_PEDIDO 100
#define EMV_TAM_MAX_REGISTRO 767   /* characters read of a record or of its extension */

/* Builds the answer to the request `msg` (`tamanho` bytes) of the slot at `agora` (seconds of
 * the process clock, for the MAID setting): 0 with *resposta, a block of *capacidade bytes
 * from AlocaMemoria holding the 16-bit length word and the message (*total bytes), which the
 * caller frees; otherwise the refusal text in *recusa and no block. */
int MontaRespostaTabelasEmv(const uint8_t *msg, int32_t tamanho, const RegPdv *pdv,
                            int64_t agora, uint8_t **resposta, uint32_t *total,
                            size_t *capacidade, const char **recusa);

/* The dispatcher's entry (ServicosTilbex.TrataSolicitacaoTabelasEmv): answers the request on
 * the slot, with the slot-table semaphore held. 1 (served); 0 for a message without a whole
 * header. */
int TrataSolicitacaoTabelasEmv(uint8_t *msg, int32_t tamanho, int32_t capacidade, RegPdv *pdv);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_EMV_SOLICITACAO_H */
