/* recuperacao_stone: what an earlier run left in its host exchange. Before the PDV reader
 * starts, the two newest daily files of every company are walked: each record still in
 * progress (1) becomes 91 and is noted, and each record approved by the host and still waiting
 * for the PDV's word (2, 170) is named in the audit trail and to the operator, and left as it
 * is for the PDV to settle. The recovery thread then reverses the noted sales, so no record of
 * this run's traffic can be taken for a left-over. */
#ifndef STONE_RECUPERACAO_STONE_H
#define STONE_RECUPERACAO_STONE_H

#include <stdint.h>

#include "registros_stone.h"

namespace stone {

/* The walk's callback: a record in state 1 becomes 91 (rewritten by the walk) and is noted;
 * LOG_REGRAVA for it, 0 for every other record. A record waiting for the PDV's word is noted
 * for the report. */
int AcertaPendencia(void *registro, void *complemento, const char *mmdd);
/* Marks and notes the records left in progress, and reports those waiting for the PDV's word:
 * the number of records left in progress. */
int MarcaPendenciasInicio(void);
/* Thread body: reverses every noted record still in 91, then ends. */
int32_t Acerta_pendencia(void *argumento);

}  // namespace stone

#endif
