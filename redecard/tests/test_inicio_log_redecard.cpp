// The start-up scan names a sale an earlier run left approved without the PDV's word, and leaves
// it as it is; after the driver's return the reversals of the retry table go out at once.
#include <gtest/gtest.h>

#include <string>

#include "desfaz_redecard.h"
#include "desfaz_teste.h"
#include "inicio_log_redecard.h"
#include "timeouts_redecard.h"

using namespace redecard;
using redecard_teste::DesfazTeste;
using redecard_teste::kEmpresaDesfaz;

namespace {

class InicioLog : public DesfazTeste {
 protected:
  static void Varre() {
    TrataLeTodoLog();
    LiberaLeTodoLog();
    ASSERT_TRUE(morvo_test::WaitUntil([] { return LeTodoLogEmCurso() == 0; }, 10000));
  }
  // A sale in the state, written at the time of day ("hhmmss"); its NSU.
  static std::string Venda(uint8_t estado, const char *hora) {
    RegLogRedecard r = Registro(48, estado);
    GravaCampoRegLog(&r, RLR_HORA, 6, hora);
    return Insere(r, Complemento());
  }
  static std::string Aviso(const std::string &nsu) {
    return "Transacao aprovada sem confirmacao do PDV: empresa 00000001 terminal TERM0001 data " +
           Hoje() + " NSU " + nsu + " valor 000000001000";
  }
};

// The clock stands at 10:00:00: the sale of 09:59:59 is an earlier run's, the one of 10:00:01 this
// run's own (its PDV has seconds to answer); a pending or finished sale is nothing of this kind.
TEST_F(InicioLog, AnApprovedSaleOfAnEarlierRunIsNamedToTheOperatorAndInTheAuditTrail) {
  const std::string anterior = Venda(ESTADO_APROVADA, "095959");
  const std::string desta = Venda(ESTADO_APROVADA, "100001");
  const std::string confirmada = Venda(ESTADO_FINALIZADA, "090000");
  redecard_teste::Canais canais;
  ASSERT_NO_FATAL_FAILURE(Varre());
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, Aviso(anterior)), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, Aviso(anterior)), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "Transacao aprovada sem confirmacao do PDV"), 1);
  EXPECT_EQ(canais.Conta(TRACE_ESCREVEMENSAGEM, "Transacao aprovada sem confirmacao do PDV"), 1);
  // Left for the PDV's pending confirmation, refusal or undo: nothing changes, nothing is sent.
  EXPECT_EQ(Le(anterior).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(Le(desta).bytes[RLR_ESTADO], ESTADO_APROVADA);
  EXPECT_EQ(Le(confirmada).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(QuantidadeTabDesfazimento(), 0u);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
}

TEST_F(InicioLog, AfterTheDriversReturnEveryReversalOfTheRetryTableIsDueAtOnce) {
  const std::string reversao =
      Insere(Registro(CODIGO_DESFAZIMENTO, ESTADO_PENDENTE), Complemento());
  ASSERT_EQ(InsereTabDesfazimento(reversao.c_str(), Hoje().c_str(), kEmpresaDesfaz, 0), 1);
  relogio_.Advance(1);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 0);  // its next try is 600 s away
  uint32_t i = 0;
  ASSERT_EQ(ProcuraTabDesfazimento(reversao.c_str(), kEmpresaDesfaz, &i), 1);
  const int64_t antes = EntradaDesfazimento(i)->proximaTentativa;

  AvisoRetornoDriver(rede_);
  ASSERT_TRUE(morvo_test::WaitUntil(
      [&] {
        TravaTransacao trava(&processo_);
        uint32_t j = 0;
        return ProcuraTabDesfazimento(reversao.c_str(), kEmpresaDesfaz, &j) == 1 &&
               EntradaDesfazimento(j)->proximaTentativa < antes;
      },
      10000));
  relogio_.Advance(1);
  EXPECT_EQ(PassoDesfazimento(m_.ctx), 1);
  EXPECT_EQ(Enviada().mti, "0420");
  EXPECT_EQ(QuantidadeTabDesfazimento(), 1u);  // until the host's 0430
}

// Past its bound too: every entry of the grown table is due at once.
TEST_F(InicioLog, AfterTheDriversReturnAReversalPastTheRetryTablesBoundIsDueAtOnceToo) {
  ASSERT_NO_FATAL_FAILURE(EncheTabDesfazimento());
  ASSERT_EQ(InsereTabDesfazimento("000777", Hoje().c_str(), kEmpresaDesfaz, 0), 1);
  AntecipaDesfazimentos();
  ASSERT_EQ(QuantidadeTabDesfazimento(), MAX_TAB_DESFAZIMENTO + 1);
  const int64_t agora = SegundosTimeoutRedecard();
  uint32_t devidas = 0;
  for (uint32_t i = 0; const EntradaTabDesfazimento *e = EntradaDesfazimento(i); ++i)
    devidas += !e->livre && e->proximaTentativa <= agora;
  EXPECT_EQ(devidas, MAX_TAB_DESFAZIMENTO + 1);
  EXPECT_EQ(ProcuraTabDesfazimento("000777", kEmpresaDesfaz, nullptr), 1);
}

}  // namespace
