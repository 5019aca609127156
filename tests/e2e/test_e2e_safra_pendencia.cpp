// The manager's pending confirmation (134) of a Safra sale whose frame the driver link cannot
// take, end to end: the manager, morvosafra and linkor (5.x builds) and the fake host. The driver
// is killed and the module's file channel cannot write (its key files cannot be read nor made),
// so the confirmation stays in the module's ring; the module is killed there. Everything started
// again, the module's recovery walk sends the confirmation and the host receives it, once.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "e2e_canal.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Instalacao;

void Mata(Instalacao &s, const char *programa) {
  e2e::Encerra(s.a.Programa(programa).processo, SIGKILL);
}

TEST(E2eSafraPendencia, ConfirmacaoPendenteQueODriverNaoTomouChegaDepoisDoReinicio) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova", "para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const e2e::Resposta aprovada = pdv.Troca(Instalacao::Venda("00000001"), 30000);
  ASSERT_EQ(aprovada.resultado(), 0) << s.Saidas();
  const auto vendas = s.Recebidas("1200", 1);
  ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
  const std::string nsu = vendas[0].Campo(11), mmdd = vendas[0].Campo(7).substr(0, 4);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  // The module's sale loaded the key its file channel enciphers with: it is started again once
  // the key cannot be had, the driver gone.
  Mata(s, "linkor");
  Mata(s, "safra");
  e2e::CanalArquivoSemChave semChave(s.a.raiz, e2e_safra::kIf);
  const size_t antes = s.a.MensagensOperador().size();
  s.IniciaSafra();
  ASSERT_GE(s.a.EsperaMensagem("Queue reconectada...", 20000, antes), 0) << s.a.SaidaTilbex();
  // The manager acknowledges the pending confirmation itself and hands it to the module.
  const e2e::Resposta r = pdv.Troca(Instalacao::Confirmacao(134, mmdd, nsu), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return Instalacao::Registro(nsu).bytes[RLS_ESTADO] != 2; }, 15000, 20))
      << s.Saidas();
  // Confirmed, its frame not taken by the driver link.
  EXPECT_EQ(Instalacao::Registro(nsu).bytes[RLS_ESTADO], SAFRA_ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR);
  EXPECT_TRUE(e2e::ArquivosCanal(s.a.raiz, "T-88").empty());
  Mata(s, "safra");

  semChave.Devolve();
  s.IniciaLinkor();
  s.IniciaSafra();
  // Once or twice (below), never none.
  const auto confirmacoes = s.Recebidas("1202", 1, 60000);
  ASSERT_GE(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  EXPECT_EQ(s.EsperaEstado(nsu, 132), 132);
  // A sale after the restart, from another terminal, is the marker. The module may have been
  // killed after its 134 was on disk but before its receipt reached the manager, which then
  // wrote the 134 again to the next module: the host gets the confirmation once or twice, never
  // more, and the log holds the sale once, confirmed (above).
  EXPECT_EQ(s.TrocaQuandoPronto(pdv, Instalacao::Venda("00000002")).resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("1200", 2).size(), 2u) << s.Saidas();
  const size_t vezes = s.Recebidas("1202", 1).size();
  if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
  EXPECT_TRUE(vezes == 1 || vezes == 2) << vezes;
}

}  // namespace
