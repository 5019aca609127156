/* registro_transacao: what the transaction handlers and the answer handlers share about a log
 * record besides its kind: the traced rewrite and the sale it refers to. */
#ifndef STONE_REGISTRO_TRANSACAO_H
#define STONE_REGISTRO_TRANSACAO_H

#include "registros_stone.h"

namespace stone {

/* Rewrites the record under its own NSU and date; a failure is traced with `erro` (function
 * `funcao`). 0 or the log's error. */
int RegravaRegistroStone(RegistroLogStone *registro, ComplementoLogStone *complemento,
                         const char *funcao, const char *erro);
/* Reads the sale the record refers to (its original NSU and "MMDD"): 1 read, 0 not found. */
int LeVendaOriginal(const RegistroLogStone *registro, RegistroLogStone *original,
                    ComplementoLogStone *complementoOriginal);

}  // namespace stone

#endif
