// The Safra host layout as the host sees it on the wire: per bit, the framing and the width in
// characters (binary fields are hex text: two characters a byte).
#include "isoteste.h"

namespace isoteste {

namespace {

struct Linha {
  int de, ate;
  int digitos;
  int largura;
  bool pares;
};

// Fixed widths are characters on the wire (b 64 = 16 hex characters).
constexpr Linha kSafra[] = {
    {2, 2, 2, 19, false},   {3, 3, 0, 6, false},     {4, 6, 0, 12, false},
    {7, 7, 0, 10, false},   {8, 10, 0, 8, false},    {11, 11, 0, 6, false},
    {12, 12, 0, 12, false}, {13, 18, 0, 4, false},   {19, 21, 0, 3, false},
    {22, 22, 0, 15, false}, {23, 24, 0, 3, false},   {25, 26, 0, 2, false},
    {27, 27, 0, 1, false},  {28, 28, 0, 6, false},   {29, 31, 0, 9, false},
    {32, 33, 2, 11, false}, {34, 34, 2, 28, false},  {35, 35, 2, 37, false},
    {36, 36, 3, 104, false}, {37, 37, 0, 12, false}, {38, 38, 0, 6, false},
    {39, 40, 0, 3, false},  {41, 41, 0, 8, false},   {42, 42, 0, 15, false},
    {43, 43, 0, 40, false}, {44, 44, 2, 25, false},  {45, 45, 2, 76, false},
    {46, 48, 3, 999, false}, {49, 51, 0, 3, false},  {52, 52, 0, 16, false},
    {53, 53, 2, 24, true},  {54, 54, 3, 120, false}, {55, 55, 3, 999, true},
    {56, 56, 2, 99, false}, {57, 63, 3, 999, false}, {64, 64, 0, 16, false},
    {65, 65, 0, 8, false},  {66, 66, 0, 1, false},   {67, 67, 0, 2, false},
    {68, 70, 0, 3, false},  {71, 71, 0, 8, false},   {72, 72, 3, 999, false},
    {73, 73, 0, 6, false},  {74, 81, 0, 10, false},  {82, 85, 0, 12, false},
    {86, 89, 0, 16, false}, {90, 90, 0, 42, false},  {91, 91, 0, 1, false},
    {92, 92, 0, 2, false},  {93, 93, 0, 5, false},   {94, 94, 0, 7, false},
    {95, 95, 0, 42, false}, {96, 96, 0, 16, false},  {97, 97, 0, 17, false},
    {98, 98, 0, 25, false}, {99, 100, 2, 11, false}, {101, 101, 2, 17, false},
    {102, 103, 2, 28, false}, {104, 104, 3, 100, false}, {105, 127, 3, 999, false},
    {128, 128, 0, 16, false},
};

Formato MontaSafra() {
  Formato f;
  for (const Linha &l : kSafra)
    for (int bit = l.de; bit <= l.ate; ++bit) f.campos[bit] = {l.digitos, l.largura, l.pares, true};
  return f;
}

}  // namespace

const Formato &FormatoSafra() {
  static const Formato formato = MontaSafra();
  return formato;
}

}  // namespace isoteste
