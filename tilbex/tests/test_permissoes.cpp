// Product permissions of the card query (files, Tecban cascade, defaults, the '1'-item extras)
// and the working-key item.
#include "permissoes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ambiente_bins.h"

using namespace ambiente_bins;

namespace {

// Checks the permission string and the extras item for combinations of ini files, networks and
// card query variants, then the working-key item. Each case starts from an emptied configuration,
// writes its own files, calls one function and compares the full output. The permission functions
// write to two places: the string of '0' and '1', whose length they return, and an item that the
// caller has already filled with defaults. The two constants are those defaults, for the short and
// the long variant.
const std::string kItemCurto = "0000000000099000031122008";
const std::string kItemLongo = "0000000000000000009900003112200831122008000";

// `base` with `texto` written at `pos`.
std::string Com(std::string base, size_t pos, const std::string &texto) {
  // Overwrites as many characters as it inserts, so the later positions of the item do not move:
  // Com(kItemCurto, 11, "12") turns the 99 at position 11 into 12.
  return base.replace(pos, texto.size(), texto);
}

class Permissoes : public ::testing::Test {
 protected:
  // Removes both directories that the cases write to, so a case sees only its own files.
  void SetUp() override {
    Reinicia();
    Apaga("config");
    Apaga("tmp");
  }
  // The root is shared by all tests of the suite and goes only after the last one.
  static void TearDownTestSuite() { RemoveRaiz(); }
};

enum Funcao { kCredito, kCreditoV3, kDebito, kDebitoV3 };

// Each row gives files, a call and both outputs. In the first row "sim" in lower case does not
// count for credit, so only the third permission is set, and the rate 123 is written as 0123 at
// position 13. In the network 1 row the keys are resolved one by one: CreditoVista comes from the
// common merchant's file and hides the installation's "Nao", while Cancelamento and the 3
// instalments, written 03, come from the installation. In the debit row the seven-character date
// is left out, so the default at position 32 stays.
TEST_F(Permissoes, ArquivosCascataPadroesEExtras) {
  const std::string taxa =
      "[Credito]\nCreditoVista=sim\nParceladoJurosEmissor=Sim\nCapturaTaxaDeServico=1\n"
      "NumeroParcelas=12\n";
  struct Caso {
    const char *nome;
    std::vector<std::pair<std::string, std::string>> arquivos;
    Funcao funcao;
    int32_t rede;
    const char *empresa;
    const char *cartao;
    std::string permissoes;
    std::string item1;
  } casos[] = {
      {"only Sim with its case; rate and instalments",
       {{"config/empresas/12345678/OUTROS.ini", taxa + "TaxaServico=123\n"}},
       kCredito, 265, "12345678", "4111111111111111", "00100000",
       Com(Com(Com(kItemCurto, 8, "1"), 11, "12"), 13, "0123")},
      {"a 5-character rate is ignored",
       {{"config/empresas/12345678/OUTROS.ini", taxa + "TaxaServico=12345\n"}},
       kCredito, 265, "12345678", "4111111111111111", "00100000", Com(kItemCurto, 11, "12")},
      {"the installation's file when the merchant has none",
       {{"config/OUTROS.ini", "[Credito]\nCreditoVista=Sim\nConsultaAvs=Sim\n"}},
       kCreditoV3, 265, "12345678", "4111111111111111", "10000000001", kItemLongo},
      {"debit keys compared without case, dates of exactly 8",
       {{"config/empresas/12345678/REDECARD.ini",
         "[Debito]\nDebitoVista=Sim\nCapturaCVV2=sim\nGarantiaPreDatado=SIM\n"
         "DataLimitePreDatado=01012030\nDataLimitePrimParcela=0203203\n"}},
       kDebitoV3, 5, "12345678", "4111111111111111", "1000000000",
       Com(Com(kItemLongo, 24, "01012030"), 40, "11")},
      {"credit CVV2 of a typed card when CapturaCVV2 is empty",
       {{"config/AMEX.ini", "[Credito]\nCapturaCVV2Digitado=Sim\nCapturaCVV2Magnetico=Nao\n"}},
       kCreditoV3, 6, "12345678", "371449635398431", "00000000000", Com(kItemLongo, 40, "1")},
      {"Tecban cascade: common merchant, then the installation",
       {{"config/empresas/00000000/tecban.ini", "[Credito]\nCreditoVista=Sim\n"},
        {"config/tecban.ini", "[Credito]\nCreditoVista=Nao\nCancelamento=Sim\nNumeroParcelas=3\n"}},
       kCredito, 1, "22222222", "4111111111111111", "10000100", Com(kItemCurto, 11, "03")},
      {"no file, debit, network 4", {}, kDebito, 4, "12345678", "4111111111111111",
       "1100011111", kItemCurto},
      {"no file, long credit, network 5", {}, kCreditoV3, 5, "12345678", "4111111111111111",
       "11100110111", kItemLongo},
      {"no file, short credit, network 1", {}, kCredito, 1, "12345678", "4111111111111111",
       "11100100", kItemCurto},
      {"network 58 short credit ignores files",
       {{"config/OUTROS.ini", "[Credito]\nCreditoVista=Nao\n"}},
       kCredito, 58, "12345678", "4111111111111111", "11100101", kItemCurto},
  };
  for (const Caso &c : casos) {
    // Called again by hand because all cases run inside one test; otherwise the files of one row
    // would answer for the next.
    SetUp();
    for (const auto &a : c.arquivos) Grava(a.first, a.second);
    bool longo = c.funcao == kCreditoV3 || c.funcao == kDebitoV3;
    // The item goes in with its defaults and is changed in place, so it must have the length that
    // the chosen variant expects: 25 characters for the short one, 43 for the long.
    std::string item1 = longo ? kItemLongo : kItemCurto;
    char saida[PERMISSOES_TAM_MAXIMO + 1] = {};
    int n = 0;
    switch (c.funcao) {
      case kCredito:
        n = PermissoesCredito(c.rede, c.empresa, c.cartao, saida, &item1[0]);
        break;
      case kCreditoV3:
        n = PermissoesCreditoV3(c.rede, c.empresa, c.cartao, saida, &item1[0]);
        break;
      case kDebito:
        n = PermissoesDebito(c.rede, c.empresa, c.cartao, saida, &item1[0]);
        break;
      case kDebitoV3:
        n = PermissoesDebitoV3(c.rede, c.empresa, c.cartao, saida, &item1[0]);
        break;
    }
    // The returned count sets the length, so the comparison also checks it: 8 for short credit, 11
    // for long credit and 10 for both kinds of debit.
    EXPECT_EQ(std::string(saida, static_cast<size_t>(n)), c.permissoes) << c.nome;
    EXPECT_EQ(item1, c.item1) << c.nome;
  }
}

// The item is a two-character prefix and an 18-character key. With no usable key it is "99" and 18
// zeros, which is also the result for a key of 17 characters. For network 265 the master key must
// be switched on, and with the per-terminal setting the merchant's file must have kind 1 and must
// not refuse the terminal: 00000001 is refused by its 0, while 00000002 has no section and gets
// the key.
TEST_F(Permissoes, ChaveDeTrabalho) {
  const std::string chave = "0123456789ABCDEF01";
  const std::string nenhuma = "99" + std::string(18, '0');
  struct Caso {
    const char *nome;
    std::string wk;
    int32_t rede;
    int versao_redecard, master_key, por_terminal;
    std::string terminais;
    const char *terminal;
    std::string esperado;
  } casos[] = {
      {"Visanet", "[12345678]\nVisanet=" + chave + "\n", 4, 0, 0, 0, "", "00000001", "01" + chave},
      {"Visanet, merchant without a section", "[87654321]\nVisanet=" + chave + "\n", 4, 0, 0, 0,
       "", "00000001", nenhuma},
      {"Redecard common section", "[00000000]\nRedecard=" + chave + "\n", 5, 1, 0, 0, "",
       "00000001", "02" + chave},
      {"Redecard of 17 characters", "[00000000]\nRedecard=" + chave.substr(1) + "\n", 5, 1, 0,
       0, "", "00000001", nenhuma},
      {"network 57", "[12345678]\n57=" + chave + "\n", 57, 0, 0, 0, "", "00000001", "M1" + chave},
      {"master key switched off", "[00000000]\n265=" + chave + "\n", 265, 0, 0, 0, "",
       "00000001", nenhuma},
      {"master key per terminal, terminal refused", "[00000000]\n265=" + chave + "\n", 265, 0, 1,
       1, "[Geral]\nTipoConfiguracaoMk=1\n[00000001]\nHabilitaMkQD=0\n", "00000001", nenhuma},
      {"master key per terminal, other terminal", "[00000000]\n265=" + chave + "\n", 265, 0, 1,
       1, "[Geral]\nTipoConfiguracaoMk=1\n[00000001]\nHabilitaMkQD=0\n", "00000002",
       "50" + chave},
      {"master key per terminal, kind 0", "[00000000]\n265=" + chave + "\n", 265, 0, 1, 1,
       "[Geral]\nTipoConfiguracaoMk=0\n", "00000002", nenhuma},
  };
  for (const Caso &c : casos) {
    SetUp();
    Grava("tmp/___wk___.ini", c.wk);
    // An empty text means that the merchant has no terminals file at all, not an empty one.
    if (!c.terminais.empty()) Grava("config/empresas/12345678/terminais.ini", c.terminais);
    // All three settings are written for every case, so none carries over from the case before.
    ConfiguracaoTilbex.versao_redecard = c.versao_redecard;
    ConfiguracaoTilbex.master_key = c.master_key;
    ConfiguracaoTilbex.master_key_por_terminal = c.por_terminal;
    char saida[CHAVE_TRABALHO_TAM];
    ObtemChaveTrabalho(saida, c.rede, "12345678", c.terminal);
    // The output is a fixed field without an ending zero, so its size gives the length.
    EXPECT_EQ(std::string(saida, sizeof saida), c.esperado) << c.nome;
  }
}

}  // namespace
