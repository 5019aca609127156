// The fake module's reply script: read anew for each request, so that each PDV gets the
// answer in force when its request reached the module.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

TEST(E2eRoteiro, CadaRequisicaoTemORoteiroEmVigor) {
  e2e::Ambiente a;
  a.Configura({5});
  a.IniciaModulo(5, false, "trn 30 5\nD NEGADA\n");
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  e2e::Pdv primeiro(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(primeiro.conectado());
  e2e::Resposta r = primeiro.Troca(e2e::Compra(5), 30000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 5);
  EXPECT_EQ(r.Item('D'), "NEGADA");

  // Edited: now approved, with a receipt line given in hex, and a code it does not name.
  a.RoteiroModulo(5, "trn 31 7\nD OUTRA\ntrn 30 0\nD APROVADA 2\nI=4c494e4841\n");
  e2e::Pdv segundo(a.porta, PC_PROTECAO_ENCADEADA, 0);
  ASSERT_TRUE(segundo.conectado());
  r = segundo.Troca(e2e::Compra(5, "12345678", "00000002"), 10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.resultado(), 0);
  EXPECT_EQ(r.Item('D'), "APROVADA 2");
  EXPECT_EQ(r.Item('I'), "LINHA");

  // A code the script does not name gets the usual answer.
  std::string consulta = e2e::Compra(5);
  consulta[3] = 0x32;
  r = primeiro.Troca(consulta, 10000);
  ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
  EXPECT_EQ(r.Item('D'), "APROVADA");
}

}  // namespace
