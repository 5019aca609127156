/* transacao_pdv: the financial requests of a terminal (sales, cancellations, status queries,
 * table loads and card queries), from the field checks to the host exchange. */
#ifndef STONE_TRANSACAO_PDV_H
#define STONE_TRANSACAO_PDV_H

#include <stdint.h>

#include "registros_stone.h"

namespace stone {

#define TAM_TEXTO_PREPARA 101u

/* Handles a type-1 request that is neither a terminal opening nor a closing; the record,
 * complement and work area are the worker's, zeroed and filled from the request header. */
void TrataTrnPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                 ComplementoLogStone *complemento, DadosTransacaoStone *dados);

/* Reads and checks the request's fields into the record and the work area: 1 ready to send
 * with the host operation in *operacao, 0 refused with the reason in texto (101 bytes). */
int PreparaTransacao(const void *requisicao, uint32_t tamanho, RegEmpresaStone *empresa,
                     RegistroLogStone *registro, ComplementoLogStone *complemento,
                     DadosTransacaoStone *dados, int *operacao, char *texto);

/* The sale a cancellation (or status query) names by its NSU and "MMDD": 1 valid, with its
 * references copied into the new record and its host id into the work area; 0 refused with
 * the reason in texto. */
int ValidaCancelamento(RegistroLogStone *registro, DadosTransacaoStone *dados, const char *nsu,
                       const char *mmdd, char *texto);
int ValidaConsultaEstado(RegistroLogStone *registro, DadosTransacaoStone *dados,
                         const char *nsu, const char *mmdd, char *texto);

/* The table-load request of a terminal (240 with sub-code 31). */
void TrataCargaTabelasHost(const void *requisicao, RegEmpresaStone *empresa,
                           RegistroLogStone *registro, ComplementoLogStone *complemento,
                           DadosTransacaoStone *dados);

/* A failed exchange: the record's state by its type, the PDV's reply, a sale's reversal. */
void TrataComunicacaoHostErro(const void *requisicao, RegEmpresaStone *empresa,
                              RegistroLogStone *registro, ComplementoLogStone *complemento,
                              DadosTransacaoStone *dados, const char *textoHost);

}  // namespace stone

#endif
