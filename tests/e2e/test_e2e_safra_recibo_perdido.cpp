// Safra's confirmations whose receipts from the driver are lost on their way to the module, more
// of them than the module's link keeps, end to end: the manager, morvosafra and linkor (5.x
// builds) and the fake host. The link's bound and period are scaled down by the installation's
// settings and the driver loses every receipt it writes (its fault point). The keep fills, is
// named to the operator once and stops nothing: every confirmation reaches the host exactly once
// and the sales after them are approved, while the kept ones go again each period and the driver,
// which remembers what it took for twice that period from each sighting, sends none of them to
// the host again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;
using e2e_safra::Terminal;

constexpr int kLimite = 3;
constexpr int kConfirmacoes = 2 * kLimite;
constexpr char kCheia[] = "limite de 3 mensagens sem recibo do driver";

TEST(E2eSafraReciboPerdido, GuardaCheiaEDitaUmaVezNaoParaAsVendasEAsConfirmacoesChegam) {
  Instalacao s;
  e2e::AcrescentaIni(s.a, "config/morvocfg.ini",
                     "[CanalDriver]\r\nLimiteGuardados=" + std::to_string(kLimite) +
                         "\r\nSegundosReenvioGuardados=2\r\n");
  ASSERT_TRUE(s.IniciaHost(std::vector<std::string>(kConfirmacoes + 1, "para 1200 aprova")));
  s.IniciaLinkor({"MORVO_FAULT_POINTS=linkor_recibo_perdido:0:1000000"});
  s.IniciaSafra();
  s.a.IniciaTilbex();
  ASSERT_TRUE(s.a.EsperaPorta(20000)) << s.a.SaidaTilbex();
  e2e::MensagensColhidas mensagens(s.a.raiz);
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  // Each sale approved, then confirmed: past the keep's bound the sales still reach the host.
  std::map<std::string, int> confirmadas;  // NSU -> its terminal
  for (int i = 1; i <= kConfirmacoes; ++i) {
    const e2e::Resposta r = s.TrocaQuandoPronto(pdv, Instalacao::Venda(Terminal(i)));
    ASSERT_EQ(r.resultado(), 0) << "sale " << i << "\n" << s.Saidas() << mensagens.Todas();
    const auto vendas = s.Recebidas("1200", static_cast<size_t>(i));
    ASSERT_EQ(vendas.size(), static_cast<size_t>(i)) << s.Saidas();
    const Evento &v = vendas[i - 1];
    const std::string nsu = v.Campo(11);
    ASSERT_EQ(s.EsperaEstado(nsu, 2), 2);
    ASSERT_EQ(pdv.Envia(Instalacao::Confirmacao(128, v.Campo(7).substr(0, 4), nsu, Terminal(i))),
              0);
    ASSERT_EQ(s.EsperaEstado(nsu, 4, 30000), 4) << "confirmation " << i << "\n" << s.Saidas();
    confirmadas[nsu] = i;
    mensagens.Colhe();  // taken as they come: the programs have few free names
  }
  // The network keeps approving.
  const e2e::Resposta depois = s.TrocaQuandoPronto(pdv, Instalacao::Venda(Terminal(99)));
  EXPECT_EQ(depois.resultado(), 0) << s.Saidas() << mensagens.Todas();
  // Their receipts lost, the kept confirmations go again each period: the driver reads each
  // one three more times, the last more than twice the period after it was taken.
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] { return e2e::QuadrosLidosAoMenos(s.a.raiz, 4) >= static_cast<size_t>(kConfirmacoes); },
      60000, 100))
      << s.Saidas();

  // Every confirmation reached the host; once, over the whole run, counted when every program
  // has ended.
  EXPECT_GE(s.Recebidas("1202", kConfirmacoes, 60000).size(), static_cast<size_t>(kConfirmacoes))
      << s.Saidas();
  EXPECT_TRUE(mensagens.Espera(kCheia)) << mensagens.Todas();
  s.Para();
  const auto recebidas = s.Recebidas("1202", kConfirmacoes, 0);
  std::map<std::string, int> vezes;
  for (const Evento &e : recebidas) ++vezes[e.Campo(11)];
  for (const auto &[nsu, terminal] : confirmadas)
    EXPECT_EQ(vezes[nsu], 1) << "the confirmation of sale " << terminal << " reached the host "
                             << vezes[nsu] << " times";
  EXPECT_EQ(recebidas.size(), static_cast<size_t>(kConfirmacoes));
  // The driver knew each repeat itself: none reached its host connection, whose own table
  // refuses the same bytes only for a few seconds ("dupl" in the audit trail).
  EXPECT_EQ(e2e::VezesAuditDriver(s.a.raiz, "dupl "), 0u);
  EXPECT_EQ(mensagens.Vezes(kCheia), 1u) << mensagens.Todas();
}

}  // namespace
