// The manager with an audit trail it cannot open: purchases are still served, and the operator
// is told which file could not be created and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e_ambiente.h"
#include "qd_byteorder.h"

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

// The search for card data left in a root: a packed card that the scrambling of an audit file
// happens to produce is not a finding, one in a record read back is, and a file that does not read
// whole is still searched as it stands.
TEST(E2eAudit, CartaoEmpacotadoSoContaNosRegistrosLidosDeUmAudit) {
  const std::string hora = "12:15:13";
  const std::string empacotado("\x11\x11\x11", 3);
  auto registro = [&](std::string dados) {
    EmbaralhaRegistroAudit(&dados[0], static_cast<uint32_t>(dados.size()), hora.c_str());
    std::string r(2, '\0');
    QD_PutUInt16Le(&r[0], static_cast<uint16_t>(dados.size() + REGAUDIT_TAM_CABECALHO - 2));
    return r + hora + static_cast<char>(REGAUDIT_TIPO_ORIGEM) + dados;
  };
  // Plain bytes whose scrambled form holds the packed card.
  std::string acaso = std::string("ab") + empacotado + "cd";
  DesembaralhaRegistroAudit(&acaso[0], static_cast<uint32_t>(acaso.size()), hora.c_str());
  ASSERT_EQ(acaso.find(empacotado), std::string::npos);
  ASSERT_NE(registro(acaso).find(empacotado), std::string::npos);

  struct Caso {
    const char *nome;
    std::string conteudo;
    bool achado;
  };
  const Caso casos[] = {
      {"acaso do embaralhamento", registro("texto ") + registro(acaso), false},
      {"cartao empacotado num registro", registro("iso " + empacotado + " fim"), true},
      {"cartao em texto num registro", registro("PAN 111111"), true},
      {"arquivo cortado", registro(acaso) + "x", true},
  };
  for (const Caso &c : casos) {
    morvo_test::ScratchRoot raiz(false);
    morvo_test::MakeDir(raiz / "audit");
    ASSERT_TRUE(morvo_test::WriteFile(raiz / "audit/12151316.005", c.conteudo));
    const std::vector<std::string> achados =
        e2e::ArquivosComTexto(raiz.path(), {"111111", empacotado}, "");
    EXPECT_EQ(!achados.empty(), c.achado) << c.nome;
  }
}

}  // namespace
