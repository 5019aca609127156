// The manager's pending confirmation (134) of a Redecard sale whose frame the driver link cannot
// take, end to end on both layouts: the manager, the Redecard module and linkor (5.x builds) and
// the fake host. The driver is killed and the module's file channel cannot write (its key files
// cannot be read nor made), so the confirmation stays in the module's ring; the module is killed
// there. Everything started again, the module's start-up scan sends the confirmation and the
// host receives it, once.
// ctest: shards 2 (each case a test of its own)
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "e2e_canal.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"

namespace {

using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

constexpr int kRede = 5;  // the module's network: its driver link and its key files

void Mata(Instalacao &s, const char *programa) {
  e2e::Encerra(s.a.Programa(programa).processo, SIGKILL);
}

void ConfirmacaoPendenteChegaDepoisDoReinicio(const ModuloRedecard &modulo) {
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, redecard::ESTADO_APROVADA), redecard::ESTADO_APROVADA);

  // The module is started again once the key its file channel enciphers with cannot be had (a
  // key it had loaded it would keep), the driver gone.
  Mata(s, "linkor");
  Mata(s, "redecard");
  e2e::CanalArquivoSemChave semChave(s.a.raiz, kRede);
  const size_t antes = s.a.MensagensOperador().size();
  s.IniciaRedecard();
  ASSERT_GE(s.a.EsperaMensagem("Queue reconectada...", 20000, antes), 0) << s.a.SaidaTilbex();
  // The manager acknowledges the pending confirmation itself and hands it to the module.
  const e2e::Resposta r =
      pdv.Troca(e2e_redecard::Confirmacao(134, 48, v.mmdd, v.nsu, "00000001"), 30000);
  ASSERT_EQ(r.rc, 0) << s.a.SaidaTilbex();
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        return Instalacao::Registro(v.nsu).bytes[redecard::RLR_ESTADO] != redecard::ESTADO_APROVADA;
      },
      15000, 20))
      << s.Saidas();
  // Confirmed, its frame not taken by the driver link.
  EXPECT_EQ(Instalacao::Registro(v.nsu).bytes[redecard::RLR_ESTADO],
            redecard::ESTADO_PENDENTE_CONFIRMADA_A_ENVIAR);
  EXPECT_TRUE(e2e::ArquivosCanal(s.a.raiz, "TX5-").empty());
  Mata(s, "redecard");

  semChave.Devolve();
  s.IniciaLinkor();
  s.IniciaRedecard();
  // Once or twice (below), never none.
  const auto confirmacoes = s.Recebidas("0202", 1, 60000);
  ASSERT_GE(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
  EXPECT_EQ(s.EsperaEstado(v.nsu, redecard::ESTADO_PENDENTE_CONFIRMADA),
            redecard::ESTADO_PENDENTE_CONFIRMADA);
  // A sale after the restart, from another terminal, is the marker. The module may have been
  // killed after its 134 was on disk but before its receipt reached the manager, which then
  // wrote the 134 again to the next module: the host gets the confirmation once or twice, never
  // more, and the log holds the sale once, confirmed (above).
  const e2e::Resposta marco = s.TrocaQuandoPronto(pdv, VendaCredito("00000002"));
  EXPECT_EQ(marco.resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("0200", 2).size(), 2u) << s.Saidas();
  const size_t vezes = s.Recebidas("0202", 1).size();
  if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
  EXPECT_TRUE(vezes == 1 || vezes == 2) << vezes;
}

TEST(E2eRedecardPendencia, ConfirmacaoPendenteQueODriverNaoTomouChegaDepoisDoReinicio) {
  ConfirmacaoPendenteChegaDepoisDoReinicio(e2e_redecard::L0601Legado());
}

TEST(E2eRedecardPendencia, ConfirmacaoPendenteL0503QueODriverNaoTomouChegaDepoisDoReinicio) {
  ConfirmacaoPendenteChegaDepoisDoReinicio({MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503});
}

}  // namespace
