// trace_safra: audit texts and operator messages of the module (see trace_safra.h).
#include "trace_safra.h"

#include "tracebasico.h"

namespace safra {

// Passes the variadic arguments on as a va_list; function and line come from the caller, since
// __LINE__ taken here would locate this wrapper instead.
void AuditSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceGravaAuditFormatadoV("", funcao, SAFRA_FONTE, linha, 0, formato, args);
  va_end(args);
}

void MensagemSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  TraceEscreveMensagemV("", funcao, SAFRA_FONTE, linha, formato, args);
  va_end(args);
}

void MensagemAuditSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  va_list args;
  va_start(args, formato);
  va_list copia;
  // Formatting the operator message may consume args, so the audit call needs its own copy, taken
  // before the first use; each list then needs its va_end.
  va_copy(copia, args);
  TraceEscreveMensagemV("", funcao, SAFRA_FONTE, linha, formato, args);
  TraceGravaAuditFormatadoV("", funcao, SAFRA_FONTE, linha, 0, formato, copia);
  va_end(copia);
  va_end(args);
}

}  // namespace safra
