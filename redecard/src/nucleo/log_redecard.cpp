/*
 * Registers the Redecard log with the framework and passes the module's log writes on to it.
 * DefineLog gives the record sizes, the card field and the record filter, then the complement
 * regions that the mirror copies. The three writers put the same filter, RegistroTemComplemento,
 * to each record and pass a null complement when it has none, so writing and definition agree on
 * which records have one. The framework's result goes back unchanged.
 */
#include "log_redecard.h"

#include <stdarg.h>

#include "nbibllog.h"
#include "registros_redecard.h"
#include "trace_redecard.h"

namespace redecard {

int DefineLog(const LayoutRedecard *layout) {
  if (DefineEstruturaLog("dat", layout->tamRegLog, "005", layout->tamComplemento,
                         RLR_LINK_COMPLEMENTO, RegistroTemComplemento, REDE_REDECARD, RLR_CARTAO,
                         RLR_CARTAO_TAM, 0, 0) != 0) {
    // Ending here leaves the mirror regions undefined, since they describe a log that was not
    // accepted.
    MensagemRedecard("DefineLog", "Erro na definicao da Log");
    return 1;
  }
  // The packed card number reaches the export masked; the track slot is copied as it is kept
  // (a card sale keeps an empty packed track there, a bill payment its bar code).
  DefineCamposEspelhoComplemento(82u, 150u, 10u, static_cast<unsigned>(CLR_MODO_CODIGO_BARRAS), 1u,
                                 static_cast<unsigned>(CLR_TRILHA_COMPACTADA),
                                 static_cast<unsigned>(CLR_TRILHA_COMPACTADA_TAM),
                                 static_cast<unsigned>(CLR_CARTAO_COMPACTADO),
                                 static_cast<unsigned>(CLR_CARTAO_COMPACTADO_TAM) |
                                     ESPELHO_REGIAO_CARTAO_COMPACTADO,
                                 0u);
  return 0;
}

int InsereLogRedecard(const char *empresa, RegLogRedecard *registro,
                      ComplementoLogRedecard *complemento, const char *dia, ...) {
  va_list saidas;
  va_start(saidas, dia);
  // The arguments after dia are handed on as one va_list and are not looked at here; the result
  // waits in r because va_end must run before the return.
  const int r = vaInsereLogTerminal(empresa, nullptr, registro,
                                    RegistroTemComplemento(registro) ? complemento : nullptr, dia,
                                    saidas);
  va_end(saidas);
  return r;
}

int GravaLogRedecard(const char *empresa, RegLogRedecard *registro,
                     ComplementoLogRedecard *complemento, const char *nsu, const char *dia) {
  return GravaLog(empresa, registro, RegistroTemComplemento(registro) ? complemento : nullptr, nsu,
                  dia);
}

int GravaLogLoteRedecard(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa,
                         RegLogRedecard *registro, ComplementoLogRedecard *complemento,
                         const char *nsu, const char *dia) {
  return GravaLogLote(lote, indice, empresa, registro,
                      RegistroTemComplemento(registro) ? complemento : nullptr, nsu, dia);
}

}  // namespace redecard
