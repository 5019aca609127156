/*
 * Gives variadic printf-style calls to the shared trace writers, which take a va_list. The three
 * functions differ in the writer and kind they choose, and each closes its argument list after the
 * writer returns.
 */
#include "trace_redecard.h"

#include <stdarg.h>

#include "tracebasico.h"

namespace redecard {

void AuditErroRedecard(const char *funcao, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceGravaAuditFormatadoV("", funcao, FONTE_REDECARD, 0, TIPO_AUDIT_ERRO, formato, args);
  va_end(args);
}

void AuditRedecard(const char *funcao, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceGravaAuditFormatadoV("", funcao, FONTE_REDECARD, 0, 0, formato, args);
  va_end(args);
}

void MensagemRedecard(const char *funcao, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceEscreveMensagemV("", funcao, FONTE_REDECARD, 0, formato, args);
  va_end(args);
}

}  // namespace redecard
