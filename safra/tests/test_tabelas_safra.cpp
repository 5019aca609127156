// Tests of a company's parameter tables: the merchant block of prm_bas.txt and the BIN push
// built from the ranges.
#include "qd_byteorder.h"
#include "tabelas_safra.h"

#include <gtest/gtest.h>

#include "prodmorvo.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;

namespace {

// The text of a slot, read up to its terminator but never past the slot's size.
std::string Slot(const char *bloco, size_t offset, size_t tamanho) {
  return std::string(bloco + offset, strnlen(bloco + offset, tamanho));
}

TEST(PrmBas, ValuesGoToTheirSlots) {
  const std::string texto =
      "<PRM_VERSION_BAS=\"010203040506\">\r\n"
      "TRM_MERCHANT=\"000000000000123\"\r\n"
      "TRM_NAME=\"" + std::string(60, 'N') + "\"\r\n"
      "TRM_COUNTRY=076\r\n"
      "TRM_FLAGS1=$A5\r\n"
      "TRM_TPDU_AUT=$6000000000\r\n"
      "#CUR_CODE=986\n#CUR_EXPONENT=2";
  // Left uninitialised on purpose of the check: the slot at 29, which no line of the text fills,
  // must still come out empty.
  char bloco[SAFRA_TAM_BLOCO_ESTAB];
  LeValoresPrmBas(texto.data(), texto.size(), bloco);
  struct {
    size_t offset, tamanho;
    std::string valor;
  } casos[] = {
      {0, 13, "010203040506"}, {13, 16, "000000000000123"}, {58, 50, std::string(49, 'N')},
      {258, 4, "076"},         {314, 3, "A5"},              {439, 11, "6000000000"},
      {450, 25, "986"},        {475, 3, "2"},               {29, 10, ""},
  };
  // Quotes, a leading '$' and the '<' or '#' before a name are not part of the value. The
  // 60-letter name is cut to 49 in its 50-byte slot, leaving room for the terminator.
  for (const auto &c : casos) EXPECT_EQ(Slot(bloco, c.offset, c.tamanho), c.valor) << c.offset;
  // A value never runs into the next slot.
  EXPECT_EQ(bloco[58 + 49], '\0');
}

class BinsPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_.Produtos({"00020002"});
    InicializaProdutoMorvo(296);
  }
  // The message is built in a local buffer and returned as a string; a length of 0 gives an empty
  // one. The table is released here once the message is built.
  std::string Monta(const std::vector<std::string> &ranges) {
    TabelaSafra t = Tabela(SAFRA_TAM_RANGE, ranges);
    uint8_t msg[SAFRA_TAM_BINS_PDV];
    uint32_t n = MontaTabelaBinsPdv(msg, sizeof msg, &t, "00000001");
    LiberaTabelaSafra(&t);
    return std::string(reinterpret_cast<char *>(msg), n);
  }
  Raiz raiz_;
};

TEST_F(BinsPdv, ServedRangesOrPlaceholder) {
  std::string m = Monta({Range("1000", "00020002", "411111000", "411111999"),
                         Range("2000", "00020002", "511111000", "511111999"),
                         Range("1000", "00030003", "611111000", "611111999")});
  ASSERT_GE(m.size(), 30u);
  EXPECT_EQ(static_cast<uint8_t>(m[3]), 254);
  EXPECT_EQ(m.substr(20, 8), "00000001");
  // Each item's first byte counts its type letter and data: 1 + 19 = 20 (0x14) for a range, 1 + 6
  // = 7 for the closing item. Table "1000" gives 'c' and "2000" gives 'd'.
  std::string itens = std::string("\x14" "c411111000-411111999") + "\x14" "d511111000-511111999" +
                      "\x07" "y1;2;3;";
  EXPECT_EQ(m.substr(30), itens);
  // The header holds the size of the items alone, low byte first: 21 + 21 + 8 = 50.
  EXPECT_EQ(QD_LoadUInt16Le(&m[28]), static_cast<int>(itens.size()));
  // Only other networks' ranges: one placeholder item.
  m = Monta({Range("1000", "00030003", "611111000", "611111999")});
  EXPECT_EQ(m.substr(30), std::string("\x14" "c000000000-000000000") + "\x07" "y1;2;3;");
  // No ranges: nothing.
  EXPECT_EQ(Monta({}), "");
}

}  // namespace
