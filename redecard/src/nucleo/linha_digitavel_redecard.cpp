#include "linha_digitavel_redecard.h"

#include <string.h>

#include "boleto_redecard.h"

namespace redecard {

namespace {

/* The first three fields of a bank line with their check digits: what a short typing keeps at
 * the front; the rest (general digit, due-date factor, amount) ends the line. */
constexpr size_t kCampos = 33;

}  // namespace

int ExpandeLinhaDigitavel(char *linha, size_t capacidade) {
  if (linha == nullptr || capacidade < REDECARD_TAM_LINHA_BANCO + 1) return 0;
  const size_t n = strnlen(linha, capacidade);
  if (n >= REDECARD_TAM_CODIGO_BARRAS) return 0;
  char expandida[REDECARD_TAM_LINHA_BANCO + 1];
  memset(expandida, '0', REDECARD_TAM_LINHA_BANCO);
  expandida[REDECARD_TAM_LINHA_BANCO] = '\0';
  const size_t frente = n < kCampos ? n : kCampos;
  memcpy(expandida, linha, frente);
  const size_t resto = n - frente;
  memcpy(expandida + REDECARD_TAM_LINHA_BANCO - resto, linha + frente, resto);
  memcpy(linha, expandida, sizeof expandida);
  return 1;
}

}  // namespace redecard
