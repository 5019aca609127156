// numeros_campo_redecard: the numbers a handler reads out of a text field: the value of a digits
// field, the amount of a log record and the card number of a card text. No state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "registros_redecard.h"

namespace redecard {

// The number of the first n characters of a text (a record's digits field).
uint64_t Numero(const char *texto, size_t n);
// The amount of a log record.
uint64_t ValorRegistro(const RegLogRedecard *r);
// The card number of a card field (the text before '=' of a track, at most 19 characters).
void NumeroCartao(const char *cartao, char saida[20]);

}  // namespace redecard
