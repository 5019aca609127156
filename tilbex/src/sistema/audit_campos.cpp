// Event records of the manager's audit trail: fields joined with '|' and handed to the audit
// hook of the system layer.

#include "audit_campos.h"

#include <stdarg.h>
#include <string.h>

#include "sistema.h"

namespace {

constexpr size_t kMaxCampos = 64;

}  // namespace

extern "C" {

size_t MontaAuditCampos(uint8_t destino[AUDIT_CAMPOS_MAX], const void *const *campos,
                        const size_t *tamanhos, size_t quantidade) {
  size_t usado = 0;
  for (size_t i = 0; i < quantidade; ++i) {
    size_t n = tamanhos[i];
    if (n + 1 > AUDIT_CAMPOS_MAX - usado) break;
    if (n) memcpy(destino + usado, campos[i], n);
    usado += n;
    destino[usado++] = AUDIT_CAMPOS_SEPARADOR;
  }
  return usado;
}

void GravaAuditCampos(int evento, ...) {
  const void *campos[kMaxCampos];
  size_t tamanhos[kMaxCampos];
  size_t quantidade = 0;
  va_list ap;
  va_start(ap, evento);
  for (;;) {
    const void *p = va_arg(ap, const void *);
    if (p == nullptr || quantidade == kMaxCampos) break;
    int n = va_arg(ap, int);
    campos[quantidade] = p;
    tamanhos[quantidade] = n > 0 ? static_cast<size_t>(n) : 0;
    ++quantidade;
  }
  va_end(ap);
  uint8_t registro[AUDIT_CAMPOS_MAX];
  size_t usado = MontaAuditCampos(registro, campos, tamanhos, quantidade);
  DosEnterCritSec();
  RegistroAuditSistema(evento, registro, static_cast<uint32_t>(usado));
  DosExitCritSec();
  // The fields may have held card data or settings: leave nothing behind on the stack.
  volatile uint8_t *v = registro;
  for (size_t i = 0; i < usado; ++i) v[i] = 0;
}

}  // extern "C"
