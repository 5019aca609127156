/* confirmacao_imediata: the acknowledgements the manager gives a PDV itself. Some undo and
 * confirmation requests get no answer from their module; for those the dispatcher forwards the
 * request and, once the module took it, answers the PDV at once with the PDV's own header. */
#ifndef TILBEX_CONFIRMACAO_IMEDIATA_H
#define TILBEX_CONFIRMACAO_IMEDIATA_H

#include <stdint.h>

#include "pdv_layout.h"
#include "reg_pdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the manager acknowledges the request for network `rede` itself, else 0. May rewrite
 * the request (`tamanho` bytes; a message shorter than the header gives 0 untouched):
 *  - message type 2 with transaction code 0x70, 0x72, 0x77 or 0x78: 1 for every network but 1;
 *  - message types 130, 131, 134 and 135: a merchant "********" first becomes "00000000";
 *    then 0 for networks with flag 16, for networks 28, 55, 67, 106 and 148, and for network 8
 *    while the manager serves network 8 itself; otherwise 130 becomes 128 and 131 becomes 129
 *    and the answer is 1, except for network 125 with 134 or 135 (0);
 *  - any other message: 0.
 * The caller keeps a copy of the header from before the call for EnviaConfirmacaoImediata. */
int DeveConfirmarImediato(int32_t rede, uint8_t *msg, int32_t tamanho);

/* Answers the PDV of `pdv` with the saved 30-byte request header alone (data length 0, type
 * and code as they are): audit event 49, the slot's protection, EnviaRespostaPdv. 1 when
 * EnviaRespostaPdv delivered it; 0 when it did not (a slot without a connection, a failed
 * send) or for a null argument. */
int EnviaConfirmacaoImediata(const uint8_t header[PDV_TAM_HEADER], RegPdv *pdv);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_CONFIRMACAO_IMEDIATA_H */
