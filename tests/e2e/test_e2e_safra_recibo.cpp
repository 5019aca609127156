// A Safra confirmation written into the module's queue while the module is stopped, the module
// then killed before it read it: the manager keeps the confirmation until the module's receipt,
// and writes it again to the restarted module, so the host receives it. End to end: the manager,
// morvosafra and linkor (5.x builds) and the fake host.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_fila_local.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Instalacao;

TEST(E2eSafraRecibo, ConfirmacaoNaFilaDoModuloMortoChegaAoHost) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  ASSERT_EQ(pdv.Troca(Instalacao::Venda("00000001"), 30000).resultado(), 0) << s.Saidas();
  const auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11), mmdd = vendas[0].Campo(7).substr(0, 4);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  // The module stopped whole with its queue empty; the PDV's 128 written into that queue.
  e2e::Processo &modulo = s.a.Programa("safra").processo;
  ASSERT_TRUE(e2e::ParaComMensagemNaFila(
      modulo.pid, e2e::FilaRequisicoesModulo(s.a.ipc, e2e_safra::kIf),
      [&] { return pdv.Envia(Instalacao::Confirmacao(128, mmdd, nsu)) == 0; }))
      << s.a.SaidaTilbex();
  e2e::Encerra(modulo, SIGKILL);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  s.IniciaSafra();
  const auto confirmacoes = s.Recebidas("1202", 1, 60000);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas() << s.a.SaidaTilbex();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  // A sale after the restart, from another terminal, is the marker: the confirmation reached
  // the host once (the killed module had read nothing).
  EXPECT_EQ(s.TrocaQuandoPronto(pdv, Instalacao::Venda("00000002")).resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("1200", 2).size(), 2u) << s.Saidas();
  EXPECT_EQ(s.Recebidas("1202", 1).size(), 1u);
}

}  // namespace
