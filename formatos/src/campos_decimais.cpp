// campos_decimais: fixed-width decimal fields (see campos_decimais.h).
#include "campos_decimais.h"

namespace {

bool EhDigito(char c) { return c >= '0' && c <= '9'; }

/* Adds one digit to the value; false when the result would not fit 64 bits. */
bool AcrescentaDigito(uint64_t *valor, char digito) {
  const uint64_t d = static_cast<uint64_t>(digito - '0');
  // The test runs before the multiplication, so nothing wraps. With 1844674407370955161 held,
  // digit 5 passes and gives exactly UINT64_MAX, while for digit 6 the bound drops to
  // 1844674407370955160 and the digit is refused.
  if (*valor > (UINT64_MAX - d) / 10) return false;
  *valor = *valor * 10 + d;
  return true;
}

}  // namespace

extern "C" int LeDecimalFixo(const char *campo, uint32_t largura, uint64_t *valor) {
  return LeDecimalFixoAte(campo, largura, UINT64_MAX, valor);
}

extern "C" int LeDecimalFixoAte(const char *campo, uint32_t largura, uint64_t limite,
                                uint64_t *valor) {
  if (campo == nullptr || valor == nullptr || largura == 0) return 0;
  uint64_t v = 0;
  for (uint32_t i = 0; i < largura; ++i) {
    if (!EhDigito(campo[i]) || !AcrescentaDigito(&v, campo[i])) return 0;
  }
  if (v > limite) return 0;
  *valor = v;
  return 1;
}

extern "C" uint32_t LeDecimalPrefixo(const char *texto, uint32_t maximo, uint64_t *valor) {
  uint64_t v = 0;
  uint32_t n = 0;
  if (texto != nullptr) {
    while (n < maximo && EhDigito(texto[n])) {
      if (!AcrescentaDigito(&v, texto[n])) {
        n = 0;
        v = 0;
        break;
      }
      ++n;
    }
  }
  if (valor != nullptr) *valor = v;
  return n;
}

extern "C" int EscreveDecimalZeros(char *destino, uint32_t largura, uint64_t valor) {
  if (destino == nullptr) return 0;
  // UINT64_MAX has 20 digits, so the loop below cannot overrun this array.
  char digitos[20];
  uint32_t n = 0;
  // The body runs once even for 0, which therefore gives one digit.
  do {
    digitos[n++] = static_cast<char>('0' + valor % 10);
    valor /= 10;
  } while (valor != 0);
  // Testing before the first write leaves the field untouched on refusal and keeps largura - n
  // from wrapping.
  if (n > largura) return 0;
  for (uint32_t i = 0; i < largura - n; ++i) destino[i] = '0';
  // The digits were stored lowest first: 407 in width 5 is held as 7, 0, 4 and comes out as
  // "00407".
  for (uint32_t i = 0; i < n; ++i) destino[largura - 1 - i] = digitos[i];
  return 1;
}
