// The test ISO host with Redecard's table (hostiso --rede-iso redecard), on the driver side of a
// link opened in the test's process: its answers behind the request's NII header, the echoed
// bits, the approval's unique bit 127 and receipt, a refusal, the confirmations it leaves
// unanswered and the driver's echo it answers, neither spending a script line.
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
#include "morvo_test_time.h"
#include "redecard_teste.h"

namespace {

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
    // A load of two blocks.
    raiz_.Grava("carga", "0000000042\n01005ABCDE\n02003XYZ\n");
    // A network per test: a link once stopped is not opened again in the process.
    static int16_t proxima = 611;
    rede_ = proxima++;
    host_ = basico_test::Start({MORVO_HOSTISO, "--rede", std::to_string(rede_), "--rede-iso", "redecard",
                                "--roteiro", raiz_ / "roteiro", "--comandos", raiz_ / "comandos"});
    ASSERT_NO_FATAL_FAILURE(canal_test::AbreLink(rede_, nullptr));
  }
  void TearDown() override {
    FinalizaComunicacaoModulo(rede_);
    kill(host_.pid, SIGKILL);
    basico_test::Finish(host_);
    unsetenv("MORVO_IPC_DIR");
  }
  // Sends the request behind the header and reads the answer's payload ("" when none within ms).
  std::string Troca(const std::string &cabecalho, const isoteste::Mensagem &m, int ms = 5000) {
    std::string texto, erro;
    EXPECT_TRUE(isoteste::Codifica(isoteste::FormatoRedecard(), m, &texto, &erro)) << erro;
    const std::string f = Frame("00000123", cabecalho + texto);
    EXPECT_GT(EnviaMsgCanal(rede_, f.data(), static_cast<uint32_t>(f.size())), 0);
    return Recebe(ms, "00000123");
  }
  // The next frame's payload from the host ("" when none within ms).
  std::string Recebe(int ms, const std::string &id) {
    std::vector<char> b(COMDRIVERS_TAM_DADOS);
    const int32_t n = RecebeMsgCanal(rede_, b.data(), static_cast<uint32_t>(b.size()), ms);
    if (n < static_cast<int32_t>(INTERCOM_TAM_CABECALHO)) return "";
    EXPECT_EQ(static_cast<uint8_t>(b[0]), INTERCOM_TIPO_MSG_HOST);
    EXPECT_EQ(std::string(b.data() + 1, 8), id);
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
  int16_t rede_ = 0;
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

  // The driver's echo takes no line either and is answered at once, behind its own header.
  const std::string kNiiEco("\x00\x00\x50", 3);
  const isoteste::Mensagem eco{
      "0800", {{3, "990000"}, {7, "1214113000"}, {11, "123456"}, {63, "7F000001"}, {70, "000"}}};
  const std::string e = Troca(kNiiEco, eco);
  ASSERT_GT(e.size(), 3u);
  EXPECT_EQ(e.substr(0, 3), kNiiEco);
  const isoteste::Mensagem re = Le(e);
  EXPECT_EQ(re.mti, "0810");
  for (int bit : {3, 7, 11, 70}) EXPECT_EQ(re.campos.at(bit), eco.campos.at(bit)) << bit;
  EXPECT_EQ(re.campos.at(39), "00");
  EXPECT_EQ(re.campos.count(63), 0u);

  // The next line refuses: 39 only, no approval bits.
  const isoteste::Mensagem n = Le(Troca(kNii, Pedido("0400", "003000")));
  EXPECT_EQ(n.mti, "0410");
  EXPECT_EQ(n.campos.at(39), "05");
  EXPECT_EQ(n.campos.count(38) + n.campos.count(127) + n.campos.count(62), 0u);

  // Another approval: its bit 127 differs; a debit sale's 0210 has its receipt too, an 0110 only
  // for a credit.
  const isoteste::Mensagem b = Le(Troca(kNii, Pedido("0200", "002000")));
  EXPECT_NE(b.campos.at(127), r.campos.at(127));
  EXPECT_EQ(b.campos.count(62), 1u);
  for (const char *processamento : {"003000", "002000"}) {
    raiz_.Grava("comandos.tmp", "aprova\n");
    ASSERT_EQ(rename((raiz_ / "comandos.tmp").c_str(), (raiz_ / "comandos").c_str()), 0);
    ASSERT_TRUE(morvo_test::WaitUntil([&] { return !basico_test::Exists(raiz_ / "comandos"); }, 5000));
    const isoteste::Mensagem pre = Le(Troca(kNii, Pedido("0100", processamento)));
    EXPECT_EQ(pre.mti, "0110");
    EXPECT_EQ(pre.campos.count(62), std::string(processamento) == "003000" ? 1u : 0u) << processamento;
  }
}

TEST_F(HostIsoRedecard, BillPaymentMessagesAreAnsweredByTheirMtiPlusTen) {
  // The bill paid in cash takes the first line (an approval with the host's receipt), the
  // service message the second (a refusal); their confirmations take none.
  const isoteste::Mensagem pago = Le(Troca(kNii, Pedido("9200", "900800")));
  EXPECT_EQ(pago.mti, "9210");
  EXPECT_EQ(pago.campos.at(39), "00");
  EXPECT_EQ(pago.campos.at(11), Pedido("9200", "900800").campos.at(11));
  EXPECT_EQ(pago.campos.count(62), 1u);
  const isoteste::Mensagem servico = Le(Troca(kNii, Pedido("9500", "000000")));
  EXPECT_EQ(servico.mti, "9510");
  EXPECT_EQ(servico.campos.at(39), "05");
  for (const char *mti : {"9202", "9502"}) EXPECT_EQ(Troca(kNii, Pedido(mti, "900800"), 300), "") << mti;
}

// Lines written to the command file, taken by the host (false when not within 5 s).
bool Comanda(const redecard_teste::Raiz &raiz, const std::string &linhas) {
  basico_test::WriteBytes(raiz / "comandos.tmp", linhas);
  if (rename((raiz / "comandos.tmp").c_str(), (raiz / "comandos").c_str()) != 0) return false;
  return morvo_test::WaitUntil([&] { return !basico_test::Exists(raiz / "comandos"); }, 5000);
}

TEST_F(HostIsoRedecard, ALoadAnswersTheChainOfOpeningsAndAProbeGoesOutOnCommand) {
  // The script's first lines are spent.
  for (int i = 0; i < 3; ++i) Troca(kNii, Pedido("0200", "002000"));
  ASSERT_TRUE(Comanda(raiz_, "carga " + (raiz_ / "carga") + "\n"));
  std::vector<std::string> bit48;
  for (int i = 0; i < 3; ++i) {
    const isoteste::Mensagem r = Le(Troca(kNii, {"0800", {{11, "000001"}, {42, "000000001234567"}}}));
    EXPECT_EQ(r.mti, "0810");
    EXPECT_EQ(r.campos.at(39), "00");
    bit48.push_back(r.campos.count(48) ? r.campos.at(48) : "");
  }
  EXPECT_EQ(bit48[0], "LG0000000042S");
  EXPECT_EQ(bit48[1], "INN0010000000042" "01005ABCDE");
  EXPECT_EQ(bit48[2], "INF0020000000042" "02003XYZ");
  // The chain is over: a further 0800 gets nothing.
  EXPECT_EQ(Troca(kNii, {"0800", {{11, "000002"}}}, 300), "");

  ASSERT_TRUE(Comanda(raiz_, "sonda 11=000777\n"));
  const std::string s = Recebe(5000, "00000000");
  ASSERT_GT(s.size(), 3u);
  EXPECT_EQ(s.substr(0, 3), kNii);
  const isoteste::Mensagem sonda = Le(s);
  EXPECT_EQ(sonda.mti, "0600");
  EXPECT_EQ(sonda.campos.at(125), "000000");
  EXPECT_EQ(sonda.campos.at(11), "000777");
}

}  // namespace
