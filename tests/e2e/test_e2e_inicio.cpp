// Start-up of the manager on a generated product root: the first operator messages, and the
// refusal of a comunic.cnf it cannot use, and of an IPC directory others could reach.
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

TEST(E2eInicio, PastaIpcAbertaAoGrupoEncerraComUmEDizPorque) {
  e2e::Ambiente a;
  a.Configura();
  ASSERT_EQ(chmod(a.ipc.c_str(), 0770), 0);
  a.IniciaTilbex();
  ASSERT_TRUE(e2e::EsperaFim(a.tilbex, 20000)) << a.SaidaTilbex();
  EXPECT_EQ(e2e::CodigoSaida(a.tilbex.status), 1);
  EXPECT_GE(a.EsperaMensagem("Erro na Criacao da QUEUE", 1000), 0) << a.SaidaTilbex();
  // The trace is off (MORVOTRACE=OFF), and the console still names the refused mode.
  const std::string console = a.SaidaTilbex();
  EXPECT_NE(console.find("Erro na Criacao da QUEUE"), std::string::npos) << console;
  EXPECT_NE(console.find("mode 0770 lets group or others in"), std::string::npos) << console;
}

}  // namespace
