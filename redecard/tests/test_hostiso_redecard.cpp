// The test ISO host with Redecard's table (hostiso --rede-iso redecard), on the driver side of a
// link opened in the test's process: its answers behind the request's NII header, the echoed
// bits, the approval's unique bit 127 and receipt, a refusal, and the confirmations it leaves
// unanswered without spending a script line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../../basico/tests/basico_test_util.h"
#include "../../basico/tests/link_modulo_teste.h"
#include "intercom.h"
#include "isoteste.h"
#include "libcomdrivers.h"
#include "redecard_teste.h"

namespace {

constexpr int16_t kRede = 611;
const std::string kNii("\x00\x00\x05", 3);

std::string Frame(const std::string &id, const std::string &payload) {
  return std::string(1, '\0') + id + payload;
}

isoteste::Mensagem Pedido(const std::string &mti, const std::string &processamento) {
  return {mti,
          {{3, processamento}, {4, "000000001000"}, {7, "1214113000"}, {11, "000123"},
           {12, "113000"}, {13, "1214"}, {32, "123"}, {41, "TERM0001"}, {42, "000000001234567"}}};
}

class HostIsoRedecard : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = raiz_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
    raiz_.Grava("roteiro", "aprova\nnega 05\naprova\n");
    host_ = basico_test::Start({MORVO_HOSTISO, "--rede", std::to_string(kRede), "--rede-iso", "redecard",
                                "--roteiro", raiz_ / "roteiro"});
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(kRede, nullptr));
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(kRede);
    kill(host_.pid, SIGKILL);
    basico_test::Finish(host_);
    unsetenv("MORVO_IPC_DIR");
  }
  // Sends the request behind the header and reads the answer's payload ("" when none within ms).
  std::string Troca(const std::string &cabecalho, const isoteste::Mensagem &m, int ms = 5000) {
    std::string texto, erro;
    EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), m, &texto, &erro)) << erro;
    const std::string f = Frame("00000123", cabecalho + texto);
    EXPECT_GT(EnviaMsgCanal(kRede, f.data(), static_cast<uint32_t>(f.size())), 0);
    std::vector<char> b(COMDRIVERS_TAM_DADOS);
    const int32_t n = RecebeMsgCanal(kRede, b.data(), static_cast<uint32_t>(b.size()), ms);
    if (n < static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) return "";
    EXPECT_EQ(static_cast<uint8_t>(b[0]), INTERCOM_TIPO_MSG_HOST);
    EXPECT_EQ(std::string(b.data() + 1, 8), "00000123");
    return std::string(b.data() + INTERCOM_TAM_CABECALHO, static_cast<size_t>(n) - INTERCOM_TAM_CABECALHO);
  }
  static isoteste::Mensagem Le(const std::string &payload) {
    isoteste::Mensagem m;
    std::string erro;
    EXPECT_TRUE(isoteste::Decodifica(isoteste::FormatoRedecard(), payload.substr(3), &m, &erro)) << erro;
    return m;
  }

  redecard_teste::Raiz raiz_;
  std::string ipc_;
  basico_test::Child host_;
};

TEST_F(HostIsoRedecard, AnswersBehindTheHeaderAndLeavesTheConfirmationsUnanswered) {
  const std::string a = Troca(kNii, Pedido("0200", "003000"));
  ASSERT_GT(a.size(), 3u);
  EXPECT_EQ(a.substr(0, 3), kNii);
  const isoteste::Mensagem r = Le(a);
  EXPECT_EQ(r.mti, "0210");
  for (int bit : {3, 4, 7, 11, 12, 13, 32, 41, 42}) EXPECT_EQ(r.campos.at(bit), Pedido("0200", "003000").campos.at(bit)) << bit;
  EXPECT_EQ(r.campos.at(39), "00");
  EXPECT_EQ(r.campos.count(38), 1u);
  ASSERT_EQ(r.campos.count(127), 1u);
  EXPECT_LE(r.campos.at(127).size(), 9u);
  ASSERT_EQ(r.campos.count(62), 1u);
  EXPECT_EQ(r.campos.at(62)[0], 'F');
  EXPECT_GT(r.campos.at(62).size(), 100u);

  // The confirmations take no line and get nothing.
  for (const char *mti : {"0202", "0222", "0402", "9062", "9092"})
    EXPECT_EQ(Troca(kNii, Pedido(mti, "003000"), 300), "") << mti;

  // The next line refuses: 39 only, no approval bits.
  const isoteste::Mensagem n = Le(Troca(kNii, Pedido("0400", "003000")));
  EXPECT_EQ(n.mti, "0410");
  EXPECT_EQ(n.campos.at(39), "05");
  EXPECT_EQ(n.campos.count(38) + n.campos.count(127) + n.campos.count(62), 0u);

  // Another approval: its bit 127 differs; a debit code gets no receipt bit.
  const isoteste::Mensagem b = Le(Troca(kNii, Pedido("0200", "002000")));
  EXPECT_NE(b.campos.at(127), r.campos.at(127));
  EXPECT_EQ(b.campos.count(62), 0u);
}

}  // namespace
