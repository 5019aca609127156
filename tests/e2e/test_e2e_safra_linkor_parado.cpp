// Safra's confirmation the module wrote into the driver's queue while the driver read nothing
// outlives the driver, end to end: the manager, morvosafra and linkor (5.x builds) and the fake
// host. The driver is stopped, the PDV confirms, the module hands the 1202 over (its record says
// so) and the driver is killed unread; the driver started again, the host receives the
// confirmation, before a sale made after the return.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

// A sale of the terminal the host approves, the `n`-th 1200 it receives.
Evento Aprovada(Instalacao &s, e2e::Pdv &pdv, const std::string &terminal, size_t n) {
  const e2e::Resposta r = pdv.Troca(Instalacao::Venda(terminal), 30000);
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  const auto vendas = s.Recebidas("1200", n);
  EXPECT_EQ(vendas.size(), n) << s.Saidas();
  return vendas.size() < n ? Evento{} : vendas[n - 1];
}

TEST(E2eSafraLinkorParado, ConfirmacaoNaFilaDoDriverMortoSemLerChegaAoHost) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = Aprovada(s, pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  e2e::Processo &linkor = s.a.Programa("linkor").processo;
  ASSERT_EQ(kill(linkor.pid, SIGSTOP), 0);
  EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, venda.Campo(7).substr(0, 4), nsu)), 0);
  // The module's record reaches its confirmed state once the frame is in the driver's queue.
  ASSERT_EQ(s.EsperaEstado(nsu, 4, 30000), 4) << s.Saidas();
  e2e::Encerra(linkor, SIGKILL);
  s.IniciaLinkor();

  const auto confirmacoes = s.Recebidas("1202", 1, 60000);
  ASSERT_GE(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  // A sale after the return is the marker: the confirmation reached the host before it.
  Aprovada(s, pdv, "00000002", 2);
  const size_t vezes = s.Recebidas("1202", 1).size();
  // A host may get a confirmation twice, never none; the sale stays one, confirmed.
  if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
  EXPECT_LE(vezes, 2u);
  EXPECT_EQ(Instalacao::Registro(nsu).bytes[RLS_ESTADO], 4);
}

}  // namespace
