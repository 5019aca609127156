// The purchase limit per card through the manager: approvals of one Visa card are counted,
// a declined purchase is not, and the purchase past the limit is refused before the module.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

bool RequisicaoDoPdv(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && r.bytes.compare(4, 6, "Tilbex") != 0;
}

TEST(E2eLimiteCompras, TerceiraCompraAprovadaDoCartaoRecusada) {
  e2e::Ambiente a;
  a.Configura({5}, "[ControleCartao]\r\nVisa=1\r\nNumeroLimiteComprasPorPeriodo=2\r\n");
  const std::string aprova = "trn 30 0\nD APROVADA\n";
  a.IniciaModulo(5, false, aprova);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  e2e::Resposta r = pdv.Troca(e2e::Compra(5), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);

  a.RoteiroModulo(5, "trn 30 5\nD NEGADA\n");
  r = pdv.Troca(e2e::Compra(5), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.Item('D'), "NEGADA");

  a.RoteiroModulo(5, aprova);
  r = pdv.Troca(e2e::Compra(5), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(a.EsperaRegistros(5, RequisicaoDoPdv, 3, 5000).size(), 3u);

  // The third approval would pass the limit: refused here, the module never sees it.
  r = pdv.Troca(e2e::Compra(5), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Cartao repetido");
  EXPECT_EQ(r.Item('H').compare(0, 2, "S1"), 0) << r.Item('H');

  // Another card of the same merchant still passes.
  r = pdv.Troca(e2e::Compra(5, "12345678", "00000001", "4000000000000002"), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(a.EsperaRegistros(5, RequisicaoDoPdv, 4, 5000).size(), 4u);
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

}  // namespace
