// registro_transacao: record kinds, rewrite and the referred sale.
#include "registro_transacao.h"

#include <stdio.h>
#include <string.h>

#include "log_stone.h"
#include "regaudit.h"
#include "tracebasico.h"

extern "C" int TipoRegistroVenda(const RegistroLogStone *r) {
  if (r == nullptr || r->tipo[1] != 0) return 0;
  const char t = static_cast<char>(r->tipo[0]);
  return t == ' ' || t == '0' || t == '2' || t == '8' || t == '9';
}

extern "C" int TipoRegistroCancelamento(const RegistroLogStone *r) {
  if (r == nullptr || r->tipo[1] != 0) return 0;
  const char t = static_cast<char>(r->tipo[0]);
  return t == '6' || t == '7' || t == '#';
}

extern "C" int RegravaRegistroStone(RegistroLogStone *registro, ComplementoLogStone *complemento,
                                    const char *funcao, const char *erro) {
  if (registro == nullptr) return -1;
  char empresa[9];
  snprintf(empresa, sizeof empresa, "%.8s", registro->empresa);
  char data[5];
  snprintf(data, sizeof data, "%.4s", registro->data);
  RegistroLogStone chave = *registro;
  const int rc = GravaLogStone(empresa, registro, complemento, &chave, data);
  memset(&chave, 0, sizeof chave);
  if (rc != 0)
    TraceGravaAuditFormatado("stone/transacoes", funcao, "registro_transacao", __LINE__,
                             REGAUDIT_TIPO_ORIGEM, "%s", erro);
  return rc;
}

extern "C" int LeVendaOriginal(const RegistroLogStone *registro, RegistroLogStone *original,
                               ComplementoLogStone *complementoOriginal) {
  if (registro == nullptr || original == nullptr || complementoOriginal == nullptr) return 0;
  char empresa[9], nsu[7], mmdd[5];
  snprintf(empresa, sizeof empresa, "%.8s", registro->empresa);
  snprintf(nsu, sizeof nsu, "%.6s", registro->nsuOriginal);
  snprintf(mmdd, sizeof mmdd, "%.2s%.2s", registro->mesOriginal, registro->diaOriginal);
  memset(original, 0, sizeof *original);
  memset(complementoOriginal, 0, sizeof *complementoOriginal);
  return nsu[0] != '\0' && LeLogStone(empresa, original, complementoOriginal, nsu, mmdd) == 0;
}
