/* desfazimento_safra: reversals (1420) and the host messages that close a transaction. A
 * reversal is a log record of its own (code 8, born in state 1) copied from the transaction it
 * undoes; it is sent with a 30-second time-out entry (or, at a full table, kept without one)
 * and sent again every period until its 1430 finishes it; every send carries the same fields.
 * Everything here runs under the module mutex, on the shared work areas; in an open batch of the
 * PDV requests (lote_envio_safra.h) the records written go into the batch and the frames wait
 * for its commit. */
#ifndef SAFRA_DESFAZIMENTO_SAFRA_H
#define SAFRA_DESFAZIMENTO_SAFRA_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* Seconds a reversal waits for its 1430 before it is sent again. */
#define SAFRA_TIMEOUT_DESFAZIMENTO 30

/* The complement of the reversal record being sent (its enciphered card digits). */
extern ComplementoLogSafra g_complementoDesfazimento;

/* 1 for the internal codes of a cancellation (26, 27, 35, 54, 55). */
int EhCancelamentoSafra(uint8_t codigo);

/* Writes the reversal record of a transaction (record and complement given, or read by NSU,
 * company and date MMDD) and sends its 1420. Only codes 16 to 63 are reversed. 0 sent; 1 not
 * reversed (unread record, or a code that is never reversed). */
int EnviaDesfazimento(const char *nsu, const char *empresa, const char *data,
                      const RegLogSafra *registro, const ComplementoLogSafra *complemento);
/* Builds and sends the 1420 of the reversal record in g_regDesfazimento (complement in
 * g_complementoDesfazimento) from that record and its sale's company alone, and gives it its
 * retry: a new 30-second time-out entry, or a place among the reversals a full table keeps
 * without one (the full table named to the operator once). 0 sent; otherwise the builder's
 * status. */
int ReenviaDesfazimento(void);
/* Reads a reversal record (code 8) and, unless its 1430 already finished it (state 4), sends
 * it again. 0 sent; 1 nothing sent. */
int ReenviaDesfazimentoRegistro(const char *nsu, const char *empresa, const char *data);

/* The referenced transaction of an undone cancellation back to state 4, its bytes 147-159
 * zeroed. `funcao` names the handler in the audit texts. */
void RestauraReferenciado(const RegLogSafra *cancelamento, const char *funcao);

/* The prefix (the TPDU of the company's entry, else its safra.ini, else the default) in front
 * of the message in g_msgHostSafra, then the frame to the driver link (EnviaFrameSafra: in an
 * open batch, after its commit). 0 sent; 1 too long. */
int EnviaMsgHostSafra(uint8_t tipoFrame, const char *id, uint32_t tamanho, const char *empresa);

}  // namespace safra

#endif
