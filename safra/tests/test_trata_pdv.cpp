// Tests of the PDV request handling as the PDV interface manager sees it: the replies reach
// prog_fake_tilbex, a second process playing the manager, and are read back as it got them.
#include "trata_pdv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "areas_safra.h"
#include "empresas_safra.h"
#include "interpdv.h"
#include "prodmorvo.h"
#include "safra_modulo_teste.h"

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

std::string DeHex(const std::string &h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

std::string Item(char tipo, const std::string &dados) {
  return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
}

std::string ItemQ(const char *codigo) {
  return std::string("\x10Q004" "1") + codigo + std::string(1, '\0') + "00000000";
}

class TrataPdv : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = raiz_ / "ipc";
    mkdir(ipc_.c_str(), 0700);
    setenv("MORVO_IPC_DIR", ipc_.c_str(), 1);
    InicializaTabelaEmpresasSafra();
  }
  void TearDown() override {
    LiberaTodasEmpresas();
    FinalizaComunicacaoPdv();
    unsetenv("MORVO_IPC_DIR");
  }
  // Handles the requests while the fake manager reads `n` messages (then waits 300 ms for one
  // more); the messages it got, without their PDV-number prefix.
  std::vector<std::string> Trata(int n, const std::vector<std::string> &requisicoes) {
    std::vector<std::string> args = {Prog("prog_fake_tilbex"), "296", "legado", "cria"};
    for (int i = 0; i < n; ++i) args.push_back("le:5000");
    args.push_back("le:300");
    Child fake = Start(args);
    inicia_comunicacao_pdv(1, 296, 1);
    for (const std::string &r : requisicoes) {
      memcpy(g_requisicaoSafra, r.data(), r.size());
      g_tamRequisicaoSafra = static_cast<uint16_t>(r.size());
      DespachaMsgPdv();
      LimpaAreasRequisicao();
    }
    std::string saida;
    EXPECT_EQ(Finish(fake, &saida), 0);
    std::vector<std::string> msgs;
    size_t i = 0;
    while ((i = saida.find("MSG ", i)) != std::string::npos) {
      size_t f = saida.find('\n', i);
      msgs.push_back(DeHex(saida.substr(i + 4, f - i - 4)).substr(2));
      i = f;
    }
    return msgs;
  }
  Raiz raiz_;
  std::string ipc_;
};

TEST_F(TrataPdv, OpeningClosingAndUnknownCompanies) {
  raiz_.Empresa("00000001");
  std::vector<std::string> antes = List(raiz_ / "config");
  std::vector<std::string> msgs = Trata(
      6, {Requisicao(1, 1, "00000001", {}), Requisicao(1, 2, "00000001", {}),
          Requisicao(1, 56, "00000009", {"1"}), Requisicao(1, 56, "../../x", {"1"}),
          Requisicao(1, 56, "12/45678", {"1"}), Requisicao(1, 56, std::string("1234567\x01", 8), {"1"}),
          Requisicao(1, 3, "../../x", {}), Requisicao(1, 4, "00000001", {})});
  ASSERT_EQ(msgs.size(), 6u);

  // Opening: result 0, the display text and the 83-byte opening item.
  const std::string &abertura = msgs[0];
  ASSERT_GT(abertura.size(), 30u);
  EXPECT_EQ(abertura[2], 0);
  EXPECT_EQ(abertura.substr(30, 17), Item('D', "Terminal Aberto"));
  EXPECT_EQ(abertura.size(), 30u + 17u + 83u);
  EXPECT_EQ(abertura[47 + 1], 'C');
  // Closing: the standard reply without a 'Q' item.
  std::string fechamento = Requisicao(0, 2, "00000001", {}).substr(0, 28);
  std::string itensFechamento = Item('D', "Terminal Fechado") + Item('H', "00" + std::string(83, '0'));
  EXPECT_EQ(msgs[1].substr(0, 28), fechamento);
  EXPECT_EQ(msgs[1].substr(30), itensFechamento);
  // Refusals: header with 255, 'D', 'H' of the code and 83 '0', then the 17-byte 'Q'.
  std::string itensRecusa = Item('D', "Nao existe conf.") + Item('H', "S5" + std::string(83, '0')) + ItemQ("S5");
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(msgs[i][2]), 255) << i;
    EXPECT_EQ(msgs[i].substr(30), itensRecusa) << i;
    EXPECT_EQ(static_cast<uint8_t>(msgs[i][28]) | static_cast<uint8_t>(msgs[i][29]) << 8,
              static_cast<int>(itensRecusa.size()));
  }
  // Nothing was created for the refused codes.
  std::vector<std::string> depois = List(raiz_ / "config");
  EXPECT_EQ(depois, antes);
}

TEST_F(TrataPdv, CompanyWithTablesPushesBinsAndAdviceAnswersOnce) {
  raiz_.Empresa("00000001");
  raiz_.Produtos({"00020002"});
  raiz_.Parametros("00000001", {Range("1000", "00020002", "411111000", "411111999"),
                                Range("2000", "00030003", "522222000", "522222999")});
  InicializaProdutoMorvo(296);
  Canais canais;
  const std::string pan = "4111111111111111";
  std::string chip = "DPCHIP:01030" "5A08" + pan + "9F36020012;04003100";
  std::vector<std::string> msgs =
      Trata(2, {Requisicao(1, 56, "00000001", {"1", "1", pan, "1500", "1", "", "", "", "", chip})});
  ASSERT_EQ(msgs.size(), 2u);

  // The BIN push of the served range, then the closing item.
  const std::string &push = msgs[0];
  EXPECT_EQ(static_cast<uint8_t>(push[3]), 254);
  EXPECT_EQ(push.substr(20, 8), "00000001");
  EXPECT_EQ(push.substr(30), Item('c', "411111000-411111999") + Item('y', "1;2;3;"));
  // The advice: one reply.
  EXPECT_EQ(static_cast<uint8_t>(msgs[1][2]), 255);
  EXPECT_EQ(msgs[1].substr(30), Item('D', "Transacao Negada. Ligue Emissor. [1]") +
                                    Item('H', "FF" + std::string(83, '0')) + ItemQ("FF"));
  // The audit has the chip data without the card number.
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, "5A08****************9F36020012"), 1);
  EXPECT_EQ(canais.Conta(TRACE_GRAVAAUDIT, pan), 0);
  // The company's ranges are in the products database.
  std::vector<std::string> bins = raiz_.Consulta(
      "SELECT Bin_inferior, Bin_superior FROM EMPRESA_IF_BIN WHERE Cod_Empresa = '00000001' AND "
      "IF_Morvo = 296 ORDER BY 1");
  EXPECT_EQ(bins, (std::vector<std::string>{"411111000|411111999"}));
}

TEST_F(TrataPdv, WaitingCompanyQueuesAndRefusesThe200th) {
  raiz_.Empresa("00000001");
  std::vector<std::string> reqs;
  char terminal[9];
  for (int n = 0; n < 200; ++n) {
    snprintf(terminal, sizeof terminal, "T%07d", n);
    reqs.push_back(Requisicao(1, 56, "00000001", {"1"}, terminal));
  }
  std::vector<std::string> msgs = Trata(1, reqs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[0][2]), 131);
  EXPECT_EQ(msgs[0].substr(4, 8), "T0000199");
  EXPECT_EQ(msgs[0].substr(30), Item('D', "Servico indisp.") + Item('H', "S0" + std::string(83, '0')) + ItemQ("S0"));
  EXPECT_EQ(QuantidadePedidosEspera(), 199);
}

}  // namespace
