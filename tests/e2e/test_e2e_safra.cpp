// Safra sales end to end: a PDV (the test) through the manager, the Safra module and the
// communication driver to a fake acquirer host and back, with confirmations, reversals, the
// host's silence, its status probe and a module killed in the middle of a sale.
#include <gtest/gtest.h>

#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

std::string Mmdd(const Evento &venda) { return venda.Campo(7).substr(0, 4); }

TEST(E2eSafra, VendaAprovadaEConfirmada) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova 124=COMPRA_APROVADA"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  e2e::Resposta r = pdv.Troca(Instalacao::Venda(), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  // The host's bit-124 text and its receipt.
  EXPECT_EQ(r.Item('D'), "COMPRA_APROVADA");
  EXPECT_NE(r.msg.find("COMPROVANTE DE TESTE"), std::string::npos);
  auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11);
  EXPECT_EQ(s.EsperaEstado(nsu, 2), 2);

  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, Mmdd(vendas[0]), nsu)), 0);
  auto confirmacoes = s.Recebidas("1202", 1);
  ASSERT_EQ(confirmacoes.size(), 1u);
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
}

}  // namespace
