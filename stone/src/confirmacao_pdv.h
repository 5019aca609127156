/* confirmacao_pdv: what a PDV says about a transaction after its answer: confirmation (128),
 * non-confirmation (129), confirmation and refusal of a pending transaction (134, 135) and
 * the undo of the terminal's last transaction (2). Only the undo is answered. */
#ifndef STONE_CONFIRMACAO_PDV_H
#define STONE_CONFIRMACAO_PDV_H

#include <stdint.h>

#include "registros_stone.h"

namespace stone {

void TrataConfirmacaoPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                         ComplementoLogStone *complemento, DadosTransacaoStone *dados);
void TrataNaoConfirmacaoPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                            ComplementoLogStone *complemento, DadosTransacaoStone *dados);
void TrataConfirmacaoPendencia(const void *requisicao, uint32_t tamanho,
                               RegistroLogStone *registro, ComplementoLogStone *complemento,
                               DadosTransacaoStone *dados);
void TrataNaoConfirmacaoPendencia(const void *requisicao, uint32_t tamanho,
                                  RegistroLogStone *registro, ComplementoLogStone *complemento,
                                  DadosTransacaoStone *dados);
void TrataDesfazimentoPdv(const void *requisicao, uint32_t tamanho, RegistroLogStone *registro,
                          ComplementoLogStone *complemento, DadosTransacaoStone *dados);
/* A confirmed cancellation: state 4, and its sale cancelled in part (133) or in full (135). */
void TrataConfirmacaoCancelamento(const char *empresa, RegistroLogStone *registro,
                                  ComplementoLogStone *complemento);

/* The first field of a confirmation: 10 digits, "MMDD" then the NSU. 1 read (mmdd 5 bytes,
 * nsu 7 bytes, both NUL-terminated), 0 when the field is missing or not 10 digits. */
int LeChaveConfirmacao(const void *requisicao, uint32_t tamanho, char *mmdd, char *nsu);

}  // namespace stone

#endif
