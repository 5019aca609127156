/* nivel_audit: the module's audit level and its message function.
 *
 * The level comes from "/morvo/config/audit/audit_265.ini" [ControleAudit]: the key "nivel"
 * counts only while the key "0" holds an access code (the installation's master code,
 * "/morvo/config/morvo.ini" [ControleAudit] CodigoAcessoMestre, default 60817, or the code of
 * the day); it is never below 5. */
#ifndef STONE_NIVEL_AUDIT_H
#define STONE_NIVEL_AUDIT_H

#include <stdint.h>

namespace stone {

#define NIVEL_AUDIT_MINIMO 5

/* The audit level of the network (read now, from today's local date). */
int ObtemNivelAudit(int32_t rede);

/* Formats the text (at most 259 characters) and writes it to the audit trail and to the
 * operator channel. */
void RegistraAudit(const char *formato, ...) __attribute__((format(printf, 1, 2)));

}  // namespace stone

#endif
