// An approved Stone purchase whose confirmation dies with the module and the manager: the PDV's
// 128 reaches the module's request queue while the module is stopped (SIGSTOP), and the manager,
// which kept it until the module's receipt, and then the module are killed (SIGKILL) before the
// module reads it. The restarted module keeps the sale approved, names it to the
// operator and in its audit trail with the key a pending confirmation takes, and the PDV's
// pending confirmation (134) then settles it; the sale is never reversed.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e_fila_local.h"
#include "e2e_stone.h"

namespace {

using e2e::RoteiroStone;

class E2eStonePendencia : public ::testing::Test {
 protected:
  e2e::Ambiente a;
  RoteiroStone s{a};

  void Envia(const std::string &requisicao) {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    ASSERT_EQ(0, pdv.Envia(requisicao));
  }
  std::string Saidas() {
    return a.SaidaTilbex() + "\n---\n" + morvo_test::ReadFile(a.Caminho("morvostone.out"));
  }
  // The module's audit texts that hold `texto`.
  int ContaAuditModulo(const std::string &texto) {
    int n = 0;
    for (const std::string &nome : morvo_test::List(a.Caminho("audit")))
      for (const auto &r : e2e::LeArquivoAudit(morvo_test::ReadFile(a.Caminho("audit/" + nome)),
                                               nullptr))
        n += r.dados.find(texto) != std::string::npos;
    return n;
  }
};

TEST_F(E2eStonePendencia, AConfirmationLostWithTheModuleLeavesTheSalePendingAndNamed) {
  ASSERT_TRUE(s.Inicia()) << Saidas();
  e2e::Resposta r;
  {
    e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
    ASSERT_TRUE(pdv.conectado());
    r = pdv.Troca(e2e::CompraStone(), 30000);
  }
  ASSERT_EQ(0, r.resultado()) << Saidas();
  const std::string z = r.Item('Z');
  ASSERT_GE(z.size(), 10u);
  ASSERT_EQ(2, s.Estado(z));

  // The module stops with its request queue empty; the PDV's 128 goes through the manager
  // into it.
  ASSERT_TRUE(e2e::ParaComMensagemNaFila(s.modulo.pid, e2e::FilaRequisicoesModulo(a.ipc, 265), [&] {
    Envia(e2e::ConfirmacaoStone(128, z));
    return !::testing::Test::HasFatalFailure();
  })) << Saidas();
  // The manager first: once the module's end is noticed, it keeps the 128 on disk.
  e2e::Encerra(a.tilbex, SIGKILL);
  e2e::Encerra(s.modulo, SIGKILL);
  ASSERT_EQ(2, s.Estado(z));
  a.IniciaTilbex();
  ASSERT_TRUE(a.EsperaPorta(20000)) << Saidas();

  // The restart names the sale with its key ("MMDD" and NSU) and leaves it approved.
  const std::string aviso = "Transacao aprovada sem confirmacao do PDV: empresa " +
                            std::string(e2e::kEmpresaStone) + " terminal 00000001 data " +
                            z.substr(0, 4) + " NSU " + z.substr(4, 6);
  s.IniciaModulo();
  const int i = a.EsperaMensagem(aviso, 30000);
  ASSERT_GE(i, 0) << Saidas();
  EXPECT_EQ(1, ContaAuditModulo(aviso));
  EXPECT_EQ(2, s.Estado(z));

  // The PDV's pending confirmation settles it once the manager has the module back; nothing
  // went to the host but the sale itself.
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] {
        Envia(e2e::ConfirmacaoStone(134, z));
        return s.EsperaEstado(z, 132, 1000);
      },
      30000))
      << s.Estado(z) << Saidas();
  EXPECT_EQ(1u, s.PedidosEm("Authorize").size());
  EXPECT_TRUE(s.PedidosEm("Cancellation").empty());
}

}  // namespace
