/*
 * Keeps the card's track and number inside the log complement as packed digits, two to a byte,
 * with F nibbles filling the unused rest. One mark byte tells a packed record from one that still
 * holds the track as text, and the text begins at that same byte. The writers and the track reader
 * leave the record packed; the card reader takes a const record and so only accepts one already
 * packed.
 */
#include "empacota_redecard.h"

#include <string.h>

#include "auxtexto.h"
#include "qd_mem.h"

namespace redecard {

namespace {

// The digits of `bytes` packed bytes, every nibble written, cut at the first F.
void Desempacota(const uint8_t *bytes, uint32_t quantidade, char *saida) {
  // saida needs 2 * quantidade + 1 bytes, because every nibble is written before the cut: 12 34 5F
  // becomes "12345F" and then "12345".
  BytesParaHexTexto(bytes, quantidade, saida);
  saida[2 * quantidade] = '\0';
  if (char *f = strchr(saida, 'F')) *f = '\0';
}

}  // namespace

void GravaTrilhaCompactada(uint8_t *complemento, const char *trilha) {
  if (complemento == nullptr) return;
  uint8_t *destino = complemento + REDECARD_POS_TRILHA_COMPACTADA;
  // The F fill is what ends the digits on reading; a null track stays all F and reads back empty.
  memset(destino, 0xFF, REDECARD_TAM_TRILHA_COMPACTADA);
  if (trilha != nullptr)
    AsciiParaBcd(trilha, static_cast<uint32_t>(strnlen(trilha, REDECARD_TAM_TRILHA_TEXTO)),
                 destino);
  complemento[REDECARD_POS_MARCA_TRILHA] = REDECARD_MARCA_COMPACTADA;
}

void CompactaTrilhaRegistro(uint8_t *complemento) {
  if (complemento == nullptr || complemento[REDECARD_POS_MARCA_TRILHA] == REDECARD_MARCA_COMPACTADA)
    return;
  char trilha[REDECARD_TAM_TRILHA_TEXTO + 1] = {};
  uint8_t *texto = complemento + REDECARD_POS_MARCA_TRILHA;
  // The text is copied out before the wipe because the mark will overwrite its first byte.
  memcpy(trilha, texto, strnlen(reinterpret_cast<const char *>(texto), REDECARD_TAM_TRILHA_TEXTO));
  QD_MemWipe(texto, REDECARD_TAM_TRILHA_TEXTO + 1);
  GravaTrilhaCompactada(complemento, trilha);
  QD_MemWipe(trilha, sizeof trilha);
}

void GravaCartaoCompactado(uint8_t *complemento, const char *cartao) {
  if (complemento == nullptr) return;
  // This sets the mark, without which LeCartaoCompactado would refuse the number stored below.
  CompactaTrilhaRegistro(complemento);
  uint8_t *destino = complemento + REDECARD_POS_CARTAO_COMPACTADO;
  memset(destino, 0xFF, REDECARD_TAM_CARTAO_COMPACTADO);
  if (cartao != nullptr)
    AsciiParaBcd(cartao, static_cast<uint32_t>(strnlen(cartao, 2 * REDECARD_TAM_CARTAO_COMPACTADO)),
                 destino);
}

void LeTrilhaCompactada(char *saida, uint8_t *complemento) {
  if (saida == nullptr) return;
  saida[0] = '\0';
  if (complemento == nullptr) return;
  CompactaTrilhaRegistro(complemento);
  Desempacota(complemento + REDECARD_POS_TRILHA_COMPACTADA, REDECARD_TAM_TRILHA_COMPACTADA, saida);
}

// On a record not yet packed saida is left untouched, so the caller must initialise it.
void LeCartaoCompactado(char *saida, const uint8_t *complemento) {
  if (saida == nullptr || complemento == nullptr ||
      complemento[REDECARD_POS_MARCA_TRILHA] != REDECARD_MARCA_COMPACTADA)
    return;
  Desempacota(complemento + REDECARD_POS_CARTAO_COMPACTADO, REDECARD_TAM_CARTAO_COMPACTADO, saida);
}

}  // namespace redecard
