// textos_l0503: L0503's fixed PDV display texts, in the layout's order: L0601's without
// "Valor Saque Inv." (it has no withdrawal amount check) and without "Trn CB Indisponivel" (it
// has no link-kind block of bill payments).
#include "layout_l0503.h"
#include "textos_pdv_redecard.h"

namespace redecard {

#define TEXTO_DO_LAYOUT(t) t,
#define TEXTO_FORA_DO_LAYOUT(t)
const char *const TEXTOS_PDV_L0503[] = {TEXTOS_PDV_REDECARD(TEXTO_DO_LAYOUT, TEXTO_FORA_DO_LAYOUT)};
#undef TEXTO_FORA_DO_LAYOUT
#undef TEXTO_DO_LAYOUT

}  // namespace redecard
