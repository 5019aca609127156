// abertura_redecard: the terminal opening of a company with the host (0800).
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// Builds the 0800, logs it (code 1, state 1), replaces the terminal's pending request, adds
// its time-out entry (code A 1) and sends it; the company becomes 1 (tables loaded) or 3, and
// the merchant code is registered for it. 1 sent; 0 when the build, the log or the time-out
// table failed (a full table leaves the log record in state 5).
int solicita_abertura(ContextoRedecard *ctx, EmpresaRedecard *empresa, uint8_t *estado);

}  // namespace redecard
