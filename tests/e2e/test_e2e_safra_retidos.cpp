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

// A sale of the terminal the host approves, the `n`-th 1200 it receives.
Evento Aprovada(Instalacao &s, e2e::Pdv &pdv, const std::string &terminal, size_t n) {
  const e2e::Resposta r = pdv.Troca(Instalacao::Venda(terminal), 30000);
  EXPECT_EQ(r.resultado(), 0) << ::testing::PrintToString(r.itens) << s.Saidas();
  const auto vendas = s.Recebidas("1200", n);
  EXPECT_EQ(vendas.size(), n) << s.Saidas();
  return vendas.size() < n ? Evento{} : vendas[n - 1];
}

TEST(E2eSafraRetidos, ConfirmacaoRetidaComHostForaChegaDepoisDoDriverMorto) {
  Instalacao s;
  ASSERT_TRUE(s.IniciaTudo({"para 1200 aprova"})) << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  const Evento venda = Aprovada(s, pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11);
  ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);

  ASSERT_NO_FATAL_FAILURE(e2e::DriverRetemEMorre(s, e2e_safra::kRedeHost, [&] {
    EXPECT_EQ(pdv.Envia(Instalacao::Confirmacao(128, venda.Campo(7).substr(0, 4), nsu)), 0);
  }));
  EXPECT_EQ(s.EsperaEstado(nsu, 4), 4);
  ASSERT_TRUE(e2e::VoltamHostEDriver(s, {"para 1200 aprova"})) << s.Saidas();
  const auto confirmacoes = s.Recebidas("1202", 1, 30000);
  ASSERT_GE(confirmacoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(confirmacoes[0].Campo(11), nsu);
  // A sale after the return is the marker: the held frame reached the host before it.
  Aprovada(s, pdv, "00000002", 2);
  const size_t vezes = s.Recebidas("1202", 1).size();
  // A host may get a confirmation twice (the module hands it again when it did not see the
  // driver's receipt), never none; the sale stays one, confirmed.
  if (vezes > 1) std::cout << "A confirmacao chegou ao host " << vezes << " vezes\n";
  EXPECT_LE(vezes, 2u);
  EXPECT_EQ(Instalacao::Registro(nsu).bytes[RLS_ESTADO], 4);
  EXPECT_TRUE(e2e::ArquivosRetidos(s.a.raiz, e2e_safra::kRedeHost).empty());
  s.Para();
  const auto achados = e2e::ArquivosComTextoDesembaralhado(
      s.a.raiz, {e2e_safra::kCartao, e2e_safra::kMeioCartao}, "host.");
  EXPECT_TRUE(achados.empty()) << ::testing::PrintToString(achados);
}

}  // namespace
