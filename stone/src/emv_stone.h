/* emv_stone: the company's EMV parameter file "tab_0265.emv", built from its AID and CA-key
 * tables, with its version kept in the company's "geral.emv". */
#ifndef STONE_EMV_STONE_H
#define STONE_EMV_STONE_H

#include "registros_stone.h"

namespace stone {

#define TAM_REGISTRO_AID_EMV 284u
#define TAM_REGISTRO_CHAVE_EMV 611u

/* 0 written or unchanged; -1 no company; -5 no AID table; -7 no key table; -8 the work file
 * could not replace the EMV file. */
int GeraParametrosEmv(const RegEmpresaStone *empresa);
/* The records of the i-th line (0-based) of the company's tables; tamanho + 1 bytes. */
void MontaRegistroAidEmv(char *saida, const RegEmpresaStone *empresa, uint32_t indice);
void MontaRegistroChaveEmv(char *saida, const RegEmpresaStone *empresa, uint32_t indice);
/* 1 when the company's EMV file exists. */
int ExisteParametrosEmv(const char *codigo);

}  // namespace stone

#endif
