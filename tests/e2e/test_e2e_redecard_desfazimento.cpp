// A Redecard sale refused by its PDV (129) or by the manager (135), or whose host answer never
// came, is reversed once whatever ends, end to end: the manager, the Redecard module, linkor
// (5.x builds) and the fake host. Where a case says so the module ends where the test's fault
// point sets it (before anything of the reversal is written, or with the reversal's record
// written and the sale's own state not), and is started again: the manager hands again what the
// module never gave its receipt for, and the module's start reverses what an earlier run left in
// progress. The host gets the sale's reversal under one NSU, and the log holds one reversal record
// for the sale.
// ctest: shards 8
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_desfazimento.h"
#include "e2e_redecard.h"
#include "e2e_redecard_cenarios.h"

namespace {

using e2e_redecard::Instalacao;
using e2e_redecard::ModuloRedecard;
using e2e_redecard::Venda;
using e2e_redecard::VendaAprovada;
using e2e_redecard::VendaCredito;

ModuloRedecard L0503() { return {MORVO_REDECARD_L0503_LEGADO, &redecard::LAYOUT_L0503}; }

using Fim = e2e::FimDesfazimento;
using Caso = e2e::CasoDesfazimento;
using e2e::PontoDeFalha;

void Recusa(Instalacao &s, e2e::Pdv &pdv, uint8_t tipo, const Venda &v) {
  const std::string msg = e2e_redecard::Confirmacao(tipo, 48, v.mmdd, v.nsu, "00000001");
  if (tipo == 129) {
    EXPECT_EQ(pdv.Envia(msg), 0);
  } else {
    // The manager acknowledges the pending refusal itself and hands it to the module.
    EXPECT_EQ(pdv.Troca(msg, 30000).rc, 0) << s.a.SaidaTilbex();
  }
}

void DesfazUmaVez(const ModuloRedecard &modulo, const Caso &c) {
  const bool timeout = c.tipo == 0;
  Instalacao s(timeout ? 3 : 60, "", modulo);
  ASSERT_TRUE(s.IniciaTudo({timeout ? "para 0200 silencio" : "para 0200 aprova", "para 0200 aprova",
                            "padrao aprova"},
                           PontoDeFalha(c.fim)))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ESQUEMA2);
  ASSERT_TRUE(pdv.conectado());
  Venda v;
  if (timeout) {
    ASSERT_EQ(pdv.Envia(VendaCredito("00000001")), 0);
    const auto vendas = s.Recebidas("0200", 1, 30000);
    ASSERT_EQ(vendas.size(), 1u) << s.Saidas();
    v = {vendas[0].Campo(7).substr(0, 4), vendas[0].Campo(11)};
  } else {
    v = VendaAprovada(s, pdv, VendaCredito("00000001"));
    ASSERT_EQ(s.EsperaEstado(v.nsu, redecard::ESTADO_APROVADA), redecard::ESTADO_APROVADA);
    for (int i = 0; i < c.vezes; ++i) Recusa(s, pdv, c.tipo, v);
  }
  if (c.fim != Fim::kNenhum) {
    ASSERT_TRUE(e2e::EsperaFim(s.a.Programa("redecard").processo, 30000)) << s.Saidas();
    // Where it ended: the sale as it was, and its reversal's record written or not.
    EXPECT_EQ(Instalacao::Registro(v.nsu).bytes[redecard::RLR_ESTADO],
              timeout ? redecard::ESTADO_PENDENTE : redecard::ESTADO_APROVADA);
    EXPECT_EQ(Instalacao::ReversoesDe(v.nsu, v.mmdd), c.fim == Fim::kGravado ? 1 : 0);
    s.IniciaRedecard();
  }
  const auto reversoes = s.Recebidas("0420", 1, 60000);
  ASSERT_GE(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(s.EsperaEstado(v.nsu, c.final, 30000), c.final) << s.Saidas();
  // A sale from another terminal is the marker: what the refusal sent reached the host before it.
  e2e::Pdv outro(s.a.porta, PC_PROTECAO_ESQUEMA2);
  const e2e::Resposta marco = s.TrocaQuandoPronto(outro, VendaCredito("00000002"));
  EXPECT_EQ(marco.resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("0200", 2).size(), 2u) << s.Saidas();
  // One reversal, perhaps sent more than once (the host answers a repeat), never a second NSU.
  std::set<std::string> nsus;
  for (const auto &r : s.Recebidas("0420", 1)) nsus.insert(r.Campo(11));
  EXPECT_EQ(nsus.size(), 1u) << s.Saidas();
  EXPECT_EQ(Instalacao::ReversoesDe(v.nsu, v.mmdd), 1);
  s.Para();
}

constexpr uint8_t kDesfeita = redecard::ESTADO_DESFEITA;
constexpr uint8_t kRecusada = redecard::ESTADO_PENDENTE_NAO_CONFIRMADA;

// The module ends after the batch its refusal was handled in was committed, before the reversal's
// record: the manager had no receipt for the refusal and hands it again.
TEST(E2eRedecardDesfazimento, NaoConfirmacaoDoPdvComOModuloMortoAntesDoDesfazimento) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {129, Fim::kAntes, 1, kDesfeita});
}
TEST(E2eRedecardDesfazimento, RecusaDoGerenteComOModuloMortoAntesDoDesfazimento) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {135, Fim::kAntes, 1, kRecusada});
}
TEST(E2eRedecardDesfazimento, NaoConfirmacaoDoPdvL0503ComOModuloMortoAntesDoDesfazimento) {
  DesfazUmaVez(L0503(), {129, Fim::kAntes, 1, kDesfeita});
}
TEST(E2eRedecardDesfazimento, RecusaDoGerenteL0503ComOModuloMortoAntesDoDesfazimento) {
  DesfazUmaVez(L0503(), {135, Fim::kAntes, 1, kRecusada});
}

// Handed twice; and handed again after an end that left the reversal's record and the sale still
// approved.
TEST(E2eRedecardDesfazimento, RecusasRepetidasDesfazemUmaVez) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {135, Fim::kNenhum, 2, kRecusada});
}
TEST(E2eRedecardDesfazimento, NaoConfirmacaoEntregueDeNovoDepoisDoFimDesfazUmaVez) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {129, Fim::kGravado, 1, kDesfeita});
}
TEST(E2eRedecardDesfazimento, RecusaEntregueDeNovoDepoisDoFimDesfazUmaVez) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {135, Fim::kGravado, 1, kRecusada});
}

// The host's time-out: the module ends before the reversal's record; its start finds the sale in
// progress and reverses it.
TEST(E2eRedecardDesfazimento, TimeoutComOModuloMortoAntesDoDesfazimento) {
  DesfazUmaVez(e2e_redecard::L0601Legado(), {0, Fim::kAntes, 0, kDesfeita});
}

}  // namespace
