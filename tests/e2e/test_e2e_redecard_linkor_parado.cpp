// Redecard's confirmation the module wrote into the driver's queue while the driver read
// nothing outlives the driver, end to end: the manager, the Redecard module of either layout and
// linkor (5.x builds) and the fake host. The driver is stopped, the PDV confirms, the module hands the 0202
// over (its record says so) and the driver is killed unread; the driver started again, the host
// receives the confirmation, before a sale made after the return.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"
#include "e2e_retidos.h"

namespace {

using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

void ConfirmacaoNaFilaDoDriverMortoChegaAoHost(const ModuloRedecard &modulo) {
  Instalacao s(60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova", "para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  e2e::Processo &linkor = s.a.Programa("linkor").processo;
  ASSERT_EQ(kill(linkor.pid, SIGSTOP), 0);
  EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu, "00000001")), 0);
  // The module's record reaches its confirmed state once the frame is in the driver's queue.
  ASSERT_EQ(s.EsperaEstado(v.nsu, 4, 30000), 4) << s.Saidas();
  e2e::Encerra(linkor, SIGKILL);
  s.IniciaLinkor();

  ASSERT_NO_FATAL_FAILURE(e2e_redecard::ConfirmacaoChegaAoHost(s, pdv, v));
}

TEST(E2eRedecardLinkorParado, ConfirmacaoNaFilaDoDriverMortoSemLerChegaAoHost) {
  ConfirmacaoNaFilaDoDriverMortoChegaAoHost(e2e_redecard::L0601Legado());
}

TEST(E2eRedecardLinkorParado, ConfirmacaoL0503NaFilaDoDriverMortoSemLerChegaAoHost) {
  ConfirmacaoNaFilaDoDriverMortoChegaAoHost(
      {MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503});
}

}  // namespace
