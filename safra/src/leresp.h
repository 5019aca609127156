/* leresp: the reading of Safra's host answers: the reader table (MTI, handler, parsers by bit)
 * and the first steps of every answer: MTI lookup, bitmaps, and the location of every field by
 * the layout of montamsg. The handlers and parsers are the answer handling's own. */
#ifndef SAFRA_LERESP_H
#define SAFRA_LERESP_H

#include <stddef.h>
#include <stdint.h>

#include "iso_le.h"

namespace safra {

/* The reader rows: 1810, 1110, 1210, 1230, 1410, 1430, 1604. */
extern const IsoLinhaLeitura TabTrataRespHost[];
extern const size_t QuantidadeTrataRespHost;

/* An answer without its six-byte prefix: its row, with every field located in *leitura; null
 * when the MTI has no row ("COD.RESPOSTA INDEFINIDO", the message traced with its control
 * characters removed and its card digits masked) or the message cannot be taken apart (traced
 * "Falha analise ISO"). Nothing beyond `tamanho` is read. */
const IsoLinhaLeitura *LeMsgHostSafra(const char *mensagem, uint32_t tamanho,
                                      IsoLeitura *leitura);

}  // namespace safra

#endif
