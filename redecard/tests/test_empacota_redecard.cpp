// Packed card data of the log complement and the small text routines of receipts and tracks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "auxtexto.h"
#include "empacota_redecard.h"
#include "texto_redecard.h"

using namespace redecard;

namespace {

// Packs card data into a zeroed log complement and reads it back, then tries the small text
// routines on their edge values. The packing tests check absolute offsets: the marker at byte 125,
// the track at 126 to 149 and the card at 160 to 167. A marker of 0xFF says that the record is
// packed; any other value in these tests is the first character of a track still held as text. The
// receipt tests build length-prefixed items and compare the whole output with an expected copy.
struct Complemento : ComplementoLogRedecard {
  Complemento() { memset(bytes, 0, sizeof bytes); }
};

TEST(EmpacotaRedecard, FortyCharacterTrackPacksIntoTwentyFourBytes) {
  const std::string trilha = "4111111111111111=25121011234567890123456";  // 40
  ASSERT_EQ(trilha.size(), 40u);
  Complemento c;
  memset(c.bytes + 150, 0x55, 10);  // what lies around is kept
  GravaTrilhaCompactada(&c, trilha.c_str());
  EXPECT_EQ(c.bytes[125], 0xFF);
  EXPECT_EQ(c.bytes[126], 0x41);
  // The separator is character 16 of the track, so it falls in packed byte 16 / 2 = 8, sharing it
  // with the '2' that follows.
  EXPECT_EQ(c.bytes[126 + 8], 0xD2);  // '=' packs as the nibble D
  // Forty digits take 20 bytes, 126 to 145; the rest of the 24-byte field is filled with F
  // nibbles.
  for (int i = 146; i < 150; ++i) EXPECT_EQ(c.bytes[i], 0xFF) << i;
  EXPECT_EQ(c.bytes[150], 0x55);
  EXPECT_EQ(c.bytes[124], 0);
  // The framework's reading back (every nibble, one final F dropped): 47 characters.
  char texto[64];
  // 24 bytes hold 48 nibbles, and dropping one final F leaves 47: the 40 of the track and 7 of
  // padding.
  EXPECT_EQ(BcdParaAscii(c.bytes + 126, 24, texto), 47u);
  EXPECT_EQ(std::string(texto, 40), "4111111111111111D25121011234567890123456");
  EXPECT_EQ(std::string(texto + 40), "FFFFFFF");
  // The module's reading cuts at the first F.
  LeTrilhaCompactada(texto, &c);
  EXPECT_STREQ(texto, "4111111111111111D25121011234567890123456");
}

TEST(EmpacotaRedecard, TextTrackIsPackedOnceAndItsTextCleared) {
  Complemento c;
  const char trilha[] = "5555444433332222=30121011234";
  // The text starts on the marker byte itself, so byte 125 holds '5' and the record counts as not
  // packed. Its 28 characters run to byte 152, past the end of the packed field.
  memcpy(c.bytes + 125, trilha, strlen(trilha));
  c.bytes[174] = 0x77;
  // Storing the card also packs a track still held as text, since the one marker speaks for both
  // fields.
  GravaCartaoCompactado(&c, "5555444433332222");
  EXPECT_EQ(c.bytes[125], 0xFF);
  for (int i = 150; i < 160; ++i) EXPECT_EQ(c.bytes[i], 0) << i;  // text bytes cleared
  for (int i = 168; i < 174; ++i) EXPECT_EQ(c.bytes[i], 0) << i;
  EXPECT_EQ(c.bytes[174], 0x77);
  char texto[64];
  LeTrilhaCompactada(texto, &c);
  EXPECT_STREQ(texto, "5555444433332222D30121011234");
  // Already packed: nothing changes.
  Complemento antes = c;
  // The marker stops a second packing, which would otherwise take packed bytes for track text.
  CompactaTrilhaRegistro(&c);
  EXPECT_EQ(memcmp(antes.bytes, c.bytes, sizeof c.bytes), 0);
  // A 16-digit card reads back whole; a shorter one up to its padding.
  LeCartaoCompactado(texto, &c);
  EXPECT_STREQ(texto, "5555444433332222");
  // Thirteen digits fill six bytes and a half: the last digit shares byte 166 with an F, and byte
  // 167 is all padding.
  GravaCartaoCompactado(&c, "4111111111111");
  LeCartaoCompactado(texto, &c);
  EXPECT_STREQ(texto, "4111111111111");
  EXPECT_EQ(c.bytes[166], 0x1F);
  EXPECT_EQ(c.bytes[167], 0xFF);
}

TEST(EmpacotaRedecard, CardIsReadOnlyFromAPackedRecord) {
  Complemento c;
  c.bytes[125] = '4';
  char texto[20] = "inalterado";
  LeCartaoCompactado(texto, &c);
  EXPECT_STREQ(texto, "inalterado");
}

TEST(TextoRedecard, CardholderName) {
  const struct {
    const char *trilha, *nome;
    // Index of the separator that closes the name, or 0 without one. In the first case the name
    // starts at 18 and has 10 characters, giving 28. In the second the name is cut to 26
    // characters, but the position still counts all 30: 6 + 30 = 36.
    size_t posicao;
  } casos[] = {
      {"B4111111111111111^SILVA/JOAO^2512101", "SILVA/JOAO", 28},
      {"B4111^ABCDEFGHIJKLMNOPQRSTUVWXYZ0123^25", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 36},
      {"B4111111111111111^SILVA", "", 0},
      {"B4111111111111111", "", 0},
  };
  for (const auto &c : casos) {
    char nome[REDECARD_TAM_NOME_PORTADOR + 1] = "x";
    EXPECT_EQ(ObtemNomePortadorTrilha1(c.trilha, nome), c.posicao) << c.trilha;
    EXPECT_STREQ(nome, c.nome);
  }
}

TEST(TextoRedecard, SmallTexts) {
  const struct {
    // The last six digits are kept, and shorter texts are filled with zeros on the left.
    const char *texto, *seis;
  } seis[] = {{"00123456", "123456"}, {"42", "000042"}, {"0000", "000000"}, {"12345678", "345678"}};
  for (const auto &c : seis) {
    char saida[7];
    AlinhaSeisDigitos(c.texto, saida);
    EXPECT_STREQ(saida, c.seis) << c.texto;
  }
  const struct {
    // A text of blanks alone keeps its first one, so it does not become empty.
    const char *texto, *cortado;
  } brancos[] = {{"ab  ", "ab"}, {"   ", " "}, {"", ""}, {"a b", "a b"}};
  for (const auto &c : brancos) {
    char t[8];
    strcpy(t, c.texto);
    RemoveBrancosFinais(t);
    EXPECT_STREQ(t, c.cortado) << c.texto;
  }
  EXPECT_EQ(CampoPreenchido("0010", 4), 1);
  EXPECT_EQ(CampoPreenchido("0000", 4), 0);
  EXPECT_EQ(CampoPreenchido("    ", 4), 0);
  EXPECT_EQ(CampoPreenchido("00", 4), 0);  // a NUL within the field
  EXPECT_EQ(CampoPreenchido("12  ", 2), 1);
}

std::vector<uint8_t> Item(char tipo, const std::string &texto) {
  // The length byte counts the type and the text but not itself, so an item of 7 characters has
  // length 8 and takes 9 bytes.
  std::vector<uint8_t> r{static_cast<uint8_t>(texto.size() + 1), static_cast<uint8_t>(tipo)};
  r.insert(r.end(), texto.begin(), texto.end());
  return r;
}

TEST(TextoRedecard, ReprintMark) {
  std::vector<uint8_t> cupom;
  for (const auto &i : {Item('I', "LINHA 1"), Item('X', "x"), Item('I', "LINHA 2")})
    cupom.insert(cupom.end(), i.begin(), i.end());
  // The apostrophe is the length byte: its code is 39, for the type 'I' and 38 characters of text.
  const std::string marca = "'I              REIMPRESSO              ";
  ASSERT_EQ(marca.size(), 40u);
  const struct {
    uint32_t linha;
    // Only 'I' items count as lines. The first ends at byte 9; the 'X' item is skipped over, so
    // the second line ends with the receipt.
    size_t depois;  // bytes of the receipt before the mark; npos: no mark
  } casos[] = {{1, 9}, {2, cupom.size()}, {3, std::string::npos}, {0, std::string::npos}};
  for (const auto &c : casos) {
    std::vector<uint8_t> saida(cupom.size() + 40, 0xEE);
    const uint32_t n = InsereMarcaReimpresso(cupom.data(), static_cast<uint32_t>(cupom.size()),
                                             c.linha, saida.data());
    std::vector<uint8_t> esperado = cupom;
    if (c.depois != std::string::npos)
      esperado.insert(esperado.begin() + static_cast<long>(c.depois), marca.begin(), marca.end());
    ASSERT_EQ(n, esperado.size()) << c.linha;
    EXPECT_TRUE(std::equal(esperado.begin(), esperado.end(), saida.begin())) << c.linha;
  }
  // An item that runs past the receipt is copied as it is.
  const uint8_t cortado[] = {8, 'I', 'A', 'B'};
  uint8_t saida[44];
  EXPECT_EQ(InsereMarcaReimpresso(cortado, 4, 1, saida), 4u);
  EXPECT_EQ(memcmp(saida, cortado, 4), 0);
}

}  // namespace
