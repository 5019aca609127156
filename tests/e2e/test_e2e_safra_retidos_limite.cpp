// Safra's confirmations while the host is down, more of them than the driver's hold keeps on disk
// and than the module's link keeps, end to end: the manager, morvosafra and linkor (5.x builds)
// and the fake host, both bounds scaled down by the installation's settings. The hold past its
// bound is named to the operator once; the host back, every confirmation reaches it with no
// program started again, and the next sale is approved.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "e2e_retidos.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Evento;
using e2e_safra::Instalacao;
using e2e_safra::Terminal;

constexpr int kLimiteRetidas = 3;
constexpr int kLimiteGuardados = 4;
constexpr int kConfirmacoes = 6;
constexpr char kLimite[] = "limite de 3 retidas";

TEST(E2eSafraRetidosLimite, ConfirmacoesAlemDosLimitesChegamAoHostQueVoltaSemReinicio) {
  Instalacao s;
  e2e::AcrescentaIni(s.a, "config/confcom.ini",
                     "[Geral]\r\nLimiteRetidas=" + std::to_string(kLimiteRetidas) + "\r\n");
  e2e::AcrescentaIni(s.a, "config/morvocfg.ini",
                     "[CanalDriver]\r\nLimiteGuardados=" + std::to_string(kLimiteGuardados) +
                         "\r\nSegundosReenvioGuardados=2\r\n");
  const std::vector<std::string> roteiro(kConfirmacoes, "para 1200 aprova");
  ASSERT_TRUE(s.IniciaTudo(roteiro)) << s.a.SaidaTilbex();
  e2e::MensagensColhidas mensagens(s.a.raiz);
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());

  struct Venda {
    std::string terminal, mmdd, nsu;
  };
  std::vector<Venda> vendas;
  for (int i = 1; i <= kConfirmacoes; ++i) {
    const e2e::Resposta r = s.TrocaQuandoPronto(pdv, Instalacao::Venda(Terminal(i)));
    ASSERT_EQ(r.resultado(), 0) << "sale " << i << "\n" << s.Saidas();
    const auto recebidas = s.Recebidas("1200", static_cast<size_t>(i));
    ASSERT_EQ(recebidas.size(), static_cast<size_t>(i)) << s.Saidas();
    vendas.push_back({Terminal(i), recebidas[i - 1].Campo(7).substr(0, 4),
                      recebidas[i - 1].Campo(11)});
    ASSERT_EQ(s.EsperaEstado(vendas.back().nsu, 2), 2);
  }

  // The host goes away; every sale is confirmed while it is away.
  e2e::Encerra(s.a.Programa("host").processo, SIGKILL);
  ASSERT_TRUE(e2e::EsperaAuditDriver(s.a.raiz, "Encerrou conexao")) << s.Saidas();
  for (const Venda &v : vendas) {
    ASSERT_EQ(pdv.Envia(Instalacao::Confirmacao(128, v.mmdd, v.nsu, v.terminal)), 0);
    ASSERT_EQ(s.EsperaEstado(v.nsu, 4, 30000), 4) << v.terminal << "\n" << s.Saidas();
    mensagens.Colhe();  // taken as they come: the programs have few free names
  }
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        return e2e::ArquivosRetidos(s.a.raiz, e2e_safra::kRedeHost).size() ==
               static_cast<size_t>(kLimiteRetidas);
      },
      30000, 20))
      << s.Saidas();
  ASSERT_TRUE(mensagens.Espera(kLimite)) << mensagens.Todas() << s.Saidas();

  // The host back, and nothing else started again: every confirmation reaches it, then a sale.
  const size_t prontos = e2e::VezesNaSaida(s.a, "host", "pronto");
  ASSERT_TRUE(s.IniciaHost({"para 1200 aprova"}));
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] { return e2e::VezesNaSaida(s.a, "host", "pronto") > prontos; }, 10000));
  const auto confirmacoes = s.Recebidas("1202", kConfirmacoes, 120000);
  std::map<std::string, int> vezes;
  for (const Evento &e : confirmacoes) ++vezes[e.Campo(11)];
  for (const Venda &v : vendas) {
    EXPECT_GE(vezes[v.nsu], 1) << "the confirmation of " << v.terminal << " never came\n"
                               << s.Saidas();
    if (vezes[v.nsu] > 1)
      std::cout << "A confirmacao " << v.terminal << " chegou ao host " << vezes[v.nsu]
                << " vezes\n";
  }
  EXPECT_EQ(s.TrocaQuandoPronto(pdv, Instalacao::Venda(Terminal(99))).resultado(), 0)
      << s.Saidas();
  EXPECT_TRUE(e2e::ArquivosRetidos(s.a.raiz, e2e_safra::kRedeHost).empty());
  s.Para();
  EXPECT_EQ(mensagens.Vezes(kLimite), 1u) << mensagens.Todas();
}

}  // namespace
