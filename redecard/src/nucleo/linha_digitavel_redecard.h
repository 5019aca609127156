/* linha_digitavel_redecard: a typed bank line shorter than a bar code, brought to the typed
 * line's full 47 characters, so that the bill-payment messages and the bar-code checks
 * (boleto_redecard.h, VerificaCodigoBarras) read one form. No state. */
#ifndef REDECARD_LINHA_DIGITAVEL_REDECARD_H
#define REDECARD_LINHA_DIGITAVEL_REDECARD_H

#include <stddef.h>

namespace redecard {

/* A typed line shorter than 44 characters becomes, in place, 47 characters of '0' holding its
 * first 33 characters at 0-32 and the rest right-aligned to end at 46, terminated: 1. A line of
 * 44 characters or more, or a buffer of fewer than 48 bytes, is left as it is: 0. */
int ExpandeLinhaDigitavel(char *linha, size_t capacidade);

}  // namespace redecard

#endif
