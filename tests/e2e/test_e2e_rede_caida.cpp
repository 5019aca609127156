// A module killed while a PDV's purchase waits for its answer: once another request finds the
// module's link broken, the waiting PDV gets the refusal of a network that is down, once, long
// before its own time-out, and so does the PDV whose request found the link broken.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

bool CompraDoTerminal1(const modulofalso::Registro &r) {
  return r.tipo == 'R' && r.bytes.size() >= 30 && r.bytes.compare(4, 8, "00000001") == 0;
}

TEST(E2eRedeCaida, PedidoEmCursoRecusadoQuandoOLinkCai) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv emCurso(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(emCurso.Troca(e2e::Compra(265), 30000).rc, 0) << a.SaidaTilbex();

  // The module takes the next purchase and never answers it; then it is killed.
  ASSERT_TRUE(a.ComandoModulo(265, "atraso -1"));
  ASSERT_EQ(emCurso.Envia(e2e::Compra(265)), 0);
  ASSERT_EQ(a.EsperaRegistros(265, CompraDoTerminal1, 2, 10000).size(), 2u);
  e2e::Encerra(a.modulos[265].processo, SIGKILL);

  // Another PDV's purchase finds the link broken and is refused.
  e2e::Pdv outro(a.porta, PC_PROTECAO_ENCADEADA);
  e2e::Resposta r = outro.Troca(e2e::Compra(265, "12345678", "00000002"), 15000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Rede Invalida");

  // The purchase in flight gets the same refusal, protected as its PDV speaks.
  r = emCurso.Recebe(10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Rede Invalida");
  EXPECT_EQ(r.Item('H').substr(0, 2), "S1");
  EXPECT_EQ(r.msg.compare(4, 8, "00000001"), 0);
  EXPECT_EQ(r.protecao, 1u);
  // One answer each.
  EXPECT_EQ(emCurso.Recebe(500).rc, 110);
  EXPECT_EQ(outro.Recebe(500).rc, 110);
}

}  // namespace
