// The credit and debit sale builders through the dispatcher's parameter step: processing codes
// and kinds by instalments and plan type, the fields each reads, the limits and the refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "construtores_teste.h"
#include "registros_redecard.h"

using namespace redecard;
using redecard_teste::kTrilhaCredito;
using redecard_teste::kTrilhaDebito;
using redecard_teste::kTrilhaVoucher;

namespace {

class VendasRedecard : public redecard_teste::ConstrutoresTeste {};

TEST_F(VendasRedecard, SalesTakeTheirKindProcessingCodeAndTemplateByTheirRules) {
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    uint8_t kind, modelo;
    const char *processamento;
    const char *modoEntrada;
  } casos[] = {
      {48, {"1000", kTrilhaCredito, "02", "", ""}, 48, 48, "003010", "021"},
      {48, {"1000", kTrilhaCredito, "01", "", ""}, 48, 48, "003000", "021"},
      {50, {"4111111111111111", "1000", "1230", "02", ""}, 50, 50, "003010", "011"},
      // Plan '6', typed card: 3 instalments and 1.
      {56, {"2", "6", "4111111111111111", "1000", "3", "", "1230", "", "", ""}, 60, 56, "003900", "011"},
      {56, {"2", "6", "4111111111111111", "1000", "1", "", "1230", "", "", ""}, 51, 56, "003009", "011"},
      {56, {"1", "1", kTrilhaCredito, "1000", "2", "", "", "", "", ""}, 56, 56, "003800", "021"},
      {56, {"1", "2", kTrilhaCredito, "1000", "5", "", "", "", "", ""}, 48, 56, "003000", "021"},
      {32, {"1000", kTrilhaDebito, "", ""}, 32, 32, "002000", "021"},
      {32, {"1000", kTrilhaVoucher, "", ""}, 32, 32, "183000", "021"},
  };
  for (const Caso &c : casos) {
    const auto r = Parametro(c.codigo, c.campos);
    const std::string id = std::to_string(c.codigo) + " " + c.campos[1];
    ASSERT_EQ(r.ok, 1) << id << ": " << r.texto;
    EXPECT_EQ(Dados().codigoTrn, c.kind) << id;
    EXPECT_EQ(Dados().codigoTemplate, c.modelo) << id;
    EXPECT_STREQ(Dados().codigoProcessamento, c.processamento) << id;
    EXPECT_EQ(Log(RLR_MODO_ENTRADA, 3), c.modoEntrada) << id;
    EXPECT_STREQ(Dados().valor, "1000") << id;
  }
  // The swiped sale keeps its processing code in the log record too.
  Parametro(48, {"1000", kTrilhaCredito, "02", "", ""});
  EXPECT_EQ(Log(RLR_PROCESSAMENTO, 6), "003010");
}

TEST_F(VendasRedecard, APlanSaleReadsTheExpiryOnlyForATypedCard) {
  // Swiped: field 7 is passed over whatever it holds; field 8 is the interest rate.
  auto r = Parametro(56, {"1", "1", kTrilhaCredito, "1000", "1", "", "XYZ", "123", "5000", "PIN"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().taxaJuros, "123");
  EXPECT_STREQ(Dados().validade, "");
  EXPECT_STREQ(Dados().pinBlocks[0], "PIN");
  EXPECT_EQ(Log(RLR_PARCELAS, 2), "01");
  // Typed: 4 characters MMYY kept as YYMM, 3 refused.
  r = Parametro(56, {"2", "1", "4111111111111111", "1000", "1", "", "1230", "12", "", ""});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().validade, "3012");
  r = Parametro(56, {"2", "1", "4111111111111111", "1000", "1", "", "123", "12", "", ""});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.texto, "Data invalida");
  EXPECT_EQ(r.codigo, "S4");
}

TEST_F(VendasRedecard, MalformedFieldsAndClosedProductsAreRefusedWithTheirTexts) {
  const std::string fee13(13, '1');
  struct Caso {
    uint8_t codigo;
    std::vector<std::string> campos;
    const char *texto, *codigo2;
  } casos[] = {
      {50, {"4111111111111111", "1000", "1230", "01", fee13}, "Valor taxa invalido", "S4"},
      {48, {"1000", kTrilhaCredito, "01", fee13}, "Valor taxa invalido", "S4"},
      {48, {"", kTrilhaCredito, "01", ""}, "Valor Invalido", "S4"},
      {48, {"10a0", kTrilhaCredito, "01", ""}, "Valor Invalido", "S4"},
      {48, {"1000", "", "01", ""}, "Cartao invalido", "S4"},
      {48, {"1000", "9999999999999999=3012101", "01", ""}, "Rede nao habilitada", "FF"},
      {50, {"41111111111111111111", "1000"}, "Cartao invalido", "S4"},
      {56, {"3", "1", kTrilhaCredito, "1000", "1"}, "Tipo operacao invalida", "S4"},
      {56, {"1", "5", kTrilhaCredito, "1000", "1"}, "Transacao invalida", "S2"},
      {56, {"1", "1", kTrilhaCredito, "0", "1"}, "Valor Invalido", "S4"},
      {56, {"1", "1", kTrilhaCredito, "1000", "123"}, "Num.Parc. invalido", "S4"},
      // A credit card on the debit sale, a debit card on the credit sale.
      {32, {"1000", kTrilhaCredito, "", ""}, "Rede nao habilitada", "FF"},
      {32, {"1000", redecard_teste::kTrilhaSemProduto, "", ""}, "Operacao nao permitida", "FF"},
      {48, {"1000", kTrilhaDebito, "01", ""}, "Rede nao habilitada", "FF"},
  };
  for (const Caso &c : casos) {
    const auto r = Parametro(c.codigo, c.campos);
    EXPECT_EQ(r.ok, 0) << c.texto;
    EXPECT_EQ(r.texto, c.texto) << int(c.codigo) << " " << c.campos[0];
    EXPECT_EQ(r.codigo, c.codigo2) << c.texto;
  }
}

TEST_F(VendasRedecard, TheCompanyAndIssuerSwitchesCloseTheirSales) {
  Terminal(44, "0");
  Carrega();
  auto r = Parametro(48, {"1000", kTrilhaCredito, "01", ""});
  EXPECT_EQ(r.texto, "Trans. nao habilitada");
  EXPECT_EQ(r.codigo, "FF");
  Terminal(44, "1");
  Terminal(211, "000000005000999999999999");
  Carrega();
  r = Parametro(48, {"1000", kTrilhaCredito, "01", ""});
  EXPECT_EQ(r.texto, "Valor fora do limite");
  EXPECT_EQ(r.codigo, "S2");
  // A typed card needs the issuer's typed-card flag and the security code its rule asks.
  issuers_[0] = redecard_teste::IssuerTeste("01", {ISSUER_CREDITO, ISSUER_CVV_DIGITADO});
  Terminal(211, "000000000001999999999999");
  Carrega();
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", ""});
  EXPECT_EQ(r.texto, "Trans. nao habilitada");
  issuers_[0] = redecard_teste::IssuerTeste("01", {ISSUER_CREDITO, ISSUER_DIGITADO, ISSUER_CVV_DIGITADO});
  Carrega();
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", ""});
  EXPECT_EQ(r.texto, "Cartao exige CVC2");
  EXPECT_EQ(r.codigo, "S2");
  r = Parametro(50, {"4111111111111111", "1000", "1230", "01", "", "CVV:123", "CTAH:ABCDEFGHIJKLM"});
  EXPECT_EQ(r.ok, 1) << r.texto;
  EXPECT_STREQ(Dados().codigoSeguranca, "123");
  EXPECT_STREQ(Dados().ctah, "ABCDEFGHIJK");
}

TEST_F(VendasRedecard, ADebitSaleWithWithdrawalGoesThroughTheCashBackChecks) {
  struct Caso {
    std::string saque;
    int ok;
    const char *texto;
  } casos[] = {{"10000", 1, ""},
               {"10001", 0, "Saque fora do limite"},
               {"0", 0, "Saque fora do limite"},
               {"12a", 0, "Valor Saque Inv."},
               {"1234567890123", 0, "Valor Saque Inv."}};
  for (const Caso &c : casos) {
    const auto r = Parametro(32, {"2500", kTrilhaDebito, "", "", "T:" + c.saque});
    EXPECT_EQ(r.ok, c.ok) << c.saque << " " << r.texto;
    if (c.ok) {
      EXPECT_STREQ(Dados().codigoProcessamento, "090000");
      EXPECT_STREQ(Dados().valorAdicional, "10000");
      EXPECT_STREQ(Dados().segundoValor, "000000012500");
    } else {
      EXPECT_EQ(r.texto, c.texto) << c.saque;
      EXPECT_EQ(r.codigo, "FF");
    }
  }
  // Without "T:" the debit limits hold; with it the purchase limits of the withdrawal.
  Terminal(355, "000000005000999999999999");
  Carrega();
  EXPECT_EQ(Parametro(32, {"2500", kTrilhaDebito, "", ""}).texto, "Valor fora do limite");
  EXPECT_EQ(Parametro(32, {"2500", kTrilhaDebito, "", "", "T:100"}).ok, 1);
  // An issuer without cash-back refuses the withdrawal.
  issuers_[1] = redecard_teste::IssuerTeste("02", {ISSUER_DEBITO});
  Carrega();
  const auto r = Parametro(32, {"2500", kTrilhaDebito, "", "", "T:100"});
  EXPECT_EQ(r.texto, "Operacao nao permitida");
}

TEST_F(VendasRedecard, AVoucherSaleKeepsItsBalanceCharacterUnlessTheModuleBlocksIt) {
  auto r = Parametro(32, {"1000", kTrilhaVoucher, "", "", "VLDISP:1"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().saldoDisponivel, '1');
  m_.ctx->geral.bloqueioLocalAprovaParcialVoucher = 1;
  r = Parametro(32, {"1000", kTrilhaVoucher, "", "", "VLDISP:1"});
  ASSERT_EQ(r.ok, 1) << r.texto;
  EXPECT_EQ(Dados().saldoDisponivel, '\0');
  // A company without vouchers: refused, and said in the audit trail.
  redecard_teste::Canais canais;
  Terminal(42, "0");
  Carrega();
  r = Parametro(32, {"1000", kTrilhaVoucher, "", ""});
  EXPECT_EQ(r.texto, "Operacao nao permitida");
  EXPECT_EQ(r.codigo, "FF");
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Voucher nao habilitada"), 1);
  r = Parametro(32, {"1000", redecard_teste::kTrilhaSemProduto, "", ""});
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Debito nao habilitada"), 1);
}

}  // namespace
