// nivel_audit: the audit level and RegistraAudit.
#include "nivel_audit.h"

#include <stdarg.h>
#include <stdio.h>

#include "codigo_acesso.h"
#include "qd_inifile.h"
#include "qd_relogio.h"
#include "raiz_produto.h"
#include "regaudit.h"
#include "tracebasico.h"

namespace stone {

namespace {

// Decides how much one network audits and offers a printf-style call that records a message. The
// level is read from the network's own ini file, but counts only when that file also holds an
// accepted access code; otherwise the minimum applies. Both files are read at each call, so an
// edit needs no reload here.
const char kMorvoIni[] = "/morvo/./config/morvo.ini";
const char kSecao[] = "ControleAudit";

}  // namespace

int ObtemNivelAudit(int32_t rede) {
  char arquivo[64];
  snprintf(arquivo, sizeof arquivo, "/morvo/./config/audit/audit_%03d.ini", rede);
  const char *ini = PathRelativoRaiz(arquivo);
  const int32_t codigo = QD_InifileGetInt(kSecao, "0", 0, ini);
  const int32_t mestre = QD_InifileGetInt(kSecao, "CodigoAcessoMestre",
                                          CODIGO_ACESSO_MESTRE_PADRAO, PathRelativoRaiz(kMorvoIni));
  struct tm hoje;
  QD_RelogioLocal(&hoje);
  // The master code is compared first, so the day's code is computed only when that fails.
  if (codigo != mestre && codigo != CalculaCodigoAcessoDiario(&hoje, mestre))
    return NIVEL_AUDIT_MINIMO;
  const int32_t nivel = QD_InifileGetInt(kSecao, "nivel", NIVEL_AUDIT_MINIMO, ini);
  // A configured 3 gives 5, while 7 stays 7.
  return nivel < NIVEL_AUDIT_MINIMO ? NIVEL_AUDIT_MINIMO : nivel;
}

void RegistraAudit(const char *formato, ...) {
  if (formato == nullptr) return;
  char texto[260];
  va_list args;
  va_start(args, formato);
  vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  TraceGravaAuditTexto(REGAUDIT_TIPO_ORIGEM, texto, "", "RegistraAudit", "nivel_audit", __LINE__);
  TraceEscreveMensagem("", "RegistraAudit", "nivel_audit", __LINE__, texto);
}

}  // namespace stone
