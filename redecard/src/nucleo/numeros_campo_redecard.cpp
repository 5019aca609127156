// numeros_campo_redecard: numbers out of text fields (see the header).
#include "numeros_campo_redecard.h"

#include <stdlib.h>
#include <string.h>

namespace redecard {

uint64_t Numero(const char *texto, size_t n) {
  char b[24] = {};
  // At most 23 characters are copied into the zeroed 24 bytes, so a NUL always ends the text for
  // strtoull; a field that does not start with a number gives 0.
  memcpy(b, texto, n < sizeof b - 1 ? n : sizeof b - 1);
  return strtoull(b, nullptr, 10);
}

uint64_t ValorRegistro(const RegLogRedecard *r) {
  return Numero(CampoRegLog(r, RLR_VALOR), TamanhoCampoRegLog(r, RLR_VALOR, RLR_VALOR_TAM - 1));
}

void NumeroCartao(const char *cartao, char saida[20]) {
  size_t n = strcspn(cartao, "=");
  if (n > 19) n = 19;
  memcpy(saida, cartao, n);
  saida[n] = '\0';
}

}  // namespace redecard
