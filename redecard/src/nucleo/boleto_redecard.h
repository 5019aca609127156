/* boleto_redecard: bills of the bill-payment requests. A reader gives the 44-digit bar code, a
 * typed line has 47 digits (bank bills) or 48 (utility bills, code beginning with '8'). Every
 * routine reads only the characters of its text, so a short or cut text is refused, never
 * read past. No state. */
#ifndef REDECARD_BOLETO_REDECARD_H
#define REDECARD_BOLETO_REDECARD_H

#include <stddef.h>

namespace redecard {

#define REDECARD_TAM_CODIGO_BARRAS 44
#define REDECARD_TAM_LINHA_BANCO 47
#define REDECARD_TAM_LINHA_CONCESSIONARIA 48

/* A bar code of exactly 44 digits whose general check digit is right (VerificaCodigoBarras) is
 * replaced by its typed line, terminated (the text has room for 49 bytes): 1. Any other text:
 * 0 and the text unchanged. */
int ConsisteCodigoBarras(char *texto);
/* 1 when the typed line is digits only and its block check digits are right: a line beginning with '8' has exactly
 * 48 characters, four blocks of 11 digits and their digit (modulus 11 when position 2 is '8'
 * or '9', else modulus 10); any other line exactly 47, three fields checked by modulus 10 (the
 * general digit at position 32 is not checked here). Any other length: 0. */
int ConsisteLinhaDigitavel(const char *linha);
/* The amount digits of a typed line, leading '0's removed, terminated (saida holds 12 bytes):
 * positions 4-10 and 12-15 of a 48-character line beginning with '8', positions 37-46 of a
 * 47-character line. Another length gives an empty text and 0; else 1. */
int ValorCodigoBarras(const char *linha, char *saida);
/* The 76-character bill record "0132" (saida holds 77 bytes, terminated): all '0'; the digits
 * (the last 12 when more) right-aligned to end at position 15; position 16 '1' when the first of
 * the company's three bill-payment flags is '1', else '2'; 17 '2'; 18 from the third flag; 19
 * from the second; 20-59 blanks; 60 and 61 '2'. */
#define REDECARD_TAM_REGISTRO_0132 76
void MontaRegistro0132(char *saida, const char *digitos, size_t quantidade,
                       const char flagsPagamento[3]);

}  // namespace redecard

#endif
