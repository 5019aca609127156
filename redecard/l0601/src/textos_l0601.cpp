// textos_l0601: L0601's fixed PDV display texts, in the layout's order: every text of the list.
#include "layout_l0601.h"
#include "textos_pdv_redecard.h"

namespace redecard {

#define TEXTO_DO_LAYOUT(t) t,
const char *const TEXTOS_PDV_L0601[] = {TEXTOS_PDV_REDECARD(TEXTO_DO_LAYOUT, TEXTO_DO_LAYOUT)};
#undef TEXTO_DO_LAYOUT

}  // namespace redecard
