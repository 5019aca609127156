/* trace_safra: the module's audit texts and operator messages, with their source location
 * (the module's file label and the calling function). */
#ifndef SAFRA_TRACE_SAFRA_H
#define SAFRA_TRACE_SAFRA_H

#include <stdarg.h>
#include <stdint.h>

namespace safra {

#define SAFRA_FONTE "morvosafra"

/* A formatted text into the audit trail. */
void AuditSafra(const char *funcao, int32_t linha, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));
/* A formatted operator message. */
void MensagemSafra(const char *funcao, int32_t linha, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));
/* The same text as an operator message and into the audit trail. */
void MensagemAuditSafra(const char *funcao, int32_t linha, const char *formato, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace safra

#endif
