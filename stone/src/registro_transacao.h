/* registro_transacao: what the transaction handlers and the answer handlers share about a log
 * record: its kind by type character, its rewrite, and the sale it refers to. */
#ifndef STONE_REGISTRO_TRANSACAO_H
#define STONE_REGISTRO_TRANSACAO_H

#include "registros_stone.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for the sale types ' ', '0', '2', '8', '9'. */
int TipoRegistroVenda(const RegistroLogStone *registro);
/* 1 for the cancellation types '6', '7', '#'. */
int TipoRegistroCancelamento(const RegistroLogStone *registro);
/* Rewrites the record under its own NSU and date; a failure is traced with `erro` (function
 * `funcao`). 0 or the log's error. */
int RegravaRegistroStone(RegistroLogStone *registro, ComplementoLogStone *complemento,
                         const char *funcao, const char *erro);
/* Reads the sale the record refers to (its original NSU and "MMDD"): 1 read, 0 not found. */
int LeVendaOriginal(const RegistroLogStone *registro, RegistroLogStone *original,
                    ComplementoLogStone *complementoOriginal);

#ifdef __cplusplus
}
#endif

#endif
