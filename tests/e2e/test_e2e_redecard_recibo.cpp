// A Redecard confirmation written into the module's queue while the module is stopped, the
// module then killed before it read it: the manager keeps the confirmation until the module's
// receipt and writes it again to the restarted module, so the host receives it. End to end on
// both layouts: the manager, the Redecard module and linkor (5.x builds) and the fake host.
// ctest: shards 2 (each case a test of its own)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_fila_local.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"

namespace {

using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

constexpr int kRede = 5;  // the module's network: its queues

void ConfirmacaoNaFilaDoModuloMortoChegaAoHost(const ModuloRedecard &programa) {
  Instalacao s(60, "", programa);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, redecard::ESTADO_APROVADA), redecard::ESTADO_APROVADA);

  // The module stopped whole with its queue empty; the PDV's 128 written into that queue.
  e2e::Processo &modulo = s.a.Programa("redecard").processo;
  ASSERT_TRUE(e2e::ParaComMensagemNaFila(
      modulo.pid, e2e::FilaRequisicoesModulo(s.a.ipc, kRede), [&] {
        return pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu, "00000001")) == 0;
      }))
      << s.a.SaidaTilbex();
  e2e::Encerra(modulo, SIGKILL);
  ASSERT_EQ(s.EsperaEstado(v.nsu, redecard::ESTADO_APROVADA), redecard::ESTADO_APROVADA);

  s.IniciaRedecard();
  const auto confirmacoes = s.Recebidas("0202", 1, 60000);
  ASSERT_EQ(confirmacoes.size(), 1u) << s.Saidas() << s.a.SaidaTilbex();
  EXPECT_EQ(confirmacoes[0].Campo(11), v.nsu);
  EXPECT_EQ(s.EsperaEstado(v.nsu, 4), 4);
  // A sale after the restart, from another terminal, is the marker: the confirmation reached
  // the host once (the killed module had read nothing).
  EXPECT_EQ(s.TrocaQuandoPronto(pdv, VendaCredito("00000002")).resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("0200", 2).size(), 2u) << s.Saidas();
  EXPECT_EQ(s.Recebidas("0202", 1).size(), 1u);
}

TEST(E2eRedecardRecibo, ConfirmacaoNaFilaDoModuloMortoChegaAoHost) {
  ConfirmacaoNaFilaDoModuloMortoChegaAoHost(e2e_redecard::L0601Legado());
}

TEST(E2eRedecardRecibo, ConfirmacaoL0503NaFilaDoModuloMortoChegaAoHost) {
  ConfirmacaoNaFilaDoModuloMortoChegaAoHost(
      {MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503});
}

}  // namespace
