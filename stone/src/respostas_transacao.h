/* respostas_transacao: the answer handlers of the PDV-facing host operations (authorisation,
 * cancellation, status query): each sets the log record's state, rewrites it and sends the
 * PDV its reply built from the record and the exchange's reply work buffer. */
#ifndef STONE_RESPOSTAS_TRANSACAO_H
#define STONE_RESPOSTAS_TRANSACAO_H

#include "comunicstone.h"
#include "registros_stone.h"

namespace stone {

/* Records not in state 1 are left alone (their answer was already handled elsewhere). */
void TrataRespostaCompra(RegEmpresaStone *empresa, RegistroLogStone *registro,
                         ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                         DadosTransacaoStone *dados);
void TrataRespostaCancelamento(RegEmpresaStone *empresa, RegistroLogStone *registro,
                               ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                               DadosTransacaoStone *dados);
void TrataRespostaConsultaEstado(RegEmpresaStone *empresa, RegistroLogStone *registro,
                                 ComplementoLogStone *complemento,
                                 TrabalhoRespostaHost *trabalho, DadosTransacaoStone *dados);
/* Registers the three with the exchange (operations 2, 4 and 5). */
void RegistraTratadoresTransacao(void);

}  // namespace stone

#endif
