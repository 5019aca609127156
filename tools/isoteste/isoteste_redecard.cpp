// The Redecard host layout as the host sees it on the wire, after the NII header: per bit, the
// framing and the width in characters (binary fields are hex text: two characters a byte; bit
// 65 is a single bit, which takes no character).
#include "isoteste.h"

namespace isoteste {

namespace {

struct Linha {
  int de, ate;
  int digitos;
  int largura;
};

constexpr Linha kRedecard[] = {
    {2, 2, 2, 24},     {3, 3, 0, 6},      {4, 6, 0, 12},     {7, 7, 0, 10},
    {8, 10, 0, 8},     {11, 11, 0, 6},    {12, 12, 0, 6},    {13, 18, 0, 4},
    {19, 24, 0, 3},    {25, 26, 0, 2},    {27, 27, 0, 1},    {28, 31, 0, 9},
    {32, 33, 2, 11},   {34, 34, 2, 28},   {35, 35, 2, 37},   {36, 36, 3, 104},
    {37, 37, 0, 12},   {38, 38, 0, 6},    {39, 39, 0, 2},    {40, 40, 0, 3},
    {41, 41, 0, 8},    {42, 42, 0, 15},   {43, 43, 0, 40},   {44, 44, 2, 25},
    {45, 45, 2, 84},   {46, 48, 3, 999},  {49, 51, 0, 3},    {52, 52, 0, 16},
    {53, 53, 0, 16},   {54, 54, 2, 120},  {55, 63, 3, 999},  {64, 64, 0, 16},
    {65, 65, 0, 0},    {66, 66, 0, 1},    {67, 67, 0, 2},    {68, 70, 0, 3},
    {71, 72, 0, 4},    {73, 73, 0, 6},    {74, 81, 0, 10},   {82, 85, 0, 12},
    {86, 89, 0, 16},   {90, 90, 0, 42},   {91, 91, 0, 1},    {92, 92, 0, 2},
    {93, 93, 0, 5},    {94, 94, 0, 7},    {95, 95, 0, 42},   {96, 96, 0, 16},
    {97, 97, 0, 17},   {98, 98, 0, 25},   {99, 100, 2, 11},  {101, 101, 2, 17},
    {102, 103, 2, 28}, {104, 104, 3, 100}, {105, 127, 3, 999}, {128, 128, 0, 16},
};

Formato MontaRedecard() {
  Formato f;
  for (const Linha &l : kRedecard)
    for (int bit = l.de; bit <= l.ate; ++bit) f.campos[bit] = {l.digitos, l.largura, false, true};
  return f;
}

}  // namespace

const Formato &FormatoRedecard() {
  static const Formato formato = MontaRedecard();
  return formato;
}

}  // namespace isoteste
