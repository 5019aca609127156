// The message catalogue: built-in defaults and the translation file.
#include "catalogo.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <set>
#include <string>

#include "relato_test_util.h"

namespace {

using relato_test::Raiz;

// The catalogue reads "../config/": the tests run from <root>/bin.
class CatalogoTest : public ::testing::Test {
 protected:
  // The starting directory is saved before the move so that TearDown can return to it. The config
  // directory is made beside bin, so "../config/" seen from bin lands inside raiz.
  void SetUp() override {
    ASSERT_NE(getcwd(antes, sizeof antes), nullptr);
    relato_test::CriaDir(raiz / "bin");
    relato_test::CriaDir(raiz / "config");
    ASSERT_EQ(chdir((raiz / "bin").c_str()), 0);
  }
  // The process leaves raiz/bin here while raiz still exists, because fixture members are
  // destroyed only after TearDown.
  void TearDown() override {
    ASSERT_EQ(chdir(antes), 0);
    CarregaTabTraducao();  // back to the defaults for the next test
  }
  char antes[PATH_MAX];
  Raiz raiz;
};

TEST_F(CatalogoTest, DefaultsWithoutTranslationFile) {
  EXPECT_EQ(CarregaTabTraducao(), 0);
  // The set folds repeated keys together, so a size of 70 proves 70 distinct keys and not just 70
  // entries.
  std::set<std::string> chaves;
  for (int i = 0; i < CATALOGO_QUANTIDADE; ++i) {
    const char *chave = ChaveCatalogo(i);
    ASSERT_NE(chave, nullptr);
    chaves.insert(chave);
    EXPECT_STREQ(TextoCatalogo(chave), TextoPadraoCatalogoTilbex(chave));
    // A start position of 0 lets rfind match only at the front, so this is a prefix test.
    EXPECT_EQ(std::string(chave).rfind("Msg", 0), 0u);
  }
  EXPECT_EQ(chaves.size(), 70u);
  EXPECT_EQ(ChaveCatalogo(70), nullptr);
  EXPECT_STREQ(TextoCatalogo("MsgVersao"), "Versao");
  EXPECT_STREQ(TextoCatalogo("MsgTilbexAtivado"), " ativado corretamente...");
  EXPECT_STREQ(TextoCatalogo("MsgExcedeuPDVSimult"), "Excedeu numero de PDV's simultaneos");
  EXPECT_STREQ(TextoCatalogo("MsgErroCriaMalloc"), "Erro criando semaf. malloc");
  EXPECT_STREQ(TextoCatalogo("MsgErroTermCnpjAutomacaoInv"),
               "Terminal inoperante, CNPJ automacao inv.");
  // An unknown key and a null key both give null; no default text stands in for them.
  EXPECT_EQ(TextoCatalogo("MsgNaoExiste"), nullptr);
  EXPECT_EQ(TextoCatalogo(nullptr), nullptr);
}

TEST_F(CatalogoTest, TranslationReplacesOnlyItsKeysCutTo70) {
  // Loading takes two steps: this file only names the translation file, which is then read from
  // the same config directory.
  ASSERT_TRUE(relato_test::Grava(raiz / "config/TabTraducao.ini",
                                 "[Tilbex]\r\nNomeArqTraducao=traducao_es.ini\r\n"));
  std::string longo(80, 'L');
  ASSERT_TRUE(relato_test::Grava(raiz / "config/traducao_es.ini",
                                 "[TabTraducao]\r\nMsgCartaoInvalido=Tarjeta invalida\r\n"
                                 "MsgRede=" + longo + "\r\nMsgVersao=\r\n"));
  // The result counts texts replaced. Three keys are listed, but the empty MsgVersao does not
  // count, which leaves two.
  EXPECT_EQ(CarregaTabTraducao(), 2);
  EXPECT_STREQ(TextoCatalogo("MsgCartaoInvalido"), "Tarjeta invalida");
  EXPECT_EQ(std::string(TextoCatalogo("MsgRede")), std::string(70, 'L'));
  EXPECT_STREQ(TextoCatalogo("MsgVersao"), "Versao");  // empty value: the default stays
  EXPECT_STREQ(TextoCatalogo("MsgCartaoRepetido"), "Cartao repetido");
}

TEST_F(CatalogoTest, MissingNamedFileLeavesTheDefaults) {
  ASSERT_TRUE(relato_test::Grava(raiz / "config/TabTraducao.ini",
                                 "[Tilbex]\r\nNomeArqTraducao=nao_existe.ini\r\n"));
  EXPECT_EQ(CarregaTabTraducao(), 0);
  EXPECT_STREQ(TextoCatalogo("MsgCartaoInvalido"), "Cartao Invalido");
}

}  // namespace
