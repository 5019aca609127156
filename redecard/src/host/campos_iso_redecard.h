// campos_iso_redecard: the host layout's field descriptors (length kind, data type, maximum) of
// the 128 fields, which the engine's writer and the layouts' rows share.
#pragma once

#include "iso_monta.h"

namespace redecard::linhas {

/* Bit 65 is a single bit: a binary field of no byte, so any value is refused as too long. */
inline constexpr IsoFormato kUmBit{0, ISO_CLASSE_B, ISO_COD_HEX, 0, ISO_CONTA_CARACTERES,
                            ISO_PREENCHE_ZERO_ESQUERDA};

/* The descriptors of the host layout: length kind, data type, maximum (bits for binary). */
inline constexpr IsoFaixa kFaixas[] = {
    {1, 1, IsoDescritor1993(1, 1, 64)},      {2, 2, IsoDescritor1993(2, 4, 24)},
    {3, 3, IsoDescritor1993(1, 2, 6)},       {4, 6, IsoDescritor1993(1, 2, 12)},
    {7, 7, IsoDescritor1993(6, 2, 10)},      {8, 10, IsoDescritor1993(1, 2, 8)},
    {11, 11, IsoDescritor1993(1, 2, 6)},     {12, 12, IsoDescritor1993(5, 2, 6)},
    {13, 13, IsoDescritor1993(4, 2, 4)},     {14, 14, IsoDescritor1993(7, 2, 4)},
    {15, 17, IsoDescritor1993(4, 2, 4)},     {18, 18, IsoDescritor1993(1, 2, 4)},
    {19, 24, IsoDescritor1993(1, 2, 3)},     {25, 26, IsoDescritor1993(1, 2, 2)},
    {27, 27, IsoDescritor1993(1, 2, 1)},     {28, 31, IsoDescritor1993(1, 4, 9)},
    {32, 33, IsoDescritor1993(2, 2, 11)},    {34, 34, IsoDescritor1993(2, 5, 28)},
    {35, 35, IsoDescritor1993(2, 6, 37)},    {36, 36, IsoDescritor1993(3, 6, 104)},
    {37, 37, IsoDescritor1993(1, 4, 12)},    {38, 38, IsoDescritor1993(1, 4, 6)},
    {39, 39, IsoDescritor1993(1, 4, 2)},     {40, 40, IsoDescritor1993(1, 4, 3)},
    {41, 41, IsoDescritor1993(1, 5, 8)},     {42, 42, IsoDescritor1993(1, 5, 15)},
    {43, 43, IsoDescritor1993(1, 5, 40)},    {44, 44, IsoDescritor1993(2, 5, 25)},
    {45, 45, IsoDescritor1993(2, 5, 84)},    {46, 48, IsoDescritor1993(3, 5, 999)},
    {49, 51, IsoDescritor1993(1, 2, 3)},     {52, 52, IsoDescritor1993(1, 1, 64)},
    {53, 53, IsoDescritor1993(1, 2, 16)},    {54, 54, IsoDescritor1993(2, 5, 120)},
    {55, 60, IsoDescritor1993(3, 5, 999)},   {61, 61, IsoDescritor1993(3, 4, 999)},
    {62, 63, IsoDescritor1993(3, 5, 999)},   {64, 64, IsoDescritor1993(1, 1, 64)},
    {65, 65, kUmBit},                        {66, 66, IsoDescritor1993(1, 2, 1)},
    {67, 67, IsoDescritor1993(1, 2, 2)},     {68, 70, IsoDescritor1993(1, 2, 3)},
    {71, 72, IsoDescritor1993(1, 2, 4)},     {73, 73, IsoDescritor1993(1, 2, 6)},
    {74, 81, IsoDescritor1993(1, 2, 10)},    {82, 85, IsoDescritor1993(1, 2, 12)},
    {86, 89, IsoDescritor1993(1, 2, 16)},    {90, 90, IsoDescritor1993(1, 2, 42)},
    {91, 91, IsoDescritor1993(1, 4, 1)},     {92, 92, IsoDescritor1993(1, 4, 2)},
    {93, 93, IsoDescritor1993(1, 4, 5)},     {94, 94, IsoDescritor1993(1, 4, 7)},
    {95, 95, IsoDescritor1993(1, 4, 42)},    {96, 96, IsoDescritor1993(1, 1, 64)},
    {97, 97, IsoDescritor1993(1, 4, 17)},    {98, 98, IsoDescritor1993(1, 5, 25)},
    {99, 100, IsoDescritor1993(2, 2, 11)},   {101, 101, IsoDescritor1993(2, 5, 17)},
    {102, 103, IsoDescritor1993(2, 5, 28)},  {104, 104, IsoDescritor1993(3, 5, 100)},
    {105, 127, IsoDescritor1993(3, 5, 999)}, {128, 128, IsoDescritor1993(1, 1, 64)},
};
// Expands the ranges into one descriptor per bit while compiling, so no code has to fill the table
// at start. Each row gives its first bit, its last bit and the descriptor they share: {4, 6,
// IsoDescritor1993(1, 2, 12)} describes bits 4, 5 and 6 alike. To change one bit inside a range,
// split the row first; a new maximum for bit 5 alone needs rows 4 to 4, 5 to 5 and 6 to 6, or its
// neighbours change with it. Being inline, the table is one object shared by all the sources that
// include it.
inline constexpr IsoLayout kLayout = IsoMontaLayout(kFaixas);
// Stops the build when IsoLayoutCompleto refuses the table, so a bad edit shows up in compilation
// and not in a message. The rows now run from bit 1 to bit 128 in rising order, with no gap and no
// overlap; keep them so when splitting or joining ranges. Maximums still need care by hand: they
// count bits in binary fields, so the 64 of bit 52 means 8 bytes, while the 12 of bit 4 means 12
// digits.
static_assert(IsoLayoutCompleto(kLayout));

}  // namespace redecard::linhas
