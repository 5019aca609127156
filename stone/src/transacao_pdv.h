/* transacao_pdv: the financial requests of a terminal (sales, cancellations, status queries,
 * table loads and card queries), from the field checks to the host exchange. */
#ifndef STONE_TRANSACAO_PDV_H
#define STONE_TRANSACAO_PDV_H

#include <stdint.h>

#include "registros_stone.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles a type-1 request that is neither a terminal opening nor a closing; the record,
 * complement and work area are the worker's, zeroed and filled from the request header. */
void TrataTrnPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                 ComplementoLogStone *complemento, DadosTransacaoStone *dados);

#ifdef __cplusplus
}
#endif

#endif
