// registro_transacao: traced rewrite and the referred sale.
#include "registro_transacao.h"

#include <stdio.h>
#include <string.h>

#include "estados_log.h"
#include "log_stone.h"
#include "regaudit.h"
#include "tracebasico.h"

namespace stone {

// Sits between the handlers and the transaction log, adding a trace to failed rewrites and finding
// the sale that a later record points to. Both functions go by keys held in the record itself. The
// rewrite's error code is passed back unchanged, so the caller still decides what a failure means.
int RegravaRegistroStone(RegistroLogStone *registro, ComplementoLogStone *complemento,
                         const char *funcao, const char *erro) {
  const int rc = RegravaRegistroLog(registro, complemento);
  if (rc != 0)
    TraceGravaAuditFormatado("stone/transacoes", funcao, "registro_transacao", __LINE__,
                             REGAUDIT_TIPO_ORIGEM, "%s", erro);
  return rc;
}

int LeVendaOriginal(const RegistroLogStone *registro, RegistroLogStone *original,
                    ComplementoLogStone *complementoOriginal) {
  if (registro == nullptr || original == nullptr || complementoOriginal == nullptr) return 0;
  char empresa[9], nsu[7], mmdd[5];
  EmpresaDoRegistroLog(empresa, registro);
  snprintf(nsu, sizeof nsu, "%.6s", registro->nsuOriginal);
  // Day and month are two bytes with no terminator, hence the bounded formats: month "05" and day
  // "17" give "0517".
  snprintf(mmdd, sizeof mmdd, "%.2s%.2s", registro->mesOriginal, registro->diaOriginal);
  // The keys are already copied out, so clearing the output cannot disturb them.
  memset(original, 0, sizeof *original);
  memset(complementoOriginal, 0, sizeof *complementoOriginal);
  return nsu[0] != '\0' && LeLogStone(empresa, original, complementoOriginal, nsu, mmdd) == 0;
}

}  // namespace stone
