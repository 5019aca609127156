/* desfazimento_host: the reversal at the host of a sale that will not stand. */
#ifndef STONE_DESFAZIMENTO_HOST_H
#define STONE_DESFAZIMENTO_HOST_H

#include "registros_stone.h"

namespace stone {

/* Reverses the record's sale at the host; records that are not sales are left alone. */
void DesfazTransacaoHost(RegistroLogStone *registro, ComplementoLogStone *complemento);

}  // namespace stone

#endif
