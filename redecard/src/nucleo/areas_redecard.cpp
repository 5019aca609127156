/*
 * Empties a request's work areas and transaction data: selected records before handling, both
 * structures whole afterwards.
 */
#include "areas_redecard.h"

#include <string.h>

#include "qd_mem.h"

namespace redecard {

// The request, reply and host buffers and their lengths are not touched, so a request already
// received survives.
void LimpaAreasTransacao(AreasRedecard *areas, DadosTrnPdv *dados) {
  memset(&areas->regLog, 0, sizeof areas->regLog);
  memset(&areas->complemento, 0, sizeof areas->complemento);
  memset(&areas->regReferenciado, 0, sizeof areas->regReferenciado);
  memset(&areas->complementoReferenciado, 0, sizeof areas->complementoReferenciado);
  memset(areas->cartaoMascarado, 0, sizeof areas->cartaoMascarado);
  memset(dados, 0, sizeof *dados);
}

void ApagaAreasRequisicao(AreasRedecard *areas, DadosTrnPdv *dados) {
  QD_MemWipe(areas, sizeof *areas);
  QD_MemWipe(dados, sizeof *dados);
}

}  // namespace redecard
