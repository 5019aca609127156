// A Stone confirmation written into the module's queue while the module is stopped, the module
// then killed before it read it: the manager keeps the confirmation until the module's receipt
// and writes it again to the restarted module, whose record of the sale reaches its confirmed
// state; the sale is never reversed.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e_fila_local.h"
#include "e2e_stone.h"
#include "registros_stone.h"

namespace {

TEST(E2eStoneRecibo, ConfirmacaoNaFilaDoModuloMortoConfirmaAVenda) {
  e2e::Ambiente a;
  e2e::RoteiroStone s{a};
  ASSERT_TRUE(s.Inicia()) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta r = pdv.Troca(e2e::CompraStone(), 30000);
  ASSERT_EQ(0, r.resultado()) << a.SaidaTilbex();
  const std::string z = r.Item('Z');
  ASSERT_GE(z.size(), 10u);
  ASSERT_EQ(2, s.Estado(z));

  // The module stopped whole with its queue empty; the PDV's 128 written into that queue.
  ASSERT_TRUE(e2e::ParaComMensagemNaFila(s.modulo.pid, e2e::FilaRequisicoesModulo(a.ipc, 265), [&] {
    return pdv.Envia(e2e::ConfirmacaoStone(128, z)) == 0;
  })) << a.SaidaTilbex();
  e2e::Encerra(s.modulo, SIGKILL);
  ASSERT_EQ(2, s.Estado(z));

  s.IniciaModulo();
  EXPECT_TRUE(s.EsperaEstado(z, ESTADO_LOG_FINALIZADA, 60000))
      << s.Estado(z) << a.SaidaTilbex() << morvo_test::ReadFile(a.Caminho("morvostone.out"));
  EXPECT_EQ(1u, s.PedidosEm("Authorize").size());
  EXPECT_TRUE(s.PedidosEm("Cancellation").empty());
}

}  // namespace
