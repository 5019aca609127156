// log_redecard: the Redecard transaction log as the module defines it at start.
//
// Main records of the layout's size in "dat" files, complements in "005" files tied by the
// 4-byte link at 197, the card number (57, 20 bytes) protected on disk, network 5, and the
// record filter of registros_redecard.h (codes 1 and 12 have no complement). The mirror log gets
// the complement regions (0, 82), (150, 10), (124, 1), (126, 24) and the packed card number
// (160, 8) masked to its first 6 and last 4 digits.
#pragma once

#include "layout_redecard.h"
#include "nbibllog.h"
#include "registros_redecard.h"

namespace redecard {

// Defines the log. 0; 1 when the framework refused the definition, after the operator line
// "Erro na definicao da Log" (the caller, the module's start, then ends with exit code 1).
int DefineLog(const LayoutRedecard *layout);

// InsereLog and GravaLog of the module: the complement goes with the record only when the
// record filter says the record has one, so terminal openings and table loads never write one
// whatever their caller holds.
int InsereLogRedecard(const char *empresa, RegLogRedecard *registro,
                      ComplementoLogRedecard *complemento, const char *dia, ...);
int GravaLogRedecard(const char *empresa, RegLogRedecard *registro,
                     ComplementoLogRedecard *complemento, const char *nsu, const char *dia);
// GravaLogLote of the module, with the same complement rule (a null batch: GravaLogRedecard).
int GravaLogLoteRedecard(T_LOTE_LOG *lote, uint32_t *indice, const char *empresa,
                         RegLogRedecard *registro, ComplementoLogRedecard *complemento,
                         const char *nsu, const char *dia);

}  // namespace redecard
