// A Safra sale refused by its PDV (129) or by the manager (135), or whose host answer never came,
// is reversed once whatever ends, end to end: the manager, morvosafra, linkor (5.x builds) and
// the fake host. Where a case says so the module ends where the test's fault point sets it
// (before anything of the reversal is written, or with the reversal's record written and the
// sale's own state not), and is started again: the manager hands again what the module never gave
// its receipt for, and the module's recovery reverses what an earlier run left in progress. The
// host gets the sale's reversal under one NSU, and the log holds one reversal record for it.
// ctest: shards 4
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_desfazimento.h"
#include "e2e_safra.h"

namespace {

using e2e_safra::Instalacao;

using Fim = e2e::FimDesfazimento;
using Caso = e2e::CasoDesfazimento;
using e2e::PontoDeFalha;

void DesfazUmaVez(const Caso &c) {
  const bool timeout = c.tipo == 0;
  Instalacao s(timeout ? 3 : 60);
  ASSERT_TRUE(s.IniciaTudo({timeout ? "para 1200 silencio" : "para 1200 aprova", "para 1200 aprova",
                            "padrao aprova"},
                           PontoDeFalha(c.fim)))
      << s.a.SaidaTilbex();
  e2e::Pdv pdv(s.a.porta, PC_PROTECAO_ENCADEADA);
  ASSERT_TRUE(pdv.conectado());
  // A sale the host leaves unanswered waits for no reply.
  if (timeout) {
    ASSERT_EQ(pdv.Envia(Instalacao::Venda("00000001")), 0);
  }
  const auto venda = timeout ? s.Recebidas("1200", 1, 30000).at(0) : s.VendaAprovada(pdv, "00000001", 1);
  const std::string nsu = venda.Campo(11), mmdd = venda.Campo(7).substr(0, 4);
  ASSERT_FALSE(nsu.empty()) << s.Saidas();
  if (!timeout) {
    ASSERT_EQ(s.EsperaEstado(nsu, 2), 2) << s.Saidas();
    for (int i = 0; i < c.vezes; ++i) {
      const std::string recusa = Instalacao::Confirmacao(c.tipo, mmdd, nsu);
      if (c.tipo == 129) {
        EXPECT_EQ(pdv.Envia(recusa), 0);
      } else {
        // The manager acknowledges the pending refusal itself and hands it to the module.
        EXPECT_EQ(pdv.Troca(recusa, 30000).rc, 0) << s.a.SaidaTilbex();
      }
    }
  }
  if (c.fim != Fim::kNenhum) {
    ASSERT_TRUE(e2e::EsperaFim(s.a.Programa("safra").processo, 30000)) << s.Saidas();
    // Where it ended: the sale as it was, and its reversal's record written or not.
    EXPECT_EQ(Instalacao::Registro(nsu).bytes[RLS_ESTADO], timeout ? 1 : 2);
    EXPECT_EQ(Instalacao::ReversoesDe(nsu, mmdd), c.fim == Fim::kGravado ? 1 : 0);
    s.IniciaSafra();
  }
  const auto reversoes = s.Recebidas("1420", 1, 60000);
  ASSERT_GE(reversoes.size(), 1u) << s.Saidas();
  EXPECT_EQ(s.EsperaEstado(nsu, c.final, 30000), c.final) << s.Saidas();
  // A sale from another terminal is the marker: what the refusal sent reached the host before it.
  e2e::Pdv outro(s.a.porta, PC_PROTECAO_ENCADEADA);
  const e2e::Resposta marco = s.VendaQuandoPronto(outro, "00000002");
  EXPECT_EQ(marco.resultado(), 0) << s.Saidas();
  ASSERT_EQ(s.Recebidas("1200", 2).size(), 2u) << s.Saidas();
  // One reversal, perhaps sent more than once (the host answers a repeat), never a second NSU.
  std::set<std::string> nsus;
  for (const auto &r : s.Recebidas("1420", 1)) nsus.insert(r.Campo(11));
  EXPECT_EQ(nsus.size(), 1u) << s.Saidas();
  EXPECT_EQ(Instalacao::ReversoesDe(nsu, mmdd), 1);
  s.Para();
}

// Handed twice; and handed again after an end that left the reversal's record and the sale still
// approved.
TEST(E2eSafraDesfazimento, RecusasRepetidasDesfazemUmaVez) { DesfazUmaVez({135, Fim::kNenhum, 2, 134}); }
TEST(E2eSafraDesfazimento, NaoConfirmacaoEntregueDeNovoDepoisDoFimDesfazUmaVez) {
  DesfazUmaVez({129, Fim::kGravado, 1, 6});
}
TEST(E2eSafraDesfazimento, RecusaEntregueDeNovoDepoisDoFimDesfazUmaVez) {
  DesfazUmaVez({135, Fim::kGravado, 1, 134});
}

// The host's time-out: the module ends before the reversal's record; its recovery finds the sale
// in progress and reverses it.
TEST(E2eSafraDesfazimento, TimeoutComOModuloMortoAntesDoDesfazimento) { DesfazUmaVez({0, Fim::kAntes, 0, 6}); }

}  // namespace
