// The host reader thread: an answer the driver delivers on the module's link is handled under
// the transaction mutex and answers its PDV. The thread never ends, so it has a test program of
// its own.
#include <gtest/gtest.h>

#include <thread>

#include "../../basico/tests/canal_test_util.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "morvo_shop.h"
#include "resposta_host_teste.h"

using namespace redecard;
using namespace redecard_teste;

namespace {

constexpr int16_t kRede = 612;

TEST_F(RespostaHostTeste, TheHostReaderAnswersThePdvOfAnAnswerTheDriverDelivers) {
  QD_i_MSGQUEUE *tx = nullptr;
  ASSERT_EQ(QD_MsgQueueCreate(&tx, canal_test::NomeFila("TX", kRede).c_str(), QD_MSGQUEUE_CHUNK), 0);
  DefineRedeIntercom(kRede);
  ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(kRede, COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO, 0), 0);
  QD_i_MSGQUEUE *rx = canal_test::AbreQuandoExistir(canal_test::NomeFila("RX", kRede), QD_MSGQUEUE_CHUNK);
  ASSERT_NE(rx, nullptr);
  static ProcessoRedecard processo{};
  processo.ctx = m_.ctx;
  ASSERT_EQ(QD_MutexObjInit(&processo.mutex, 0), 0);
  DefineProcessoRedecard(&processo);

  const std::string nsu = Pendente(48, "003000");
  const std::string frame = canal_test::Frame(0, Resposta("0210", nsu, {{39, "05"}}));
  const auto r = fake_tilbex::RespostasGerente(5, 1, [&] {
    std::thread(RxHost, nullptr).detach();
    ASSERT_EQ(QD_MsgQueueWrite(&rx, frame.data(), static_cast<uint32_t>(frame.size())), 0);
  });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][2]), 5);
  {
    TravaTransacao trava(&processo);
    EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
    EXPECT_EQ(QuantidadeTabTimeout(), 0);
  }
  // The thread stays on the link, which now closes under it, until the program ends.
  FinalizaComunicacaoModulo(kRede);
  QD_MsgQueueClose(&rx);
  QD_MsgQueueClose(&tx);
}

}  // namespace
