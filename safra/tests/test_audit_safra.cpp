// A Safra request sent over the driver link reaches the host whole, while its audit record
// keeps none of the card number's hidden digits, the PIN block or the security code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canal_test_util.h"
#include "identidade_modulo.h"
#include "intercom.h"
#include "montamsg.h"
#include "qd_inifile.h"
#include "regaudit.h"
#include "safra_modulo_teste.h"
#include "rot_arqs.h"
#include "safra_fixture.h"

using namespace safra;

using namespace canal_test;

namespace {

class AuditSafraTest : public CanalTest {
 protected:
  // The link is ended before the queue that it writes to is closed, and the base class cleans up
  // last. Both steps are guarded because an ASSERT in the test may return before either was
  // opened.
  void TearDown() override {
    if (aberto_) FinalizaComunicacaoModulo(kRede);
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    CanalTest::TearDown();
  }
  static constexpr int16_t kRede = 362;
  bool aberto_ = false;
  QD_i_MSGQUEUE *tx_ = nullptr;
};

using safra_modulo_teste::RegistrosDoTipo;

TEST_F(AuditSafraTest, TheRecordedRequestHoldsNoCardSecrets) {
  basico_test::MakeDir(root_ / "config");
  ASSERT_NE(QD_InifileWriteString("Geral", "DiretorioAudit", (root_ / "audit").c_str(),
                                  "/morvo/./config/audit.ini"),
            0);
  DefineNumeroModulo(REDE_SAFRA);
  FechaAudit();
  // The test creates the transmit queue itself, before the link starts, and reads from it what the
  // module would send to the host.
  ASSERT_EQ(QD_MsgQueueCreate(&tx_, NomeFila("TX", kRede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  DefineRedeIntercom(kRede);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(
                kRede, COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO | COMDRIVERS_THREADS_JUNTAVEIS,
                0),
            0);
  aberto_ = true;

  RegEmpresa empresa = safra_teste::Empresa();
  DadosTrnSafra trn = safra_teste::Chip(32);
  safra_teste::Copia(trn.trilha1, "B4111111111111111^SILVA/JOAO^25121011234");
  safra_teste::Copia(trn.codigoSeguranca, "852");
  RegLogSafra log{};
  ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &log;
  ctx.empresa = &empresa;
  ctx.codigoTrn = 32;
  char frame[SAFRA_TAMANHO_FRAME];
  ASSERT_EQ(monta_msg_iso(&ctx, MONTA_POR_CODIGO, "0", frame, sizeof frame), 0);
  // The prefix goes into the same buffer as the message, so the full capacity is passed next to
  // the message size; 0 means that it failed.
  const uint32_t n = MontaPrefixoTpdu(frame, ctx.montagem.tamanho, sizeof frame, TPDU_AUTORIZACAO,
                                      "EMP00001", &empresa);
  ASSERT_GT(n, 0u);
  const std::string enviado(frame, n);
  // The secrets must first be present in what is sent, or their absence from the audit record
  // would prove nothing.
  for (const char *segredo : {"4111111111111111", "0123456789ABCDEF", "CVV2_BR13852"})
    ASSERT_NE(enviado.find(segredo), std::string::npos) << segredo;
  envia_msg_host(0, "00000001", frame, static_cast<uint16_t>(n));
  // The queue message is one zero byte, the eight-character identifier and the frame unchanged.
  EXPECT_EQ(LeMensagem(tx_), std::string(1, '\0') + "00000001" + enviado);
  FechaAudit();

  const std::vector<std::string> registros = RegistrosDoTipo(root_ / "audit", 51);
  ASSERT_EQ(registros.size(), 1u);
  const std::string &r = registros[0];
  // An equal size shows that the secrets are overwritten in place, not cut out.
  EXPECT_EQ(r.size(), enviado.size());
  EXPECT_EQ(r.substr(0, 10), enviado.substr(0, 10));  // the prefix and the MTI stay
  // The card is a 4 followed by fifteen 1s. A masked number that shows 411111 and 1111 has runs of
  // five and four 1s, so six in a row would mean that a hidden digit was left.
  for (const char *segredo : {"111111", "0123456789ABCDEF", "852"})
    EXPECT_EQ(r.find(segredo), std::string::npos) << segredo;
}

}  // namespace
