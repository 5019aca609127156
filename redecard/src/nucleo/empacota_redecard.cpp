/*
 * Moves a record's track and card number between text and packed form inside the complement's own
 * bytes. The text track, 49 bytes from 125, overlaps both packed fields, so the order of steps
 * matters: the text is copied out and cleared before anything packed is written. The marker byte
 * tells the two forms apart, and the routines that write the card or read the track convert a text
 * record first.
 */
#include "empacota_redecard.h"

#include <string.h>

#include "auxtexto.h"
#include "qd_mem.h"

namespace redecard {

namespace {

// The text track kept from the marker position holds at most 48 characters and its NUL.
constexpr size_t TAM_TRILHA_TEXTO = CLR_TRILHA_TEXTO_TAM - 1;

// The digits of `bytes` packed bytes, every nibble written, cut at the first F.
void Desempacota(const uint8_t *bytes, uint32_t quantidade, char *saida) {
  // The output needs two characters per byte and a NUL: 49 for the track, 17 for the card.
  BytesParaHexTexto(bytes, quantidade, saida);
  saida[2 * quantidade] = '\0';
  if (char *f = strchr(saida, 'F')) *f = '\0';
}

}  // namespace

void GravaTrilhaCompactada(ComplementoLogRedecard *complemento, const char *trilha) {
  if (complemento == nullptr) return;
  uint8_t *destino = complemento->bytes + CLR_TRILHA_COMPACTADA;
  // The F fill comes before packing, since it is what ends a short track when it is read; a null
  // track therefore reads back as an empty text.
  memset(destino, 0xFF, CLR_TRILHA_COMPACTADA_TAM);
  if (trilha != nullptr)
    AsciiParaBcd(trilha, static_cast<uint32_t>(strnlen(trilha, TAM_TRILHA_TEXTO)),
                 destino);
  complemento->bytes[CLR_MARCA_TRILHA] = MARCA_TRILHA_COMPACTADA;
}

void CompactaTrilhaRegistro(ComplementoLogRedecard *complemento) {
  if (complemento == nullptr || complemento->bytes[CLR_MARCA_TRILHA] == MARCA_TRILHA_COMPACTADA)
    return;
  char trilha[CLR_TRILHA_TEXTO_TAM] = {};
  uint8_t *texto = complemento->bytes + CLR_MARCA_TRILHA;
  // At most 48 characters are copied into the zeroed 49, so the copy keeps its NUL even when the
  // record's text has none.
  memcpy(trilha, texto, strnlen(reinterpret_cast<const char *>(texto), TAM_TRILHA_TEXTO));
  QD_MemWipe(texto, CLR_TRILHA_TEXTO_TAM);
  GravaTrilhaCompactada(complemento, trilha);
  QD_MemWipe(trilha, sizeof trilha);
}

void GravaCartaoCompactado(ComplementoLogRedecard *complemento, const char *cartao) {
  if (complemento == nullptr) return;
  // Bytes 160-167 still belong to the text track while it is unpacked; writing the card first
  // would overwrite track characters, and a later conversion would then wipe the card.
  CompactaTrilhaRegistro(complemento);
  uint8_t *destino = complemento->bytes + CLR_CARTAO_COMPACTADO;
  memset(destino, 0xFF, CLR_CARTAO_COMPACTADO_TAM);
  if (cartao != nullptr)
    AsciiParaBcd(cartao, static_cast<uint32_t>(strnlen(cartao, 2 * CLR_CARTAO_COMPACTADO_TAM)),
                 destino);
}

void LeTrilhaCompactada(char *saida, ComplementoLogRedecard *complemento) {
  if (saida == nullptr) return;
  saida[0] = '\0';
  if (complemento == nullptr) return;
  // Reading can change the record: a text track is packed in place here, which is why the
  // parameter is not const.
  CompactaTrilhaRegistro(complemento);
  Desempacota(complemento->bytes + CLR_TRILHA_COMPACTADA, CLR_TRILHA_COMPACTADA_TAM, saida);
}

void LeCartaoCompactado(char *saida, const ComplementoLogRedecard *complemento) {
  // The record is const here, so a text track cannot be converted; without the marker, the card's
  // bytes may hold track characters.
  if (saida == nullptr || complemento == nullptr ||
      complemento->bytes[CLR_MARCA_TRILHA] != MARCA_TRILHA_COMPACTADA)
    return;
  Desempacota(complemento->bytes + CLR_CARTAO_COMPACTADO, CLR_CARTAO_COMPACTADO_TAM, saida);
}

}  // namespace redecard
