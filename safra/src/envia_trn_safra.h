/* envia_trn_safra: the second half of a PDV transaction request, once the request is parsed:
 * the host message, the transaction-log record with its enciphered hidden card digits, the
 * time-out entry and the frame to the communication driver. Runs under the module mutex on the
 * current request, company and context. */
#ifndef SAFRA_ENVIA_TRN_SAFRA_H
#define SAFRA_ENVIA_TRN_SAFRA_H

#include <stdint.h>

#include "lote_envio_safra.h"
#include "montamsg.h"
#include "registros_safra.h"

namespace safra {

/* Builds the message of builder code `montagem`, logs the transaction, enters its time-out and
 * sends it; every failure is answered to the PDV here. 0 sent; otherwise the status of the step
 * that failed (the builder's status, or 1 log insert, 2 time-out table, 3 frame). In an open
 * batch of the PDV requests (lote_envio_safra.h) the record goes into the batch and the message
 * waits for its commit; a sale whose record's commit failed is not sent: its time-out entry is
 * removed and its PDV answered as for a failed insert. */
int EnviaTrnHostSafra(uint8_t montagem);

/* The log insert of a built message with the stamps the log assigns: into the message's
 * placeholders (NSU of bit 11, local date and time of bit 12, transmission date-time of bit 7)
 * and into the record's own text fields, so that message and record carry the same NSU, date
 * and time. The log's status (0 inserted). */
int InsereRegistroTrnSafra(const ContextoMontaSafra *ctx, const char *empresa,
                           RegLogSafra *registro, ComplementoLogSafra *complemento);

/* Replaces the hidden digits of the record's card number (7th to the 5th-last, numbers of 11
 * characters or more) with '*' and writes them, enciphered in a zeroed 17-byte block, into the
 * complement. 0; 1 when the cipher failed (the record is then left as it was). */
int EscondeCartaoRegistro(RegLogSafra *registro, ComplementoLogSafra *complemento,
                          const char *empresa);
/* The hidden digits back from the complement, into `digitos` (17 bytes, NUL-padded). */
int RevelaCartaoRegistro(const RegLogSafra *registro, const ComplementoLogSafra *complemento,
                         const char *empresa, char digitos[17]);

}  // namespace safra

#endif
