// leresp_redecard: the parse half of the Redecard host answer reader. An answer is taken apart
// by the engine's reader (iso_le.h) with the host layout of montamsg_redecard: the header when
// the first three bytes are not digits (EBCDIC digits are digits, read by their low six bits
// into the MTI), the MTI, the bitmaps and every field present, each located (pointer and
// length, nothing copied). The bitmap's last bit (64 of a primary bitmap alone, else 128) is
// not located. Nothing is read beyond the received length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iso_le.h"

namespace redecard {

// The answer of `tamanho` received bytes into *leitura (MTI, header, bitmap, fields): 1, or 0
// with "CAMPO INDEFINIDO" or "TAMANHO ERRADO" and the bit shown as a consistency error.
int AnalisaMensagemIsoHost(const char *mensagem, uint32_t tamanho, IsoLeitura *leitura);

// One field of `bit` at *posicao, of the *resta characters left: 1 with its place in *campo
// and *posicao, *resta moved past it; 0 when the bit has no descriptor, its length prefix is
// not digits or exceeds the maximum, or it runs past *resta. Bit 1 (the secondary bitmap, read
// with the primary) is accepted without moving.
int LocalizaCampoIso(unsigned bit, const char **posicao, int32_t *resta, IsoCampoLido *campo);

// The value of the first `quantidade` characters read as decimal digits (the low four bits of
// each), as a 16-bit number.
uint16_t ValorDigitos(unsigned quantidade, const char *texto);

}  // namespace redecard
