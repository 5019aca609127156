/* campos_decimais: unsigned decimal numbers in fixed-width fields, read and written.
 *
 * The one place where a field's digits become a number and back: a reader that refuses a
 * field with any other character or a value that overflows, instead of a hand-written loop that
 * silently wraps or stops early, and a writer that refuses a value wider than its field instead
 * of cutting its leading digits. */
#ifndef FORMATOS_CAMPOS_DECIMAIS_H
#define FORMATOS_CAMPOS_DECIMAIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a field of exactly `largura` decimal digits (1 to 20): 1 and *valor set, or 0
 * (nothing written) for an empty field, any byte that is not a digit (a NUL included), a null
 * pointer or a value above UINT64_MAX. */
int LeDecimalFixo(const char *campo, uint32_t largura, uint64_t *valor);

/* The value of the leading digits of a text, at most `maximo` of them, stopping at the first
 * byte that is not a digit (a NUL included): the number of digits read, with *valor set. 0, and
 * *valor 0, when the text starts with no digit, is null, or its digits overflow UINT64_MAX. */
uint32_t LeDecimalPrefixo(const char *texto, uint32_t maximo, uint64_t *valor);

/* The same as LeDecimalFixo for a value that must fit `limite` (a field read into a smaller
 * type): 0 when the value is above it. */
int LeDecimalFixoAte(const char *campo, uint32_t largura, uint64_t limite, uint64_t *valor);

/* Writes the value right-aligned with leading '0's in exactly `largura` characters (not
 * terminated): 1, or 0 with nothing written when it needs more digits than that. */
int EscreveDecimalZeros(char *destino, uint32_t largura, uint64_t valor);

#ifdef __cplusplus
}
#endif

#endif
