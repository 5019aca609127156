/*
 * Works on NUL-terminated texts and on the length-prefixed items of a receipt, writing into
 * buffers that the caller owns and has sized, since the routines are not told the output size.
 * They allocate nothing, keep nothing between calls and do not call one another, so no order of
 * calls is needed. A null pointer argument is tested before it is used.
 */
#include "texto_redecard.h"

#include <string.h>

#include "auxtexto.h"

namespace redecard {

// For "B411^SILVA/ANA^25" the carets stand at 4 and 14, so 9 characters are copied and 14 is
// returned. A null nome asks for the position only, and cutting a long name to 26 does not change
// the position.
size_t ObtemNomePortadorTrilha1(const char *trilha1, char *nome) {
  if (nome != nullptr) nome[0] = '\0';
  if (trilha1 == nullptr) return 0;
  const char *primeiro = strchr(trilha1, '^');
  const char *segundo = primeiro != nullptr ? strchr(primeiro + 1, '^') : nullptr;
  if (segundo == nullptr) return 0;
  if (nome != nullptr) {
    size_t n = static_cast<size_t>(segundo - primeiro - 1);
    if (n > REDECARD_TAM_NOME_PORTADOR) n = REDECARD_TAM_NOME_PORTADOR;
    memcpy(nome, primeiro + 1, n);
    nome[n] = '\0';
  }
  return static_cast<size_t>(segundo - trilha1);
}

void AlinhaSeisDigitos(const char *texto, char *saida) {
  if (saida == nullptr) return;
  memcpy(saida, "000000", 7);
  if (texto == nullptr) return;
  while (*texto == '0') ++texto;
  // Without its zeros "0012345678" is "12345678" and moves on by 2 to "345678", while "0042"
  // leaves "42", copied at offset 4 to give "000042". A text of zeros leaves n at 0 and the
  // prefilled field stands.
  size_t n = strlen(texto);
  if (n > 6) {
    texto += n - 6;
    n = 6;
  }
  memcpy(saida + 6 - n, texto, n);
}

uint32_t InsereMarcaReimpresso(const uint8_t *itens, uint32_t tamanho, uint32_t linha,
                               uint8_t *saida) {
  if (itens == nullptr || saida == nullptr) return 0;
  uint32_t lido = 0, escrito = 0, linhasI = 0;
  while (lido < tamanho) {
    const uint32_t item = 1u + itens[lido];
    if (item > tamanho - lido) break;  // runs past the receipt: copied below as it is
    memcpy(saida + escrito, itens + lido, item);
    escrito += item;
    const bool linhaI = item >= 2 && itens[lido + 1] == 'I';
    lido += item;
    // Lines count from 1, so a linha of 0 or past the last 'I' item inserts nothing and the result
    // is a plain copy.
    if (linhaI && ++linhasI == linha) {
      // The length byte does not count itself: 39 is the type plus the 38 text characters.
      saida[escrito] = REDECARD_TAM_MARCA_REIMPRESSO - 1;
      saida[escrito + 1] = 'I';
      char texto[REDECARD_TAM_MARCA_REIMPRESSO - 1];
      CentralizaTextoCampo(texto, "REIMPRESSO", REDECARD_TAM_MARCA_REIMPRESSO - 2);
      memcpy(saida + escrito + 2, texto, REDECARD_TAM_MARCA_REIMPRESSO - 2);
      escrito += REDECARD_TAM_MARCA_REIMPRESSO;
    }
  }
  memcpy(saida + escrito, itens + lido, tamanho - lido);
  return escrito + (tamanho - lido);
}

const char *ProcuraTextoPdv(const char *const *tabela, uint32_t quantidade, const char *texto) {
  if (tabela == nullptr || texto == nullptr) return nullptr;
  for (uint32_t i = 0; i < quantidade; ++i)
    if (strcmp(tabela[i], texto) == 0) return tabela[i];
  return nullptr;
}

void RemoveBrancosFinais(char *texto) {
  if (texto == nullptr || texto[0] == '\0') return;
  size_t n = strlen(texto);
  while (n > 1 && texto[n - 1] == ' ') --n;
  texto[n] = '\0';
}

int CampoPreenchido(const char *texto, size_t n) {
  if (texto == nullptr || strnlen(texto, n) < n) return 0;
  const uint32_t q = static_cast<uint32_t>(n);
  return TodosIguais(texto, q, '0') || TodosIguais(texto, q, ' ') ? 0 : 1;
}

}  // namespace redecard
