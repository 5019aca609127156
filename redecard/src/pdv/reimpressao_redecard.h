// reimpressao_redecard: the receipt reprint a PDV asks for with service 26 of code 240. The
// transaction is found in the log by its host NSU and day; the receipt comes from the day's
// reprint ticket file for the services whose receipt the host printed (codes 99, 100, 107) and
// is rebuilt from the log record for every other transaction.
#pragma once

#include "layout_redecard.h"

namespace redecard {

// The request's document number as the 9-character key of the log search: at most its first 9
// characters, a shorter one right-aligned in '0' (saida: 10 bytes).
void ChaveDocumentoReimpressao(const char *documento, char saida[10]);

// Service 26: answers the PDV itself ("Reimpressao OK", the print items and 'H') and returns 1;
// 0 with the refusal text and "FF". The transaction kind becomes 104 first, so that the
// dispatcher stops after it.
int TrataReimpressaoCupom(ContextoRedecard *ctx, char *texto, char *codigo);

}  // namespace redecard
