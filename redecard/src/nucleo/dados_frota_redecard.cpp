// dados_frota_redecard: the fleet answers of the request (see the header).
#include "dados_frota_redecard.h"

#include <string.h>

namespace redecard {

namespace {

DadosFrota g_frota;

}  // namespace

DadosFrota *DadosFrotaAtual() { return &g_frota; }
void LimpaDadosFrota() { memset(&g_frota, 0, sizeof g_frota); }

}  // namespace redecard
