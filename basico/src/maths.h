/* maths: amounts held as decimal text, the Luhn check digit, an integer power and the value of
 * an amount text. */
#ifndef BASICO_MATHS_H
#define BASICO_MATHS_H

#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* a + b (a - b) of two decimal texts into resultado (at least 21 bytes). 22 for a null
 * pointer (nothing written); else the first failing status of the conversions (84 a non-digit,
 * 34 overflow; the operation goes on with the value converted up to the fault) or of the
 * writing; a negative result is traced and written as its absolute value. */
QD_STATUS soma_valores(const char *a, const char *b, char *resultado);
QD_STATUS subtrai_valores(const char *a, const char *b, char *resultado);

/* The Luhn check digit of the first `quantidade` characters (weights 2, 1, 2... from the last);
 * '\0' when one of them is not a digit or the text is null. */
char DigitoLuhn(const char *digitos, uint32_t quantidade);

/* base raised to n - 1 (1 for n of 0 or 1). */
int32_t Potencia(int16_t base, int16_t n);

/* The value of an amount text by the C library's decimal conversion (what precedes the first
 * character it cannot take). */
double ValorDecimal(const char *texto);

#ifdef __cplusplus
}
#endif

#endif
