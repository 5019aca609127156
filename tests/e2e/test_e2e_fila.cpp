// A module that drops its request queue: the manager's writes fail for 2 seconds, the request
// is refused, the link goes down and comes back with table-load requests once the module has
// its queue again.
// ctest: run serial (it measures the retries of a failed queue write)
#include <gtest/gtest.h>

#include "e2e_ambiente.h"

namespace {

TEST(E2eFila, QuedaDaFilaDoModuloEReconexao) {
  e2e::Ambiente a;
  ASSERT_TRUE(e2e::IniciaPadrao(a)) << a.SaidaTilbex();
  e2e::Pdv pdv(a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_EQ(pdv.Troca(e2e::Compra(265), 30000).rc, 0) << a.SaidaTilbex();
  auto recriada = [](const modulofalso::Registro &r) { return r.tipo == 'C'; };

  // The module closes its request queue for 4 s.
  ASSERT_TRUE(a.ComandoModulo(265, "derruba 4000"));
  usleep(300 * 1000);  // the module's reader closes the queue as soon as it took the command
  size_t mensagensAntes = a.MensagensOperador().size();
  uint64_t t = morvo_test::NowMs();
  e2e::Resposta r = pdv.Troca(e2e::Compra(265), 15000);
  uint64_t gasto = morvo_test::NowMs() - t;
  ASSERT_EQ(r.rc, 0);
  EXPECT_GE(gasto, 1950u);
  EXPECT_EQ(r.resultado(), 255);
  EXPECT_EQ(r.Item('D'), "Rede Invalida");
  EXPECT_GE(a.EsperaMensagem("Erro gravacao QUEUE", 5000, mensagensAntes), 0);

  // Back up: "Queue reconectada..." and one table-load request for the one open merchant.
  ASSERT_EQ(a.EsperaRegistros(265, recriada, 1, 8000).size(), 1u);
  EXPECT_GE(a.EsperaMensagem("Queue reconectada...", 8000, mensagensAntes), 0);
  auto cargasDepois = [&] {
    auto regs = a.RegistrosModulo(265);
    size_t n = 0;
    bool depois = false;
    for (const auto &x : regs) {
      if (x.tipo == 'C') depois = true;
      if (depois && x.tipo == 'R' && x.bytes.size() > 44 && x.bytes.compare(30, 14, "SolicitaCarga;") == 0) {
        EXPECT_EQ(x.bytes.compare(20, 8, "12345678"), 0);
        ++n;
      }
    }
    return n;
  };
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return cargasDepois() >= 1; }, 5000));
  usleep(500 * 1000);
  EXPECT_EQ(cargasDepois(), 1u);

  // And the network serves again.
  r = pdv.Troca(e2e::Compra(265), 10000);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.Item('D'), "APROVADA");
}

}  // namespace
