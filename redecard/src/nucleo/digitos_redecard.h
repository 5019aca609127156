/* digitos_redecard: the module's check digits (bill lines and CPF). Digits count by their low
 * four bits in the modulus-10 and modulus-11 digits, as the bar-code check of the framework
 * counts them; the CPF digit subtracts '0'. No state. */
#ifndef REDECARD_DIGITOS_REDECARD_H
#define REDECARD_DIGITOS_REDECARD_H

#include <stddef.h>

namespace redecard {

/* Check character '0'-'9' over the first n characters: weights 2, 1, 2, ... from the last one,
 * a product of 10 or more counted as the sum of its digits, (10 - sum mod 10) mod 10. */
char DigitoModulo10(size_t n, const char *digitos);
/* Check character over the first n characters: weights 2 to 9 from the last one, again from 2
 * after 9; r = sum mod 11 gives '0' for r 0 or 1, else 11 - r (r = 10 gives '1'). */
char DigitoModulo11(const char *digitos, size_t n);
/* CPF check character over the first n characters: weights 2, 3, ... from the last one without
 * wrapping; r = sum mod 11 gives '0' for r 0 or 1, else 11 - r. */
char DigitoCpf(const char *digitos, size_t n);
/* 1 when the text begins with 11 digits whose last two are the CPF check digits of the ones
 * before them (repeated digits are not refused); else 0. */
int ValidaCpf(const char *texto);

}  // namespace redecard

#endif
