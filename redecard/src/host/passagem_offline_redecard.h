// passagem_offline_redecard: the offline sender's thread "trn offline": its passes over the open
// companies send their stored transactions (trataoffline_redecard sends each), once the
// start-up scan of the log is over.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"

namespace redecard {

// One pass of the sender over the open companies whose interval is over (the caller holds the
// transaction mutex; it is released during the pause after each send). How many were sent.
int PassagemOffLine(ContextoRedecard *ctx);
// Thread "trn offline": a pass every 900 s of the process clock until a stop is asked for.
int32_t EnviaTrnOffLine(void *argumento);

}  // namespace redecard
