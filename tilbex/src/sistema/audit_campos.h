/* audit_campos: the manager's event records: an event code and a list of byte fields, each
 * followed by the separator '|', at most 2048 bytes in all, written as one audit record of the
 * event's type.
 *
 * The record reaches the audit trail through the system layer's audit hook
 * (RegistroAuditSistema, installed with DefineRelatoSistema by the audit unit), inside the
 * process-wide critical section. */
#ifndef TILBEX_AUDIT_CAMPOS_H
#define TILBEX_AUDIT_CAMPOS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIT_CAMPOS_MAX 2048   /* bytes of one event record's data */
#define AUDIT_CAMPOS_SEPARADOR '|'

/* Joins the fields into `destino` (AUDIT_CAMPOS_MAX bytes), each followed by '|'; a field that
 * would make the record exceed AUDIT_CAMPOS_MAX bytes with its separator ends the list there.
 * Returns the bytes used. `campos[i]` may be null only when `tamanhos[i]` is 0. */
size_t MontaAuditCampos(uint8_t destino[AUDIT_CAMPOS_MAX], const void *const *campos,
                        const size_t *tamanhos, size_t quantidade);

/* GravaAuditCampos(event, data1, length1, data2, length2, ..., NULL): the lengths are `int`
 * (a negative one counts as 0); the list ends at the first null pointer (pass it as a pointer,
 * e.g. (const void *)NULL). At most 64 fields are taken. Builds the record with
 * MontaAuditCampos and hands it to RegistroAuditSistema inside DosEnterCritSec/DosExitCritSec;
 * the record buffer is wiped afterwards. */
void GravaAuditCampos(int evento, ...);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_AUDIT_CAMPOS_H */
