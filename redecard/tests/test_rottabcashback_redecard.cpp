// The cash-back time-outs: an unconfirmed "87" sale with withdrawal is reversed once it is over
// 1200 seconds old; one the PDV settled meanwhile only leaves the table.
#include <gtest/gtest.h>

#include <string>

#include "desfaz_teste.h"
#include "rottabcashback_redecard.h"

using namespace redecard;
using redecard_teste::kEmpresaDesfaz;

namespace {

class CashBack : public redecard_teste::DesfazTeste {
 protected:
  void SetUp() override {
    DesfazTeste::SetUp();
    InicializaTabCashBack();
  }
  void TearDown() override {
    InicializaTabCashBack();
    DesfazTeste::TearDown();
  }
  std::string Venda(uint8_t estado) {
    RegLogRedecard r = Registro(32, estado);
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "87");
    GravaCampoRegLog(&r, RLR_PROCESSAMENTO, 6, "009000");
    const std::string nsu = Insere(r, Complemento());
    EXPECT_EQ(InsereTabCashBack(kEmpresaDesfaz, Hoje().c_str(), nsu.c_str()), 1);
    return nsu;
  }
};

TEST_F(CashBack, AnEntryIsKeptFor1200SecondsAndReversedAfter) {
  const std::string nsu = Venda(ESTADO_APROVADA);
  relogio_.Advance(TIMEOUT_CASHBACK);
  TrataTimeoutCashBack(m_.ctx);
  EXPECT_EQ(QuantidadeTabCashBack(), 1u);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);
  relogio_.Advance(1);
  {
    // At every sync of the log the sale is undone only with its reversal's record written.
    redecard_teste::VigiaReversao vigia(nsu);
    TrataTimeoutCashBack(m_.ctx);
    EXPECT_EQ(vigia.Vistos(ESTADO_DESFEITA, false), 0) << vigia.Todas();
    EXPECT_GT(vigia.Vistos(ESTADO_DESFEITA, true), 0) << vigia.Todas();
  }
  EXPECT_EQ(QuantidadeTabCashBack(), 0u);
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
  EXPECT_EQ(Enviada().mti, "0420");
}

TEST_F(CashBack, AnEntryWhoseSaleLeftState2IsRemovedWithoutReversal) {
  const std::string confirmada = Venda(ESTADO_FINALIZADA);
  const std::string aberta = Venda(ESTADO_APROVADA);
  relogio_.Advance(TIMEOUT_CASHBACK + 1);
  TrataTimeoutCashBack(m_.ctx);
  EXPECT_EQ(QuantidadeTabCashBack(), 0u);
  EXPECT_EQ(Le(confirmada).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Le(aberta).bytes[RLR_ESTADO], ESTADO_DESFEITA);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);
}

}  // namespace
