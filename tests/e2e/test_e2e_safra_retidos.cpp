// Safra's confirmation held by the driver for a host that is down outlives the driver, end to
// end: the manager, morvosafra and linkor (5.x builds) and the fake host. The host goes away
// after a sale's approval, the PDV confirms, the driver holds the 1202 on disk and is killed;
// host and driver started again, the host receives the confirmation, before a sale made after
// the return, and no file of the root shows the card.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_canal.h"
#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;

TEST(E2eSafraRetidos, ConfirmacaoRetidaComHostForaChegaDepoisDoDriverMorto) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = s.VendaAprovada(pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  ASSERT_NO_FATAL_FAILURE(e2e::DriverRetemEMorre(s, e2e_safra::kRedeHost, [&] {
    EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, venda.Campo(7).substr(0, 4), nsu)), 0);
  }));
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  ASSERT_TRUE(e2e::VoltamHostEDriver(s, {"para 1200 aprova"})) << s.Saidas();
  ASSERT_NO_FATAL_FAILURE(s.ConfirmacaoChegaAoHost(pdv, nsu));
  EXPECT_TRUE(e2e::ArquivosRetidos(s.a.raiz, e2e_safra::kRedeHost).empty());
  s.Para();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_safra::kCartao, e2e_safra::kMeioCartao}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
}

}  // namespace
