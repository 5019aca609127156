// The environment the builders read once, at start.
#include <string.h>

#include "montamsg_campos_redecard.h"
#include "qd_env.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

void LeAmbienteConstrutoresRedecard() {
  char iata[8] = {};
  if (QD_EnvGet(iata, sizeof iata, "IATA") != 0) iata[0] = '\0';
  DefineIataRedecard(iata);
  /* Card expiry checks switched off for the whole process: said once, at start. */
  char semValidade[8] = {};
  if (QD_EnvGet(semValidade, sizeof semValidade, "NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL") == 0 &&
      strcmp(semValidade, "ativo") == 0)
    TraceGravaAuditFormatado("", "LeAmbienteConstrutoresRedecard", "ambiente_construtores", __LINE__,
                             TIPO_AUDIT_ERRO, "NAO_VALIDA_DATA_CARTAO_DE_CREDITO_LOCAL ativo");
}

}  // namespace redecard
