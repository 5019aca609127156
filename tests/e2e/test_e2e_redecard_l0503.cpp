// Redecard L0503 end to end: a PDV (the test) through the manager, morvoredecardl0503 and the
// communication driver to a fake Redecard host and back: a bill paid in cash goes out as a 9200
// and is confirmed with a 9202 once the PDV confirms it, or reversed with an 0420 when the PDV
// does not, the bill-payment service message goes out as a 9500 and is confirmed with a 9502, and
// the sale scenarios every layout passes (sales confirmed, a non-confirmation and a declined sale,
// a module killed in the middle of a sale). After each run no file under the root holds the test
// card's hidden digits.
// ctest: shards 6 (each case a test of its own)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"

namespace {

using e2e_redecard::Evento;
using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;

ModuloRedecard L0503Legado() { return {MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503}; }

// A bank bill as a reader gives it (amount 123.45, no due-date factor).
constexpr char kBoleto[] = "00195000000000123459876543210987654321098765";

// A bill-payment request (code 242): the sub-service (field 2) and its fields from 3 on.
std::string Conta(const std::string &subServico, const std::vector<std::string> &campos,
                  const std::string &terminal = "00000001") {
  std::vector<std::string> todos = {"", subServico};
  todos.insert(todos.end(), campos.begin(), campos.end());
  return e2e_redecard::Requisicao(1, 242, todos, -1, terminal);
}

// The company's parameter file again, with the cash bill payment's amount limits open
// (terminal record offsets 523 and 535).
void ComLimitesDeContas(Instalacao &s) {
  redecard_teste::Parametros p = e2e_redecard::Parametros(redecard::LAYOUT_L0503);
  p.valores[0].valor.replace(523, 24, "000000000001999999999999");
  {
    // Signed in a scratch root of its own, which points MORVO_DIR at itself while it lives.
    redecard_teste::Raiz assinatura;
    p.Grava(assinatura, "p.ini");
    morvo_test::WriteFile(s.a.Caminho(std::string("config/redecard/") + e2e_redecard::kEmpresa + "/" +
                                      redecard::LAYOUT_L0503.radicalArquivo + ".ini"),
                          assinatura.Le("p.ini"));
  }
  setenv("MORVO_DIR", s.a.raiz.c_str(), 1);
}

TEST(E2eRedecardL0503, ContaEmDinheiroVaiNo9200EConfirmaNo9202) {
  Instalacao s(60, "", L0503Legado());
  ComLimitesDeContas(s);
  ASSERT_TRUE(s.IniciaTudo({"para 9200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  // Amount (field 4), entry mode (8), bar code (9), due date (10).
  const e2e::Resposta r = pdv.Troca(Conta("16", {"", "12345", "", "", "", "0", kBoleto, "20261220"}), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  EXPECT_EQ(r.Item('H').substr(0, 2), "00");
  EXPECT_FALSE(r.Item('Z').empty()) << ::testing::PrintToString(r.itens);
  const auto pagamentos = s.Recebidas("9200", 1);
  ASSERT_EQ(pagamentos.size(), 1u) << s.Saidas();
  EXPECT_EQ(pagamentos[0].Campo(4), "000000012345");
  EXPECT_NE(pagamentos[0].Campo(48).find(std::string("PC044") + kBoleto), std::string::npos);
  const e2e_redecard::Venda v = e2e_redecard::DaResposta(r);
  EXPECT_EQ(v.nsu, pagamentos[0].Campo(11));
  EXPECT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 242, v.mmdd, v.nsu)), 0);
  const auto confirmacoes = s.Recebidas("9202", 1);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
  EXPECT_EQ(s.EsperaEstado(v.nsu, 4), 4);
  EXPECT_TRUE(s.Recebidas("0202", 1, 300).empty());
}

// The PDV does not confirm a bill paid in cash: the module reverses it with an 0420 behind the
// NII its 9200 went with (the company's acquirer entry is L0503's, 143 bytes), naming the 9200.
TEST(E2eRedecardL0503, ContaEmDinheiroNaoConfirmadaDesfazNo0420) {
  Instalacao s(60, "", L0503Legado());
  ComLimitesDeContas(s);
  ASSERT_TRUE(s.IniciaTudo({"para 9200 aprova", "para 0420 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(Conta("16", {"", "12345", "", "", "", "0", kBoleto, "20261220"}), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  ASSERT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  const auto pagamentos = s.Recebidas("9200", 1);
  ASSERT_EQ(pagamentos.size(), 1u) << s.Saidas();
  const e2e_redecard::Venda v = e2e_redecard::DaResposta(r);
  ASSERT_EQ(v.nsu, pagamentos[0].Campo(11));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(129, 242, v.mmdd, v.nsu)), 0);
  const auto reversoes = s.Recebidas("0420", 1);
  ASSERT_EQ(reversoes.size(), 1u) << s.Saidas();
  const e2e_redecard::Evento &reversao = reversoes[0];
  EXPECT_EQ(reversao.prefixo, "000005");
  EXPECT_EQ(reversao.prefixo, pagamentos[0].prefixo);
  EXPECT_EQ(reversao.Campo(4), "000000012345");
  EXPECT_EQ(reversao.Campo(90).substr(0, 10), "9200" + v.nsu) << reversao.Campo(90);
}

TEST(E2eRedecardL0503, ServicoDePagamentoVaiNo9500EConfirmaNo9502) {
  Instalacao s(60, "", L0503Legado());
  ASSERT_TRUE(s.IniciaTudo({"para 9500 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(Conta("70", {}), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  const auto servicos = s.Recebidas("9500", 1);
  ASSERT_EQ(servicos.size(), 1u) << s.Saidas();
  const e2e_redecard::Venda v = e2e_redecard::DaResposta(r);
  EXPECT_EQ(v.nsu, servicos[0].Campo(11));
  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 242, v.mmdd, v.nsu)), 0);
  const auto confirmacoes = s.Recebidas("9502", 1);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
}

TEST(E2eRedecardL0503, VendasAprovadasEConfirmadas) {
  e2e_redecard::VendasAprovadasEConfirmadas(L0503Legado());
}

TEST(E2eRedecardL0503, NaoConfirmacaoDesfazUmaVezENegadaNaoSegueNada) {
  e2e_redecard::NaoConfirmacaoDesfazUmaVezENegadaNaoSegueNada(L0503Legado());
}

TEST(E2eRedecardL0503, ModuloMortoNoMeioDaVendaDesfazUmaVez) {
  e2e_redecard::ModuloMortoNoMeioDaVendaDesfazUmaVez(L0503Legado());
}

}  // namespace
