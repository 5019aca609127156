// Tests of the BIN list routed to this network and its push to the PDV interface manager's
// stand-in.
#include <gtest/gtest.h>

#include <string>

#include "empresa_teste.h"
#include "prodmorvo.h"

using namespace stone;

namespace {

using empresa_teste::Raiz;

// Item('d', "5000000000-5999999999") has 21 data characters, so its length byte is 22 and it takes
// 23 bytes.
std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

// The limits must have 10 digits and the brand 3, giving 24 characters, since Bins derives the
// line count from the total size.
std::string Bin(const std::string &minimo, const std::string &maximo, const char *bandeira) {
  return minimo + maximo + bandeira + "1";
}

// The company is filled by hand, without an opening; its table pointers lead into the fixture's
// own strings, which must stay unchanged while e_ is in use.
class BinsTest : public empresa_teste::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    InicializaProdutoMorvo(REDE_STONE);
    // No rule names the brands: products of network 0 count as this module's.
    DefineOpcoesProduto(PRODMORVO_OPCAO_REDE_ZERO);
    memset(&e_, 0, sizeof e_);
    strcpy(e_.codigo, "00000001");
    // Each line is a 3-digit code, a name padded to 20 and a 2-character type. Type 2 ends up in
    // item c and type 1 in item d; type 9 is out of range.
    bandeiras_ = std::string("001") + "CREDITO             " + "2 " +
                 std::string("003") + "DEBITO              " + "1 " +
                 std::string("019") + "OUTRO               " + "9 ";
    e_.tabelas.linhasBandeiras = &bandeiras_[0];
    e_.tabelas.quantidadeBandeiras = 3;
  }
  void TearDown() override {
    // The option is set outside the fixture's members, so it would otherwise carry over into later
    // tests.
    DefineOpcoesProduto(0);
    Base::TearDown();
  }
  void Bins(const std::string &linhas) {
    bins_ = linhas;
    // The pointer is taken after the assignment, which may move the string's storage.
    e_.tabelas.linhasBins = &bins_[0];
    e_.tabelas.quantidadeBins = static_cast<uint16_t>(bins_.size() / TAM_LINHA_BIN);
  }
  RegEmpresaStone e_;
  std::string bandeiras_, bins_;
};

TEST_F(BinsTest, PushCarriesTheRoutedRanges) {
  Bins(Bin("4000000000", "4999999999", "001") + Bin("5000000000", "5999999999", "003") +
       Bin("6000000000", "6999999999", "019") + Bin("7000000000", "7999999999", "999"));
  morvo_test::WriteFile(Raiz("config/multibandeira.ini"), "[Bandeiras]\r\n");
  const auto msgs = empresa_teste::Recebidas(405, 1, [this] { EnviaTabelaBinsPdv(&e_); });
  // Removed before the assertions, as a failing ASSERT would return and leave the file behind.
  unlink(Raiz("config/multibandeira.ini").c_str());
  ASSERT_EQ(1u, msgs.size());
  const std::string itens = Item('y', "1;2;3;") + Item('c', "4000000000-4999999999") +
                            Item('d', "5000000000-5999999999");
  std::string cabecalho(30, '\0');
  cabecalho[3] = static_cast<char>(0xFE);
  cabecalho.replace(20, 8, "00000001");
  // The items take 8 + 23 + 23 = 54 bytes; brands 019 and 999 add none and are only audited.
  cabecalho[28] = static_cast<char>(itens.size());
  EXPECT_NE(std::string::npos, msgs[0].find(empresa_teste::Hex(cabecalho + itens))) << msgs[0];
  EXPECT_EQ(1, +e_.multiBandeira);
  EXPECT_EQ(1, empresa_teste::ContaAudit("Tipo de produto fora do range definido na empresa 00000001"));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Produto nao encontrado na empresa 00000001"));
}

TEST_F(BinsTest, ListStopsWhenTheBufferIsFull) {
  std::string linhas;
  // All 400 lines would need 9200 bytes. After 354 entries the list has 8142, still below the
  // limit; the 355th brings it to 8165 and ends it.
  for (int i = 0; i < 400; ++i) linhas += Bin("4000000000", "4999999999", "001");
  Bins(linhas);
  // Set by hand because MontaListaBins is called directly, without EnviaTabelaBinsPdv.
  e_.multiBandeira = 1;
  std::string saida(TAM_LISTA_BINS, '\0');
  // Entries of 23 bytes until 8156 bytes are reached.
  EXPECT_EQ(355u * 23u, MontaListaBins(&e_, reinterpret_cast<uint8_t *>(&saida[0]), TAM_LISTA_BINS));
  EXPECT_EQ(1, empresa_teste::ContaAudit(
                   "AVISO: Buffer de BINs lotado, nao foi possivel enviar todos os BINs!"));
}

TEST_F(BinsTest, NoRoutedRangeGivesNoEntry) {
  Bins(Bin("4000000000", "4999999999", "001"));
  e_.multiBandeira = 0;
  uint8_t saida[64];
  EXPECT_EQ(0u, MontaListaBins(&e_, saida, sizeof saida));
  EXPECT_EQ(1, empresa_teste::ContaAudit("Empresa 00000001 sem bandeira direcionada"));
  EXPECT_EQ(15u, MontaListaBinsVazia(saida));
  // The literal is split because "\x0ec" would take the c as another hex digit.
  EXPECT_EQ(std::string("\x0e" "c000000-000000"), std::string(reinterpret_cast<char *>(saida), 15));
}

}  // namespace
