/* classes_caracteres: tests of the characters of a field or text against a class (digits,
 * letters, hexadecimal, printable, a given set), and the check of codes that become parts of
 * file paths. Truth-value functions answer 1 or 0. */
#ifndef BASICO_CLASSES_CARACTERES_H
#define BASICO_CLASSES_CARACTERES_H

#include <stddef.h>
#include <stdint.h>

#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every byte belongs to the class, else 0. Counted forms take (bytes, length); they
 * count the leading bytes of the class and compare the count with the length, a null pointer
 * or set counting 0 (so length 0 answers 1). Text forms take a NUL-terminated text (null: 0). */

/* The number of leading bytes that belong to the set (0 for a null pointer or set). */
uint32_t ContaPrefixoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto);
int SoConjunto(const void *bytes, uint32_t tamanho, const char *conjunto);
int SoConjuntoTexto(const char *texto, const char *conjunto);
int SoDigitos(const void *bytes, uint32_t tamanho);
int SoDigitosTexto(const char *texto);
int SoDigitosSinal(const void *bytes, uint32_t tamanho);
int SoHexa(const void *bytes, uint32_t tamanho);
int SoHexaTexto(const char *texto);
int SoLetras(const void *bytes, uint32_t tamanho);
int SoLetrasTexto(const char *texto);
int SoLetrasEspaco(const void *bytes, uint32_t tamanho);
int SoAlfanumericos(const void *bytes, uint32_t tamanho);
int SoAlfanumericosTexto(const char *texto);
int SoAlfanumericosEspacoSinal(const void *bytes, uint32_t tamanho);
int SoImprimiveis(const void *bytes, uint32_t tamanho);
int SoImprimiveisTexto(const char *texto);
int SoImprimiveisLinha(const void *bytes, uint32_t tamanho);

/* A merchant, terminal or other code from a request that becomes part of a path: 1 to 8
 * characters (up to `tamanho` or the first NUL), each a digit, an ASCII letter or a blank, not
 * all blanks. 0 when it passes; 22 and a trace otherwise. */
QD_STATUS ValidaCodigoCaminho(const char *codigo, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif
