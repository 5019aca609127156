// A Safra sale end to end: the morvosafra program as a process, the PDV interface manager's
// stand-in sending the requests and reading the replies, and the scripted host answering over
// the driver link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_safra_teste.h"
#include "nbibllog.h"
#include "registros_safra.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

// The data of the first item of the type whose data begins with `inicio`.
std::string Item(const std::vector<std::pair<char, std::string>> &itens, char tipo,
                 const std::string &inicio = "") {
  for (const auto &i : itens)
    if (i.first == tipo && i.second.compare(0, inicio.size(), inicio) == 0) return i.second;
  return "";
}

class HostSafraProcessos : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = PreparaRaizProcesso(raiz_);
    GravaEmpresaDuasFaixas(raiz_);
  }
  void TearDown() override {
    if (modulo_.pid > 0) kill(modulo_.pid, SIGKILL), Finish(modulo_);
    unsetenv("MORVO_IPC_DIR");
  }
  // Starts the module and sends the requests through the fake manager, which reads `n`
  // replies (then waits 300 ms for one more); the replies.
  std::vector<std::string> Vendas(const std::vector<std::string> &requisicoes, int n) {
    modulo_ = Start({MORVO_SAFRA_PRODUCAO});
    EXPECT_TRUE(WaitFor(ipc_ + "/mailslot/morvo/queues/pdvwr.88", 5000));
    return RespostasAoPrograma(requisicoes, n);
  }
  static std::string Venda(const std::string &terminal) {
    return Requisicao(1, 56, "00000001", {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""},
                      terminal);
  }
  Raiz raiz_;
  std::string ipc_;
  Child modulo_;
};

TEST_F(HostSafraProcessos, ApprovedDeclinedAndUnansweredSales) {
  host_safra_teste::HostSafra host;
  ASSERT_TRUE(host.Inicia(raiz_ / "host", 296, {"aprova", "nega 051", "silencio"}));
  // A purchase with the card read, a debit sale, a typed purchase.
  const std::string compra = Requisicao(1, 56, "00000001",
                                        {"1", "1", "4111111111111111=25121011234", "1500", "1", "", "", "", "", ""},
                                        "TERM0001");
  const std::string debito =
      Requisicao(1, 32, "00000001", {"1500", "4111111111111111=25121011234", "", ""}, "TERM0002");
  std::vector<std::string> msgs = Vendas({compra, debito, Venda("TERM0003")}, 3);
  std::vector<host_safra_teste::Pedido> pedidos = host.Recebidos(3);
  ASSERT_EQ(pedidos.size(), 3u);
  for (const auto &p : pedidos) {
    EXPECT_EQ(p.tipo, 0);
    ASSERT_EQ(p.msg.mti, "1200");
    EXPECT_EQ(p.id, "00" + p.msg.campos.at(11));
  }
  EXPECT_EQ(pedidos[0].msg.campos.at(3), "003000");
  EXPECT_EQ(pedidos[1].msg.campos.at(3), "002000");
  // The module's log: approved, declined, still awaiting its answer.
  ASSERT_EQ(DefineLogSafra(), 0);
  const uint8_t estados[] = {2, 4, 1};
  for (size_t i = 0; i < 3; ++i) {
    RegLogSafra reg{};
    ComplementoLogSafra comp{};
    ASSERT_EQ(LeLog("00000001", &reg, &comp, pedidos[i].msg.campos.at(11).c_str(), nullptr), 0) << i;
    EXPECT_EQ(reg.bytes[RLS_ESTADO], estados[i]) << i;
  }
  EncerraLog();
  EXPECT_EQ(host.Enviados(2).size(), 2u);
  // The BIN push of the company's first request, the approval, the refusal; nothing for the
  // third sale.
  ASSERT_EQ(msgs.size(), 3u);
  const std::string &aprovada = msgs[1], &negada = msgs[2];
  EXPECT_EQ(aprovada.substr(4, 8), "TERM0001");
  EXPECT_EQ(aprovada[2], 0);
  auto itens = Itens(aprovada);
  const std::string mmdd = pedidos[0].msg.campos.at(12).substr(2, 4);
  EXPECT_EQ(Item(itens, 'Z'), mmdd + pedidos[0].msg.campos.at(11) + "FG");
  EXPECT_EQ(Item(itens, 'Q', "011"), "011000000" + pedidos[0].msg.campos.at(11));
  EXPECT_NE(Item(itens, 'Q', "018").find("COMPROVANTE DE TESTE"), std::string::npos);
  EXPECT_EQ(negada.substr(4, 8), "TERM0002");
  EXPECT_EQ(static_cast<uint8_t>(negada[2]), 51);
  EXPECT_EQ(Item(Itens(negada), 'H').substr(0, 2), "05");
}

}  // namespace
