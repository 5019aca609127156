// Start-up of the manager on a generated product root: the first operator messages, and the
// refusal of a comunic.cnf it cannot use.
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

TEST(E2eInicio, AnunciaVersaoEModoDeComunicacao) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  int versao = a.EsperaMensagem("Versao 5.0.0.37/TcpIp ativado corretamente...", 10000);
  ASSERT_GE(versao, 0) << a.SaidaTilbex();
  int evento = a.EsperaMensagem("Comunicacao por evento", 10000);
  ASSERT_GE(evento, 0);
  EXPECT_LT(versao, evento);
  EXPECT_TRUE(a.ArquivosInvalidos().empty());
  for (const std::string &o : a.Origens()) EXPECT_EQ(o, "Tilbex");
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

TEST(E2eInicio, ComunicCnfInutilizavelEncerraComUm) {
  e2e::Ambiente a;
  a.Configura();
  // 133 bytes: the marker and one record, plus a stray byte.
  a.Arquivo("config/comunic.cnf", morvo_test::ComunicCnf({265}) + "x");
  a.IniciaTilbex();
  ASSERT_TRUE(e2e::EsperaFim(a.tilbex, 20000));
  EXPECT_EQ(e2e::CodigoSaida(a.tilbex.status), 1);
  EXPECT_GE(a.EsperaMensagem("Sem configuracao para trabalhar", 1000), 0) << a.SaidaTilbex();
  EXPECT_LT(a.EsperaMensagem("Versao 5.0.0.37", 0), 0);
}

}  // namespace
