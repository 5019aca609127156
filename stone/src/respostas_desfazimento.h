/* respostas_desfazimento: the host's answers that change a record without a reply to the PDV:
 * the completion advice and the reversal. */
#ifndef STONE_RESPOSTAS_DESFAZIMENTO_H
#define STONE_RESPOSTAS_DESFAZIMENTO_H

#include "comunicstone.h"

namespace stone {

/* Completion advice: 87 becomes 92 on a decline, else 4; 88 becomes 95 or 132. */
void TrataRespostaAdvice(RegEmpresaStone *empresa, RegistroLogStone *registro,
                         ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                         DadosTransacaoStone *dados);
/* Reversal accepted ("00" and no decline): 89 becomes 6, 90 becomes 134, 91 becomes 5. */
void TrataRespostaDesfazimento(RegEmpresaStone *empresa, RegistroLogStone *registro,
                               ComplementoLogStone *complemento, TrabalhoRespostaHost *trabalho,
                               DadosTransacaoStone *dados);
/* Hands both to the host exchange for their operations. */
void RegistraRespostasDesfazimento(void);

}  // namespace stone

#endif
