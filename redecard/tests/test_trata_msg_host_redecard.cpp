// The Redecard host reader: the answers it drops (each with its audit text, nobody answered,
// the pending entry kept where the transaction was not read), the header and EBCDIC forms of
// the MTI, and the masked audit record of a received answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../../basico/tests/canal_test_util.h"
#include "intercom.h"
#include "libcomdrivers.h"
#include "montamsg_campos_redecard.h"
#include "empresas_redecard.h"
#include "msgqueue.h"
#include "nbibllog.h"
#include "resposta_host_teste.h"

using namespace redecard;
using namespace redecard_teste;

namespace {

class LeitorHost : public RespostaHostTeste {};

TEST_F(LeitorHost, DroppedAnswersAreAuditedAndAnswerNobody) {
  const std::string nsu = Pendente(48, "003000");
  const std::string recibo = CupomHost();
  struct Caso {
    std::string resposta;
    const char *texto;
    int entradas;  // pending entries left
  } casos[] = {
      {Resposta("0210", nsu, {{11, "-"}, {39, "00"}}), "Falta bit 11/42", 1},
      {Resposta("0210", "999999", {{39, "00"}, {127, "1"}, {62, recibo}}), "Erro procura_tab_timeout", 1},
      {Resposta("0210", nsu, {}), "Falta bit 39", 1},
      {Resposta("0210", nsu, {{39, "0!"}}), "Bit 39 invalido", 1},
      {Resposta("0210", nsu, {{39, "00"}, {62, recibo}}), "Falta bit 127", 1},
      {Resposta("0210", nsu, {{39, "00"}, {127, "1"}}), "Falta cupom", 1},
      {Resposta("0210", nsu, {{39, "00"}, {127, "1"}, {62, "X" + recibo.substr(1)}}), "Falta cupom2", 1},
      {Resposta("0210", nsu, {{39, "00"}, {127, "1"}, {62, recibo.substr(0, 99)}}), "Cupom incompleto", 1},
      // An LLVAR prefix that is not digits: the answer cannot be taken apart.
      {std::string(kNii, 3) + Resposta("0210", nsu, {{39, "00"}}).substr(3, 20) + "X1", "Erro AnalisaMensagemIsoHost", 1},
  };
  for (const Caso &c : casos) {
    canais_.registros.clear();
    EXPECT_TRUE(Trata({c.resposta}, 0).empty()) << c.texto;
    EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, c.texto), 1) << c.texto;
    EXPECT_EQ(QuantidadeTabTimeout(), c.entradas) << c.texto;
  }
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_PENDENTE);
}

TEST_F(LeitorHost, AnUnreadRecordOrUnknownCompanyKeepsTheEntry) {
  // An entry whose NSU the log does not know.
  Entrada("000777", 48);
  EXPECT_TRUE(Trata({Resposta("0210", "000777", {{39, "05"}})}, 0).empty());
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Erro LeLog"), 1);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
  EsvaziaTabTimeout();
  const std::string nsu = Pendente(48, "003000");
  m_.ctx->numEmpresas = 0;
  EXPECT_TRUE(Trata({Resposta("0210", nsu, {{39, "05"}})}, 0).empty());
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Empresa nao existe"), 1);
  EXPECT_EQ(QuantidadeTabTimeout(), 1);
  m_.ctx->numEmpresas = 1;
  // The same answer now finds everything; a second one finds no entry.
  EXPECT_EQ(Trata({Resposta("0210", nsu, {{39, "05"}}), Resposta("0210", nsu, {{39, "05"}})}, 1).size(), 1u);
  EXPECT_EQ(QuantidadeTabTimeout(), 0);
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Erro procura_tab_timeout"), 1);
}

TEST_F(LeitorHost, AnUnknownMtiLeavesACleanOperatorLine) {
  const std::string msg = std::string(kNii, 3) + "0999\x01\x02" "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  EXPECT_TRUE(Trata({msg}, 0).empty());
  // The header's NUL bytes and the control characters are taken out: 20 characters left.
  int linhas = 0;
  for (const auto &r : canais_.registros)
    if (r.first == TRACE_ESCREVEMENSAGEM && r.second == "P0999ABCDEFGHIJKLMNO") ++linhas;
  EXPECT_EQ(linhas, 1);
}

TEST_F(LeitorHost, EbcdicDigitsAndAHeaderlessAnswerAreRead) {
  const std::string a = Pendente(48, "003000"), b = Pendente(48, "003000");
  std::string ebcdic = Resposta("0210", a, {{39, "05"}}).substr(3);
  ebcdic[0] = '\xF0';
  ebcdic[1] = '\xF2';
  ebcdic[2] = '\xF1';
  const auto r = Trata({ebcdic, Resposta("0210", b, {{39, "05"}}).substr(3)}, 2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Le(a).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
  EXPECT_EQ(Le(b).bytes[RLR_ESTADO], ESTADO_FINALIZADA);
}

TEST_F(LeitorHost, TheReceivedFrameAuditShowsNoCardOrKeyDigits) {
  const std::string nsu = Pendente(48, "003000");
  const std::string chip = "9F2701805A0841111111111111119F3602001C";
  const std::string b47 = "020032" + std::string(32, '7') + "021008" + std::string(8, '8') + "022020" +
                          std::string(20, '9');
  Trata({Resposta("0210", nsu, {{39, "05"}, {55, chip}, {47, b47}, {2, "5500000000000004"}})}, 1);
  bool achou = false;
  for (const auto &r : canais_.registros) {
    if (r.second.find("0210") == std::string::npos) continue;
    achou = true;
    EXPECT_EQ(r.second.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(r.second.find("5500000000000004"), std::string::npos);
    EXPECT_NE(r.second.find("550000******0004"), std::string::npos);
    EXPECT_EQ(r.second.find("7777"), std::string::npos);
    EXPECT_EQ(r.second.find("8888"), std::string::npos);
    EXPECT_EQ(r.second.find("9999"), std::string::npos);
    EXPECT_NE(r.second.find("5A08****************9F36"), std::string::npos);
  }
  EXPECT_TRUE(achou);
}

// The answer area the caller gives is all zero after the answer, handled or dropped: it held
// the card number, the chip data and the receipt.
TEST_F(LeitorHost, TheCallersAreaIsAllZeroAfterEveryAnswer) {
  const std::string nsu = Pendente(48, "003000"), recusada = Pendente(48, "003000");
  const std::string cartao = "5500000000000004", chip = "5A0841111111111111119F3602001C";
  const std::map<int, std::string> campos = {
      {2, cartao}, {39, "00"}, {55, chip}, {127, "123456789"}, {62, CupomHost()}};
  const struct {
    std::string resposta;
    size_t respostas;
    const char *auditoria;  // the drop's audit text, or null for a handled answer
  } casos[] = {
      {Resposta("0210", nsu, campos), 1, nullptr},
      {Resposta("0210", "999999", campos), 0, "Erro procura_tab_timeout"},
      {Resposta("0210", recusada, {{2, cartao}, {39, "0!"}, {62, CupomHost()}}), 0, "Bit 39 invalido"},
      {std::string(), 0, nullptr},
  };
  auto area = std::make_unique<AnaliseRespostaRedecard>();
  for (const auto &c : casos) {
    SCOPED_TRACE(c.auditoria != nullptr ? c.auditoria : std::to_string(c.respostas));
    memset(static_cast<void *>(area.get()), 0xA5, sizeof *area);
    canais_.registros.clear();
    const auto r = fake_tilbex::RespostasGerente(5, static_cast<int>(c.respostas), [&] {
      TrataMsgHostNaArea(m_.ctx, c.resposta.data(), static_cast<uint32_t>(c.resposta.size()), area.get());
    });
    FinalizaComunicacaoPdv();
    EXPECT_EQ(r.size(), c.respostas);
    if (c.auditoria != nullptr) {
      EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, c.auditoria), 1);
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(area.get());
    const size_t sujo = static_cast<size_t>(
        std::find_if(bytes, bytes + sizeof *area, [](uint8_t b) { return b != 0; }) - bytes);
    EXPECT_EQ(sujo, sizeof *area) << "byte " << sujo << " of " << sizeof *area << " not wiped";
  }
  EXPECT_EQ(Le(nsu).bytes[RLR_ESTADO], ESTADO_APROVADA);  // the first answer was handled
}

}  // namespace

namespace {

constexpr int16_t kRedeSonda = 613;

// A probe handled on the driver link, the 0610 read back from the module's TX queue.
class SondaHost : public LeitorHost {
 protected:
  void SetUp() override {
    LeitorHost::SetUp();
    // A network of its own per test: a link is not opened twice on one network in a process.
    static int16_t proxima = kRedeSonda;
    rede_ = proxima++;
    ASSERT_EQ(QD_MsgQueueCreate(&tx_, canal_test::NomeFila("TX", rede_).c_str(), QD_MSGQUEUE_CHUNK), 0);
    DefineRedeIntercom(rede_);
    ASSERT_GE(IniciaComunicacao_interna_NAO_USAR(rede_, COMDRIVERS_LADO_MODULO | COMDRIVERS_SEM_ARQUIVO |
                                                                 COMDRIVERS_THREADS_JUNTAVEIS,
                                                 0),
              0);
    LeAmbienteConstrutoresRedecard();
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(rede_);
    QD_MsgQueueClose(&tx_);
    LeitorHost::TearDown();
  }
  // The probe's 0610 as sent: the frame type byte and the message.
  isoteste::Mensagem Enviada(char *tipo) {
    const std::string frame = canal_test::LeMensagem(tx_);
    isoteste::Mensagem m;
    if (frame.size() <= 9u + 3u) {
      ADD_FAILURE() << "no 0610";
      return m;
    }
    *tipo = frame[0];
    const std::string payload = frame.substr(9);
    EXPECT_EQ(payload.substr(0, 3), std::string(kNii, 3));
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), payload.substr(3), &m, &erro)) << erro;
    return m;
  }
  QD_i_MSGQUEUE *tx_ = nullptr;
  int16_t rede_ = 0;
};

// The probe needs no pending request: an NSU the log does not know is answered 0610 "80" on the
// driver link, bit 125 as received and the probe's header in front.
TEST_F(SondaHost, AProbeForAnUnknownNsuIsAnsweredEighty) {
  const std::string sonda = Resposta("0600", "000321", {{125, "00000123"}, {127, "777"}});
  EXPECT_TRUE(Trata({sonda}, 0).empty());
  ASSERT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Sonda:erro no montamsg"), 0);
  char tipo = 0;
  const isoteste::Mensagem m = Enviada(&tipo);
  EXPECT_EQ(tipo, 1);  // no answer awaited
  EXPECT_EQ(m.mti, "0610");
  EXPECT_EQ(m.campos.at(39), "80");
  EXPECT_EQ(m.campos.at(125), "00000123");
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Sonda:nao achou na log"), 1);
}

// A transaction of another merchant number under the probed one: while the start-up scan of the
// merchant numbers runs the probe is left unanswered, after it the answer is "77".
TEST_F(SondaHost, AMerchantMismatchIsSilentUntilTheMerchantScanEnds) {
  ASSERT_EQ(TabEstabConcluida(), 0) << "no other test of this program runs the scan";
  ASSERT_EQ(InsereEmpresaEstab(kEmpresa, kEstab), 0);
  // A finished sale, which its own merchant number would have answered "00".
  const std::string nsu = Pendente(48, "003000", ESTADO_FINALIZADA, -1, "021", [](RegLogRedecard &r, ComplementoLogRedecard &) {
    GravaCampoRegLog(&r, RLR_ESTABELECIMENTO, 15, "999999999999999");
    GravaCampoRegLog(&r, RLR_RESPOSTA, 2, "00");
  });
  const std::string sonda = Resposta("0600", "000321", {{125, "00" + nsu}, {127, "777"}});
  EXPECT_TRUE(Trata({sonda}, 0).empty());
  EXPECT_EQ(canais_.Conta(TRACE_GRAVAAUDIT, "Sonda:cod estabel diferente"), 1);
  ASSERT_EQ(TabEstab(nullptr), 0);
  ASSERT_EQ(TabEstabConcluida(), 1);
  // The second probe told apart by its bit 127: the first 0610 on the link is its answer.
  EXPECT_TRUE(Trata({Resposta("0600", "000321", {{125, "00" + nsu}, {127, "888"}})}, 0).empty());
  char tipo = 0;
  const isoteste::Mensagem m = Enviada(&tipo);
  EXPECT_EQ(m.mti, "0610");
  EXPECT_EQ(m.campos.at(39), "77");
  EXPECT_EQ(m.campos.at(127), "888");
}

}  // namespace
