// Field-table accessors: NUL-padded text, and numbers stored little-endian by their kind.
#include <gtest/gtest.h>

#include <string.h>

#include "layout_registro.h"

namespace {

// The fields fill a 15-byte record with no gap: text in bytes 0 to 4, then 5, 6 to 7, 8 to 11, and
// raw bytes 12 to 14. The last test picks entries by index, so their order matters.
constexpr CampoLayout kCampos[] = {
    {0, 5, CAMPO_TEXTO}, {5, 1, CAMPO_BYTE}, {6, 2, CAMPO_U16LE}, {8, 4, CAMPO_U32LE},
    {12, 3, CAMPO_BYTES},
};
static_assert(LayoutCoerente(kCampos, 15));
static_assert(!LayoutCoerente(kCampos, 14));  // past the record
// Byte 3 belongs to both fields; both end well within 10 bytes, so only the overlap can refuse the
// table.
constexpr CampoLayout kSobrepostos[] = {{0, 4, CAMPO_TEXTO}, {3, 1, CAMPO_BYTE}};
static_assert(!LayoutCoerente(kSobrepostos, 10));
// A 16-bit kind takes two bytes, not three.
constexpr CampoLayout kLarguraErrada[] = {{0, 3, CAMPO_U16LE}};
static_assert(!LayoutCoerente(kLarguraErrada, 10));
// The lookup goes by the field's offset, not by its index in the table.
static_assert(CampoDoLayout(kCampos, 8).tipo == CAMPO_U32LE);

TEST(LayoutRegistro, TextIsCutToWidthAndNulPadded) {
  struct Caso {
    const char *texto;
    const char esperado[6];
    size_t tamanho;
  };
  const Caso casos[] = {
      {"ab", {'a', 'b', 0, 0, 0, '#'}, 2},
      {"abcdefg", {'a', 'b', 'c', 'd', 'e', '#'}, 5},
      {"", {0, 0, 0, 0, 0, '#'}, 0},
      {nullptr, {0, 0, 0, 0, 0, '#'}, 0},
  };
  for (const Caso &c : casos) {
    uint8_t campo[6];
    // The filler shows that the padding is really written, and the '#' after the field that
    // nothing passes its width.
    memset(campo, 'x', 5);
    campo[5] = '#';
    GravaTextoCampo(campo, 5, c.texto);
    EXPECT_EQ(memcmp(campo, c.esperado, 6), 0) << (c.texto ? c.texto : "null");
    EXPECT_EQ(TamanhoTextoCampo(campo, 5), c.tamanho);
  }
}

TEST(LayoutRegistro, NumbersAreLittleEndianByKind) {
  uint8_t r[15] = {};
  constexpr CampoLayout kByte = CampoDoLayout(kCampos, 5);
  constexpr CampoLayout kPalavra = CampoDoLayout(kCampos, 6);
  constexpr CampoLayout kDupla = CampoDoLayout(kCampos, 8);
  GravaNumeroCampo(r, kByte, 0x1FE);  // truncated to the byte
  GravaNumeroCampo(r, kPalavra, 296);
  GravaNumeroCampo(r, kDupla, 0x01020304);
  // 296 is 0x0128, so its low byte 0x28 comes first, at offset 6.
  const uint8_t esperado[] = {0, 0, 0, 0, 0, 0xFE, 0x28, 0x01, 0x04, 0x03, 0x02, 0x01, 0, 0, 0};
  EXPECT_EQ(memcmp(r, esperado, sizeof r), 0);
  EXPECT_EQ(LeNumeroCampo(r, kByte), 0xFEu);
  EXPECT_EQ(LeNumeroCampo(r, kPalavra), 296u);
  EXPECT_EQ(LeNumeroCampo(r, kDupla), 0x01020304u);
  // Text and raw fields carry no number and take none.
  uint8_t antes[15];
  memcpy(antes, r, sizeof r);
  GravaNumeroCampo(r, kCampos[0], 7);
  GravaNumeroCampo(r, kCampos[4], 7);
  EXPECT_EQ(memcmp(r, antes, sizeof r), 0);
  EXPECT_EQ(LeNumeroCampo(r, kCampos[4]), 0u);
}

}  // namespace
