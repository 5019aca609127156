// areas_offline_redecard: the offline sender's work record (see the header).
#include "areas_offline_redecard.h"

#include "qd_mem.h"

namespace redecard {

namespace {

AreasOffLine g_off;

}  // namespace

AreasOffLine *AreasOffLineRedecard() { return &g_off; }
void ApagaAreasOffLine() { QD_MemWipe(&g_off, sizeof g_off); }
RegLogRedecard *RegLogOffLine() { return &g_off.regLog; }
ComplementoLogRedecard *ComplementoOffLine() { return &g_off.complemento; }
uint8_t *RegistroTrnOffLine() { return g_off.registro; }

}  // namespace redecard
