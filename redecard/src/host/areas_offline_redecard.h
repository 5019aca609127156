// areas_offline_redecard: the offline sender's work record, one per process: the log record and
// complement of the stored transaction being sent, its deciphered stored record and the host
// message. The offline builders read it while the sender (trataoffline_redecard) fills it.
#pragma once

#include <stdint.h>

#include "areas_redecard.h"
#include "offline_redecard.h"
#include "registros_redecard.h"

namespace redecard {

struct AreasOffLine {
  RegLogRedecard regLog;
  ComplementoLogRedecard complemento;
  uint8_t registro[TAM_REG_TRN_OFFLINE];
  char mensagem[TAM_AREA_MSG_HOST];
};
AreasOffLine *AreasOffLineRedecard();
// Wipes the work record: it held card data.
void ApagaAreasOffLine();

// The private copies the 0220 builders read.
RegLogRedecard *RegLogOffLine();
ComplementoLogRedecard *ComplementoOffLine();
uint8_t *RegistroTrnOffLine();  // TAM_REG_TRN_OFFLINE bytes

}  // namespace redecard
