// trace_safra: audit texts and operator messages of the module (see trace_safra.h).
#include "trace_safra.h"

#include <stdio.h>

#include "tracebasico.h"

namespace {

void Formata(char *texto, size_t tamanho, const char *formato, va_list args) {
  vsnprintf(texto, tamanho, formato, args);
}

}  // namespace

extern "C" void AuditSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  char texto[512];
  va_list args;
  va_start(args, formato);
  Formata(texto, sizeof texto, formato, args);
  va_end(args);
  TraceGravaAuditTexto(0, texto, "", funcao, SAFRA_FONTE, linha);
}

extern "C" void MensagemSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  char texto[512];
  va_list args;
  va_start(args, formato);
  Formata(texto, sizeof texto, formato, args);
  va_end(args);
  TraceEscreveMensagem("", funcao, SAFRA_FONTE, linha, texto);
}

extern "C" void MensagemAuditSafra(const char *funcao, int32_t linha, const char *formato, ...) {
  char texto[512];
  va_list args;
  va_start(args, formato);
  Formata(texto, sizeof texto, formato, args);
  va_end(args);
  TraceEscreveMensagem("", funcao, SAFRA_FONTE, linha, texto);
  TraceGravaAuditTexto(0, texto, "", funcao, SAFRA_FONTE, linha);
}
