// Tests of a company's EMV table files: what the records become, when the files change, the
// version and hash geral.emv announces, and a table file that cannot be replaced.
#include "convini.h"

#include <gtest/gtest.h>

#include "analisa_msg_pdv.h"
#include "areas_safra.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;

namespace {

// Builds raw AID and CA key records, loads them into a RegEmpresa, runs GeraParametrosEmv on it
// and reads back the INI entries written in the company's directory. Tabelas comes before a run
// that needs other records, because the generator works from the tables the company holds in
// memory; Le then looks up one entry of tab_0296.emv or geral.emv. Offsets matter: Aid puts the
// identifier at 5 and an eight-digit limit at 153, and checks on written records add 3 for the
// length prefix.
std::string Aid(const char *aid, const char *limite = "00000000") {
  std::string r(281, 'A');
  r.replace(0, 5, "10000");
  r.replace(5, strlen(aid), aid);
  r.replace(153, 8, limite);
  return r;
}

// Offsets are fixed: a 26-character head ending in indice, three digits of modulus length, the
// modulus in hex from 29 and six characters at 525. That leaves 496 hex digits, so a bytesModulo
// above 248 would have its tail overwritten by the last write.
std::string Chave(size_t bytesModulo, char indice = '1') {
  std::string r(608, ' ');
  r.replace(0, 26, "100000A000000003" + std::string(9, '0') + indice);
  char tamanho[4];
  snprintf(tamanho, sizeof tamanho, "%03zu", bytesModulo);
  r.replace(26, 3, tamanho);
  r.replace(29, 2 * bytesModulo, std::string(2 * bytesModulo, 'F'));
  r.replace(525, 6, "030001");
  return r;
}

class Convini : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&empresa_, 0, sizeof empresa_);
    memcpy(empresa_.codigo, "00000001", 8);
  }
  void TearDown() override {
    LiberaTabelasEmpresa(&empresa_);
    // The parser test points this global at empresa_, which dies with the fixture.
    g_empresaAtual = nullptr;
  }
  void Tabelas(const std::vector<std::string> &aids, const std::vector<std::string> &chaves) {
    // Releasing the old tables first lets one test call this twice, as the version test does.
    LiberaTabelasEmpresa(&empresa_);
    empresa_.aids = Tabela(SAFRA_TAM_AID, aids);
    empresa_.chaves = Tabela(SAFRA_TAM_CHAVE, chaves);
  }
  std::string Le(const char *arquivo, const char *secao, const char *chave) {
    // Must hold the longest entry read, a CA key of 611 characters; a missing entry comes back as
    // an empty string.
    char buffer[1024] = {};
    QD_InifileGetString(secao, chave, "", buffer, sizeof buffer,
                        (raiz_ / (std::string("config/empresas/00000001/") + arquivo)).c_str());
    return buffer;
  }
  Raiz raiz_;
  RegEmpresa empresa_;
};

TEST_F(Convini, EmptyTablesAndUnchangedRuns) {
  Tabelas({}, {});
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  EXPECT_EQ(Le("tab_0296.emv", "Geral", "NumeroAid"), "0");
  EXPECT_EQ(Le("tab_0296.emv", "Geral", "NumeroCaKey"), "0");
  EXPECT_EQ(Le("tab_0296.emv", "Hash", "0296"), std::string(64, '0'));
  std::string versao = Le("geral.emv", "Geral", "VersaoTabela");
  EXPECT_EQ(versao.size(), 10u);
  EXPECT_EQ(versao.substr(8), "00");
  EXPECT_EQ(Le("geral.emv", "Hash", "0296"), std::string(64, '0'));
  // Same tables: nothing changes.
  std::string antes = ReadBytes(raiz_ / "config/empresas/00000001/tab_0296.emv");
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  EXPECT_EQ(ReadBytes(raiz_ / "config/empresas/00000001/tab_0296.emv"), antes);
  EXPECT_EQ(Le("geral.emv", "Geral", "VersaoTabela"), versao);
}

TEST_F(Convini, RecordsAsWritten) {
  Tabelas({Aid("A0000000031010", "00001000"), Aid("A0000000041010")}, {Chave(144)});
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  std::string aid2 = Le("tab_0296.emv", "Aid", "02");
  ASSERT_EQ(aid2.size(), 284u);
  // The length 284 (281 + 3) leads, then the record's own "10000" has become "10402", its last two
  // digits matching entry 02.
  EXPECT_EQ(aid2.substr(0, 8), "28410402");
  std::string aid1 = Le("tab_0296.emv", "Aid", "01");
  // This record went in with limit 00001000, so zeros here prove the field is cleared; the second
  // record's default could not show it.
  EXPECT_EQ(aid1.substr(3 + 153, 8), "00000000");
  std::string chave = Le("tab_0296.emv", "CaKey", "01");
  ASSERT_EQ(chave.size(), 611u);
  EXPECT_EQ(chave.substr(0, 8), "61110401");
  EXPECT_EQ(chave.substr(3 + 29, 288), std::string(288, 'F'));
  // The 144-byte modulus ends at 29 + 288 = 317, and the 208 characters up to 525 went in as
  // spaces.
  EXPECT_EQ(chave.substr(3 + 29 + 288, 208), std::string(208, '0'));
  EXPECT_EQ(chave.substr(3 + 525, 6), "030001");
  EXPECT_EQ(Le("tab_0296.emv", "Geral", "NumeroAid"), "2");
  EXPECT_EQ(Le("tab_0296.emv", "Hash", "0296"), Le("geral.emv", "Hash", "0296"));
}

TEST_F(Convini, VersionsAndGeralFollowTheTable) {
  Tabelas({Aid("A0000000031010")}, {});
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  std::string v1 = Le("geral.emv", "Geral", "VersaoTabela");
  Tabelas({Aid("A0000000041010")}, {});
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  std::string v2 = Le("geral.emv", "Geral", "VersaoTabela");
  EXPECT_EQ(v2.substr(0, 8), v1.substr(0, 8));
  // The first eight characters stay and the two-digit counter moves from 00 to 01.
  EXPECT_EQ(v2.substr(8), "01");
  EXPECT_EQ(Le("tab_0296.emv", "Geral", "VersaoTabela"), v2);
  // A table in place with geral.emv behind it: the next run brings geral.emv up to date.
  std::string hash = Le("tab_0296.emv", "Hash", "0296");
  // Entry 0265 is there to show that only 0296's hash is rewritten.
  raiz_.Grava("config/empresas/00000001/geral.emv", "[Geral]\r\nVersaoTabela=0101200000\r\n[Hash]\r\n0296=ABC\r\n0265=XYZ\r\n");
  ASSERT_EQ(GeraParametrosEmv(&empresa_), 1);
  EXPECT_EQ(Le("geral.emv", "Geral", "VersaoTabela"), v2);
  EXPECT_EQ(Le("geral.emv", "Hash", "0296"), hash);
  EXPECT_EQ(Le("geral.emv", "Hash", "0265"), "XYZ");
}

TEST_F(Convini, TableThatCannotBeReplacedLeavesGeral) {
  raiz_.Grava("config/empresas/00000001/geral.emv", "[Geral]\r\nVersaoTabela=0101200000\r\n[Hash]\r\n0296=ABC\r\n");
  // A directory with a file inside cannot be replaced by a plain file, so the run must fail before
  // it touches geral.emv.
  MakeDir(raiz_ / "config/empresas/00000001/tab_0296.emv");
  WriteBytes(raiz_ / "config/empresas/00000001/tab_0296.emv/x", "x");
  Tabelas({Aid("A0000000031010")}, {});
  EXPECT_EQ(GeraParametrosEmv(&empresa_), 0);
  EXPECT_EQ(Le("geral.emv", "Geral", "VersaoTabela"), "0101200000");
  EXPECT_EQ(Le("geral.emv", "Hash", "0296"), "ABC");
}

TEST_F(Convini, ParserRegeneratesAMissingTable) {
  Tabelas({Aid("A0000000031010")}, {});
  g_empresaAtual = &empresa_;
  std::string req = Requisicao(1, 99, "00000001", {"x"});
  memset(g_requisicaoSafra, 0, sizeof g_requisicaoSafra);
  memcpy(g_requisicaoSafra, req.data(), req.size());
  uint8_t montagem;
  char texto[ANALISA_TAM_TEXTO];
  EXPECT_EQ(ExisteTabelaEmv(&empresa_), 0);
  analisa_msg_pdv(g_requisicaoSafra, &montagem, texto);
  EXPECT_EQ(ExisteTabelaEmv(&empresa_), 1);
}

}  // namespace
