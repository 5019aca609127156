// The module as a process with the scripted host on its driver link: what the one-second scan
// does to a sale the host never answers, and what the recovery pass does at start to a log
// holding unfinished transactions and reversals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host_safra_teste.h"
#include "nbibllog.h"
#include "recupera_safra.h"
#include "safra_log_teste.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

const char kEmpresa[] = "00000001";

class SafraProcesso : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = PreparaRaizProcesso(raiz_);
    // A transaction time-out of one second.
    std::string cnf = Cnf();
    cnf[16] = 1;
    raiz_.Grava(std::string("config/") + kEmpresa + ".cnf", cnf);
    raiz_.Parametros(kEmpresa, {Range("1000", "00020002", "411111000", "411111999")});
    raiz_.Grava(std::string("config/safra/") + kEmpresa + "/prm_bas.txt",
                "PRM_VERSION_BAS=\"010203040506\"\r\nTRM_MERCHANT=\"000000000000123\"\r\n"
                "TRM_TAXPAYER=\"12345678000199\"\r\nTRM_DATACODE=\"51010XXXX34C101\"\r\n");
    ASSERT_EQ(DefineLogSafra(), 0);
  }
  void TearDown() override {
    if (modulo_.pid > 0) kill(modulo_.pid, SIGKILL), Finish(modulo_);
    EncerraLog();
    unsetenv("MORVO_IPC_DIR");
  }

  // Starts the module, then the fake manager with the requests; it reads the queue's announce
  // and `n` replies (then waits 300 ms for one more).
  std::vector<std::string> Executa(const std::vector<std::string> &requisicoes, int n) {
    modulo_ = Start({MORVO_SAFRA_PRODUCAO});
    EXPECT_TRUE(WaitFor(ipc_ + "/mailslot/morvo/queues/pdvwr.88", 5000));
    return RespostasAoPrograma(requisicoes, n + 1);  // the first read is the announce
  }
  // A record as the module logged it (the test reads the same log).
  static RegLogSafra Registro(const std::string &nsu) {
    RegLogSafra r{};
    EXPECT_EQ(LeLogTerminalEx(kEmpresa, nullptr, &r, nullptr, nsu.c_str(), nullptr, LOG_LE_FORA_CACHE), 0) << nsu;
    return r;
  }
  // Waits (5 s at most) until the record of the NSU is in the state.
  static bool EsperaEstado(const std::string &nsu, uint8_t estado) {
    for (int i = 0; i < 500; ++i) {
      if (Registro(nsu).bytes[RLS_ESTADO] == estado) return true;
      usleep(10000);
    }
    return false;
  }
  // A record left by an earlier run, written before the module starts; its NSU.
  static std::string Insere(uint8_t codigo, uint8_t estado) {
    return safra_log_teste::InsereRegistro(kEmpresa, "123000000000000", codigo, estado);
  }
  static std::string Campo(const isoteste::Mensagem &m, int bit) {
    auto i = m.campos.find(bit);
    return i != m.campos.end() ? i->second : std::string();
  }

  Raiz raiz_;
  std::string ipc_;
  Child modulo_;
};

TEST_F(SafraProcesso, UnansweredSaleIsAnsweredUnavailableAndReversed) {
  host_safra_teste::HostSafra host;
  ASSERT_TRUE(host.Inicia(raiz_ / "host", 296, {"silencio", "para 1420 responde 1430 39=000"}));
  std::vector<std::string> msgs = Executa(
      {Requisicao(1, 56, kEmpresa, {"2", "1", "4111111111111111", "1500", "1", "", "2512", "", "", ""}, "TERM0001")},
      2);
  // The BIN push of the company's first request, then the time-out's answer.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(msgs[1][2]), 131);
  EXPECT_EQ(msgs[1].substr(4, 8), "TERM0001");
  auto itens = Itens(msgs[1]);
  ASSERT_GE(itens.size(), 2u);
  EXPECT_EQ(itens[0], std::make_pair('D', std::string("Servico indisp.")));
  EXPECT_EQ(itens[1], std::make_pair('H', "S0" + std::string(83, '0')));

  std::vector<host_safra_teste::Pedido> pedidos = host.Recebidos(2);
  ASSERT_EQ(pedidos.size(), 2u);
  ASSERT_EQ(pedidos[0].msg.mti, "1200");
  ASSERT_EQ(pedidos[1].msg.mti, "1420");
  const std::string venda = Campo(pedidos[0].msg, 11), rev = Campo(pedidos[1].msg, 11);
  EXPECT_NE(rev, venda);
  EXPECT_EQ(Campo(pedidos[1].msg, 24), "400");
  EXPECT_EQ(Campo(pedidos[1].msg, 56).substr(0, 10), "1200" + venda);
  EXPECT_EQ(pedidos[1].tipo, 0);
  EXPECT_TRUE(EsperaEstado(venda, 5));
  // The host's 1430 finishes the reversal.
  EXPECT_TRUE(EsperaEstado(rev, 4));
}

TEST_F(SafraProcesso, RecoveryAtStartReversesWhatAnEarlierRunLeft) {
  const std::vector<std::string> vendas = {Insere(56, 1), Insere(56, 1), Insere(50, 1)};
  const std::vector<std::string> reversoes = {Insere(8, 1), Insere(8, 1)};
  const std::string finalizada = Insere(8, 4), aprovada = Insere(56, 2);
  EncerraLog();
  ASSERT_EQ(DefineLogSafra(), 0);
  std::vector<std::string> roteiro(5, "para 1420 responde 1430 39=000");
  host_safra_teste::HostSafra host;
  ASSERT_TRUE(host.Inicia(raiz_ / "host", 296, roteiro));
  // PDV requests are served while the walk runs: an opening is answered.
  std::vector<std::string> msgs = Executa({Requisicao(1, 1, kEmpresa, {}, "TERM0009")}, 2);
  // The company's BIN push, then the opening.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1][2], 0);
  EXPECT_EQ(msgs[1].substr(4, 8), "TERM0009");
  EXPECT_EQ(Itens(msgs[1]).at(0), std::make_pair('D', std::string("Terminal Aberto")));

  std::vector<host_safra_teste::Pedido> pedidos = host.Recebidos(5);
  ASSERT_EQ(pedidos.size(), 5u);
  std::map<std::string, int> porNsu;
  std::map<std::string, std::string> reversaoDe;  // reversed sale -> reversal NSU
  for (const auto &p : pedidos) {
    EXPECT_EQ(p.msg.mti, "1420");
    ++porNsu[Campo(p.msg, 11)];
    reversaoDe[Campo(p.msg, 56).substr(4, 6)] = Campo(p.msg, 11);
  }
  // Each unfinished reversal once more, under its own NSU.
  for (const std::string &nsu : reversoes) {
    EXPECT_EQ(porNsu[nsu], 1) << nsu;
    EXPECT_TRUE(EsperaEstado(nsu, 4)) << nsu;
  }
  // Each sale left waiting: state 6, response "000", one reversal under a new NSU.
  for (const std::string &nsu : vendas) {
    ASSERT_EQ(reversaoDe.count(nsu), 1u) << nsu;
    EXPECT_EQ(porNsu.count(nsu), 0u);
    EXPECT_TRUE(EsperaEstado(nsu, 6)) << nsu;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Registro(nsu).bytes + RLS_RESPOSTA), 3), "000");
    EXPECT_TRUE(EsperaEstado(reversaoDe[nsu], 4)) << nsu;
  }
  EXPECT_EQ(porNsu.count(finalizada), 0u);
  EXPECT_EQ(reversaoDe.count(aprovada), 0u);
  EXPECT_EQ(Registro(aprovada).bytes[RLS_ESTADO], 2);
  // Nothing else went out.
  EXPECT_EQ(host.Recebidos(6, 300).size(), 5u);
}

// A stop while the walk pauses between its bursts ends the walk there: the process stops at
// once and whole, and what the walk did not reach is left to the next start.
TEST_F(SafraProcesso, StopDuringTheRecoveryPauseEndsTheWalk) {
  const size_t rajada = SAFRA_RECUPERA_RAJADA;
  std::vector<std::string> vendas;
  for (size_t i = 0; i <= rajada; ++i) vendas.push_back(Insere(56, 1));
  EncerraLog();
  ASSERT_EQ(DefineLogSafra(), 0);
  host_safra_teste::HostSafra host;
  ASSERT_TRUE(host.Inicia(raiz_ / "host", 296,
                          std::vector<std::string>(rajada + 1, "para 1420 responde 1430 39=000")));
  // The walk starts once the module's PDV link is up: an opening brings it up.
  ASSERT_EQ(Executa({Requisicao(1, 1, kEmpresa, {}, "TERM0009")}, 2).size(), 2u);
  ASSERT_EQ(host.Recebidos(rajada, 30000).size(), rajada);  // the first burst's reversals
  kill(modulo_.pid, SIGTERM);
  int status = 0;
  // Long before the pause would end: a walk that kept its pause would hold the stop that long.
  ASSERT_TRUE(WaitExit(modulo_, SAFRA_RECUPERA_PAUSA_MS / 2, &status));
  modulo_.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(host.Recebidos(rajada + 1, 300).size(), rajada);
  EXPECT_EQ(Registro(vendas.front()).bytes[RLS_ESTADO], 6);
  EXPECT_EQ(Registro(vendas.back()).bytes[RLS_ESTADO], 1);
}

}  // namespace
