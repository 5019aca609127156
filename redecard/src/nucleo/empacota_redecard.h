/* empacota_redecard: the card data the transaction log's complement record keeps packed. The
 * track's characters and the card's digits are packed two per byte by their low four bits
 * (AsciiParaBcd: a track's '=' becomes the nibble D), the room after them filled with F:
 *   125       track marker: 0xFF when the track is packed, else the text track starts here
 *   126-149   packed track, 24 bytes (48 nibbles)
 *   160-167   packed card number, 8 bytes (16 nibbles)
 * Every buffer that held a track is wiped before the routine returns. No state. */
#ifndef REDECARD_EMPACOTA_REDECARD_H
#define REDECARD_EMPACOTA_REDECARD_H

#include <stddef.h>
#include <stdint.h>

#include "registros_redecard.h"

namespace redecard {

/* Packs the track (at most 48 characters) into 126-149 and marks 125. */
void GravaTrilhaCompactada(ComplementoLogRedecard *complemento, const char *trilha);
/* When 125 is not the marker: packs the text track kept from 125 (at most 48 characters),
 * clearing its 49 text bytes first; a record already packed is left alone. */
void CompactaTrilhaRegistro(ComplementoLogRedecard *complemento);
/* CompactaTrilhaRegistro, then the card number (at most 16 digits) into 160-167. */
void GravaCartaoCompactado(ComplementoLogRedecard *complemento, const char *cartao);
/* The packed track (packed first when it is still text) as its digits up to the first F,
 * terminated (saida holds 49 bytes). */
void LeTrilhaCompactada(char *saida, ComplementoLogRedecard *complemento);
/* Only when 125 is the marker: the packed card number's digits up to the first F, terminated
 * (saida holds 17 bytes); otherwise saida is left untouched. */
void LeCartaoCompactado(char *saida, const ComplementoLogRedecard *complemento);

}  // namespace redecard

#endif
