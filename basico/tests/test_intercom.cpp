// Host messages over the driver link: the scrambler, the switch that module and driver
// negotiate, the whole-frame option, and what reaches the audit trail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit_modulo_teste.h"
#include "canal_test_util.h"
#include "qd_byteorder.h"
#include "identidade_modulo.h"
#include "intercom.h"
#include "qd_inifile.h"
#include "regaudit.h"
#include "rot_arqs.h"

using namespace canal_test;

namespace {

// Works on its own copy, so the caller keeps the clear text; the length does not change.
std::string Embaralhado(std::string s) {
  EmbaralhaMsgHost(s.data(), static_cast<uint32_t>(s.size()));
  return s;
}

TEST(Embaralhador, KnownBytesAndEveryLengthRoundTrips) {
  // Fixed bytes pin the format on the link, which a round trip alone cannot do: it would also pass
  // if both directions changed together.
  EXPECT_EQ(Embaralhado("abc"), "\x7D\xFD\x82");
  uint32_t x = 12345;
  for (uint32_t n = 0; n <= 5000; ++n) {
    std::string original(n, '\0');
    // The fixed start value makes a failure repeatable. The high bits are taken because the low
    // bits of such a generator repeat after short cycles.
    for (char &b : original) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    std::string s = Embaralhado(original);
    // Very short buffers may come out equal to their input, as the empty one must, so the
    // difference is asked for only from 16 bytes on.
    if (n >= 16) {
      ASSERT_NE(s, original) << n;
    }
    DesembaralhaMsgHost(s.data(), n);
    ASSERT_EQ(s, original) << n;
  }
}

TEST(Embaralhador, PermutationSwapsAroundTheMiddleByte) {
  // Middle byte '(' (0x28 = 40): step 1, pairs (1,11) to (4,8); the middle never moves.
  std::string s = "01234(6789AB";
  PermutaBytes(static_cast<uint32_t>(s.size()), s.data());
  // The swaps are (1,11), (2,10), (3,9) and (4,8), so positions 0, 5, 6 and 7 keep their bytes.
  EXPECT_EQ(s, "0BA98(674321");
  std::string curto = "0123";
  PermutaBytes(4, curto.data());
  EXPECT_EQ(curto, "0123");
}

TEST(MascaraDigitos, LongDigitRunsKeepTheirFirstSixAndLastFour) {
  struct Case {
    const char *entrada;
    const char *saida;
  };
  // A run is masked from 13 digits on, and one of 12 stays whole. Digits next to a card join its
  // run: 2 + 16 + 6 = 24 digits keep "164111" and "3000", with 14 asterisks between.
  const Case cases[] = {
      {"4111111111111111", "411111******1111"},
      {"x16" "4111111111111111" "003000y", "x164111**************3000y"},
      {"1234567890123", "123456***0123"},
      {"123456789012 abc", "123456789012 abc"},
  };
  for (const Case &c : cases) {
    std::string s = c.entrada;
    MascaraSequenciasDigitos(s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(s, c.saida);
  }
}

// The module's side of a link in this process; the test plays the driver with plain queues.
class HostTest : public CanalTest {
 protected:
  void Abre(int rede) {
    // Set before anything can fail, so that TearDown closes the link even when an assertion leaves
    // this method half-way.
    rede_ = rede;
    ASSERT_EQ(QD_MsgQueueCreate(&tx_, NomeFila("TX", rede).c_str(), QD_MSGQUEUE_CHUNK), 0);
    DefineRedeIntercom(static_cast<int16_t>(rede));
    ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(static_cast<int16_t>(rede),
                                                 COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                                                     COMDRIVERS_THREADS_JUNTAVEIS,
                                                 0),
              0);
    // The test creates TX itself, but RX comes from the module's side, so it can be opened only
    // after the link has started.
    rx_ = AbreQuandoExistir(NomeFila("RX", rede), QD_MSGQUEUE_CHUNK);
    ASSERT_NE(rx_, nullptr);
  }
  void TearDown() override {
    // The link ends before the test closes its queue handles; the checks cover an Abre that
    // stopped early.
    if (rede_ >= 0) FinalizaComunicacaoModulo(static_cast<int16_t>(rede_));
    if (tx_ != nullptr) QD_MsgQueueClose(&tx_);
    if (rx_ != nullptr) QD_MsgQueueClose(&rx_);
    CanalTest::TearDown();
  }
  void DriverEnvia(const std::string &frame) {
    ASSERT_EQ(QD_MsgQueueWrite(&rx_, frame.data(), static_cast<uint32_t>(frame.size())), 0);
  }
  std::string Recebe(uint32_t opcoes, uint16_t tamanho = 4096) {
    std::string buffer(tamanho, '\0');
    uint16_t n = RecebeMsgHostCfg(buffer.data(), tamanho, opcoes);
    buffer.resize(n);
    return buffer;
  }
  int rede_ = -1;
  QD_i_MSGQUEUE *tx_ = nullptr;
  QD_i_MSGQUEUE *rx_ = nullptr;
};

TEST_F(HostTest, TheDriversFramesSwitchScramblingOnAndOff) {
  Abre(360);
  envia_msg_host(0, "00000001", "abc", 3);
  // The split literal keeps "\x00" from taking the digits after it as hex, and the length 12 = 1 +
  // 8 + 3 is given because the text starts with a NUL.
  EXPECT_EQ(LeMensagem(tx_), std::string("\x00" "00000001" "abc", 12));  // starts plain

  DriverEnvia(Frame(127, "resp1"));
  EXPECT_EQ(Recebe(0), "resp1");
  envia_msg_host(1, "00000002", "abc", 3);
  // 0x81 is type 1 with bit 7 set, the mark of a scrambled payload.
  EXPECT_EQ(LeMensagem(tx_), "\x81" "00000002" "\x7D\xFD\x82");

  // A scrambled frame keeps the switch on; the whole frame keeps its bit 7.
  const std::string embaralhado = Frame(0xFF, Embaralhado("resposta2"));
  DriverEnvia(embaralhado);
  DriverEnvia(embaralhado);
  // The same frame is sent twice to compare both readings: whole, with its 9 bytes of header, and
  // payload only. The payload comes out clear in both.
  const std::string inteiro = Recebe(INTERCOM_RECEBE_FRAME);
  const std::string payload = Recebe(0);
  EXPECT_EQ(payload, "resposta2");
  EXPECT_EQ(inteiro.size(), payload.size() + 9);
  EXPECT_EQ(inteiro, Frame(0xFF, "resposta2"));

  // A frame shorter than its header never reaches the reader; a plain type 0 switches off.
  DriverEnvia("12345678");
  DriverEnvia(Frame(0, "x25"));
  EXPECT_EQ(Recebe(0), "x25");
  envia_msg_host(0, "00000003", "abc", 3);
  EXPECT_EQ(LeMensagem(tx_), std::string("\x00" "00000003" "abc", 12));
}

using audit_teste::LeAudit;
using audit_teste::RegistroAudit;

TEST_F(HostTest, AuditRecordsOfHostMessagesHoldNoCardDigits) {
  basico_test::MakeDir(root_ / "config");
  ASSERT_NE(QD_InifileWriteString("Geral", "DiretorioAudit", (root_ / "audit").c_str(),
                                  "/morvo/./config/audit.ini"),
            0);
  DefineNumeroModulo(296);
  FechaAudit();
  Abre(361);
  const std::string cartao = "4111111111111111";

  std::string msg = "0200" + cartao + "XYZ";
  LimpaMascarasAudit();
  // Marks the 16 card digits after "0200". The mask applies to the audit record only, not to what
  // is sent.
  AdicionaMascaraAudit(msg.data(), msg.data() + 4, 16);
  envia_msg_host(0, "00000001", msg.data(), static_cast<uint16_t>(msg.size()));
  EXPECT_EQ(LeMensagem(tx_), std::string(1, '\0') + "00000001" + msg);  // the host gets it all

  // No mask is declared for received messages, so these two records depend on the masking of long
  // digit runs.
  DriverEnvia(Frame(0, cartao));
  EXPECT_EQ(Recebe(INTERCOM_RECEBE_AUDIT), cartao);
  DriverEnvia(Frame(0, "16" + cartao + "003000"));
  EXPECT_EQ(Recebe(INTERCOM_RECEBE_AUDIT), "16" + cartao + "003000");
  FechaAudit();

  std::vector<RegistroAudit> registros = LeAudit(root_ / "audit");
  int enviados = 0, recebidos = 0;
  for (const RegistroAudit &r : registros) {
    SCOPED_TRACE(r.payload);
    enviados += r.tipo == '3';
    recebidos += r.tipo == '4';
    if (r.tipo == '3' || r.tipo == '4') {
      // A masked card shows at most "411111", five ones in a row, so six together would mean that
      // card digits got through.
      EXPECT_EQ(r.payload.find("111111"), std::string::npos);
    }
  }
  // The exact counts keep the loop above from passing on an empty trail.
  EXPECT_EQ(enviados, 1);
  EXPECT_EQ(recebidos, 2);
}

}  // namespace
