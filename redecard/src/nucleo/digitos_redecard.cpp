/*
 * Weighted digit sums are reduced modulo 10 or 11 and turned into one character from '0' to '9'.
 * The modulus-10 and modulus-11 digits take their sums from shared helpers, while the CPF digit
 * adds up its own. The CPF check runs that digit twice, over 9 and then 10 digits, so the second
 * run includes the first check digit.
 */
#include "digitos_redecard.h"

#include <string.h>

#include "auxtexto.h"
#include "classes_caracteres.h"

namespace redecard {

char DigitoModulo10(size_t n, const char *digitos) {
  const uint32_t soma = SomaPesosModulo10(digitos, n, AUXTEXTO_SEM_PULO);
  // The outer modulo folds 10 back to 0: a sum of 30 gives '0', a sum of 27 gives '3'.
  return static_cast<char>('0' + (10 - soma % 10) % 10);
}

char DigitoModulo11(const char *digitos, size_t n) {
  const uint32_t r = SomaPesosModulo11(digitos, n, AUXTEXTO_SEM_PULO) % 11;
  return r <= 1 ? '0' : static_cast<char>('0' + (11 - r));
}

char DigitoCpf(const char *digitos, size_t n) {
  if (digitos == nullptr) return '0';
  uint32_t soma = 0, peso = 2;
  // Testing i before lowering it keeps the unsigned index from wrapping; with n = 0 nothing is
  // added and the result is '0'.
  for (size_t i = n; i-- > 0; ++peso) soma += static_cast<uint32_t>(digitos[i] - '0') * peso;
  const uint32_t r = soma % 11;
  return r <= 1 ? '0' : static_cast<char>('0' + (11 - r));
}

int ValidaCpf(const char *texto) {
  // Only 11 digits are read: a shorter text or a non-digit is no CPF.
  if (texto == nullptr || strnlen(texto, 11) < 11 || !SoDigitos(texto, 11)) return 0;
  return DigitoCpf(texto, 9) == texto[9] && DigitoCpf(texto, 10) == texto[10] ? 1 : 0;
}

}  // namespace redecard
