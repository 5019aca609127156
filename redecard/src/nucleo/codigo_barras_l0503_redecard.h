/* codigo_barras_l0503_redecard: the L0503 bill-payment service's bar-code routines: a typed line
 * turned into its 44-digit bar code, the bar code's general check digit, the due date of a bank
 * bill's factor and the check of a due date the PDV sends. Every routine reads only the
 * characters of its text and writes only into the caller's buffer. No state; "today" is the
 * process clock's local date. */
#ifndef REDECARD_CODIGO_BARRAS_L0503_REDECARD_H
#define REDECARD_CODIGO_BARRAS_L0503_REDECARD_H

#include <stddef.h>

namespace redecard {

/* The bar code of a typed line into codigoBarras (45 bytes, terminated): a line shorter than 44
 * characters is first expanded (ExpandeLinhaDigitavel) on a copy; the line must then pass
 * ConsisteLinhaDigitavel (a utility line of 48 digits, a bank line of 47). A utility bar code is
 * the four 11-digit groups; a bank one is characters 0-3, 32, 33-46, 4-8, 10-19 and 21-30. 1, or
 * 0 with codigoBarras empty. The line itself is left as it came. */
int ConverteLinhaDigitavel(const char *linha, char *codigoBarras);

/* 1 when the bar code has exactly 44 digits and its general check digit is right
 * (VerificaCodigoBarras); else 0. */
int ConsisteDigitoCodigoBarras(const char *codigoBarras);

/* The due date "YYYYMMDD" (9 bytes) of a bank bill's 4-digit factor: 0001 to 0999 count days
 * from 7 October 1997; from 1000 on the count restarted (1000 was 3 July 2000 and again 22
 * February 2025, 9000 days later), so the date is the one nearest today among 3 July 2000 +
 * (factor - 1000) + k * 9000 days. 1 with the date; 0 with "00000000" for "0000" or a factor
 * that is not 4 digits. */
int ConverteFatorVencimento(const char *fator, char *data);

/* 1 when the text is a date of digits only: 6 characters YYMMDD (year 2000 + YY) or 8
 * YYYYMMDD, the year 1901 to 2099, the month 1 to 12, the day within the month; else 0. */
int ValidaDataVencimentoBoleto(const char *data);

}  // namespace redecard

#endif
