// Redecard's confirmation held by the driver for a host that is down outlives the driver, end to
// end: the manager, morvoredecardl0601 and linkor (5.x builds) and the fake host. The host goes
// away after a sale's approval, the PDV confirms, the driver holds the 0202 on disk and is
// killed; host and driver started again, the host receives the confirmation, before a sale made
// after the return, and no file of the root shows the card.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_canal.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"
#include "e2e_retidos.h"

namespace {

using e2e_redecard::Instalacao;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

TEST(E2eRedecardRetidos, ConfirmacaoRetidaComHostForaChegaDepoisDoDriverMorto) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 0200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  const Venda v = VendaAprovada(s, pdv, VendaCredito("00000001"));
  ASSERT_EQ(s.EsperaEstado(v.nsu, 2), 2);

  ASSERT_NO_FATAL_FAILURE(e2e::DriverRetemEMorre(s, e2e_redecard::kRedeHost, [&] {
    EXPECT_EQ(pdv.Envia(e2e_redecard::Confirmacao(128, 48, v.mmdd, v.nsu, "00000001")), 0);
  }));
  EXPECT_EQ(s.EsperaEstado(v.nsu, 4), 4);
  ASSERT_TRUE(e2e::VoltamHostEDriver(s, {"para 0200 aprova"})) << s.Saidas();
  ASSERT_NO_FATAL_FAILURE(e2e_redecard::ConfirmacaoChegaAoHost(s, pdv, v));
  EXPECT_TRUE(e2e::ArquivosRetidos(s.a.raiz, e2e_redecard::kRedeHost).empty());
  s.Para();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_redecard::kCartao, e2e_redecard::kMeioCartao, e2e_redecard::kTrilha},
      "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
}

}  // namespace
