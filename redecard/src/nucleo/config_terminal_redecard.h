// config_terminal_redecard: the configuration values a company takes from its terminal record
// when its local files do not give them.
#pragma once

#include "areas_redecard.h"
#include "config_redecard.h"

namespace redecard {

// The local credit block built from the company's terminal record (no local redecard.ini); the
// ConsisteLimiteTaxaEmbarque value kept at its place in the block.
void MontaConfigLocalPadrao(const EmpresaRedecard *empresa, ConfigEmpresaRedecard *config);
// The smallest two-digit text of T[551], T[553], ... T[561] (1) or T[563] ... T[571] (2).
void MenorPrazoTerminal1(const EmpresaRedecard *empresa, char saida[3]);
void MenorPrazoTerminal2(const EmpresaRedecard *empresa, char saida[3]);

}  // namespace redecard
