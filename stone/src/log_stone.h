/* log_stone: the Stone transaction log over the framework's log (nbibllog.h).
 *
 * Records are per company and day, 565 bytes with a 41-byte complement. The card number never
 * reaches the files whole: insert and rewrite mask the record's number in place first (the
 * host message takes it from the request work area instead). */
#ifndef STONE_LOG_STONE_H
#define STONE_LOG_STONE_H

#include "registros_stone.h"

namespace stone {

/* Defines the module's log: 0 defined, 1 refused. */
int DefineEstruturaLogStone(void);
/* Characters from the 7th up to the one before the last four become '*'; a number of 10
 * characters or fewer stays. */
void MascaraCartaoRegistro(char *cartao, size_t tamanho);
/* Inserts the record under its company; writes NSU, "YYYY", "MMDD" and "HHMMSS" into it. 0 or
 * the log's error. */
int InsereLogStone(RegistroLogStone *registro, ComplementoLogStone *complemento);
/* 0 read and of that "MMDD"; 1 of another date; else the log's error. */
int LeLogStone(const char *empresa, RegistroLogStone *registro, ComplementoLogStone *complemento,
               const char *nsu, const char *mmdd);
/* Rewrites the record of the NSU in `chave` (its NSU and "MMDD"). 0 or the log's error. */
int GravaLogStone(const char *empresa, RegistroLogStone *registro,
                  ComplementoLogStone *complemento, const RegistroLogStone *chave,
                  const char *mmdd);
/* The newest record of the company and terminal in today's file and the days before (`dias`
 * files in all): 1 found, 0 not. */
int ProcuraTrnLog(const char *empresa, const char *terminal, int dias, RegistroLogStone *registro,
                  ComplementoLogStone *complemento);

}  // namespace stone

#endif
