// The manager with an audit trail it cannot open: purchases are still served, and the operator
// is told which file could not be created and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e_ambiente.h"

namespace {

TEST(E2eAudit, AuditQueNaoAbreNaoParaAsComprasEDizQualArquivoEPorque) {
  e2e::Ambiente a;
  a.Configura({265, 5, 82});
  // The audit folder is a regular file: every open of a file in it fails with ENOTDIR, also for
  // a test run as root (who could write into an unwritable folder).
  ASSERT_EQ(rmdir(a.Caminho("audit").c_str()), 0);
  a.Arquivo("audit", "not a folder");
  a.IniciaModulo(265);
  a.IniciaModulo(5);
  a.IniciaModulo(82, true);
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << a.SaidaTilbex();

  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  for (int i = 0; i < 2; ++i) {
    e2e::Resposta r = pdv.Troca(e2e::Compra(265), 30000);
    ASSERT_EQ(r.rc, 0) << a.SaidaTilbex();
    EXPECT_EQ(r.resultado(), 0);
    EXPECT_EQ(r.Item('D'), "APROVADA");
  }

  const int i = a.EsperaMensagem("Erro na Criacao do Arquivo AUDIT.", 5000);
  ASSERT_GE(i, 0) << a.SaidaTilbex();
  const std::string texto = a.MensagensOperador()[static_cast<size_t>(i)];
  EXPECT_NE(texto.find("/audit/"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Not a directory"), std::string::npos) << texto;
  // Once per attempt, not once per record dropped: the retry is 300 s away.
  EXPECT_LT(a.EsperaMensagem("Erro na Criacao do Arquivo AUDIT.", 200, static_cast<size_t>(i) + 1), 0);
  const std::string console = a.SaidaTilbex();
  EXPECT_NE(console.find("Erro na Criacao do Arquivo AUDIT."), std::string::npos) << console;
  EXPECT_EQ(e2e::CodigoSaida(a.ParaTilbex()), 0) << a.SaidaTilbex();
}

}  // namespace
