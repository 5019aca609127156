/* convini: the EMV table files of a Safra company. After its tables are loaded, a company's
 * AIDs and certification-authority keys are written as "config/empresas/<company>/tab_0296.emv"
 * through the framework's EMV table writer, and geral.emv announces its version and hash. */
#ifndef SAFRA_CONVINI_H
#define SAFRA_CONVINI_H

#include <stdint.h>

#include "registros_safra.h"

namespace safra {

/* 1 when the files are current or were written; 0 when they could not be (the old table file
 * then stays). The loaded AID and key records are changed as they are written. */
int GeraParametrosEmv(RegEmpresa *empresa);
/* 1 when the company's tab_0296.emv exists. */
int ExisteTabelaEmv(const RegEmpresa *empresa);

/* The decimal value right-aligned in `largura` characters filled with `enche`; a longer value
 * keeps its last digits. The second argument is kept for the callers' form and must be 1. */
void PreencheCampoNumerico(char *campo, int um, uint32_t largura, char enche, uint32_t valor);
/* The text aligned in `largura` characters: right-aligned filled with `enche`, or, when bit 7 of
 * `enche` is set, left-aligned filled with its negation. A longer text keeps its first
 * characters. */
void CopiaAlinhado(char *campo, int um, uint32_t largura, char enche, const char *texto,
                   uint32_t tamTexto);

}  // namespace safra

#endif
