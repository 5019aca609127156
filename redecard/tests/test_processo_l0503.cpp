// Tests of the morvoredecardl0503 program as a process on a product root of its own, beside the
// L0601 program where the two must differ: the version request of both builds, and a start
// with the DODIR HUB switch on, the bill-payment block switch on and a comunic.cnf unreadable or
// naming a TCP/IP link, that answers a terminal opening and a bill-payment request, writes its
// own banner and stops on a signal. Then the runs both programs pass: the start-up scan's resend
// and reversal, a host time-out, an undo found in the log, and a stop with undos queued.
// ctest: run serial (the host time-out run measures its answer's deadline)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../../basico/tests/audit_modulo_teste.h"
#include "../../basico/tests/raiz_processo_teste.h"
#include "confempresa.h"
#include "modulo_teste.h"
#include "morvo_test_config.h"
#include "processo_teste.h"
#include "qd_byteorder.h"

using namespace basico_test;
using redecard_teste::Itens;
using redecard_teste::RequisicaoPdv;

namespace {

TEST(ProcessoL0503, VersionPrintsTheL0503IdentityOfEachBuild) {
  struct Build {
    const char *programa;
    const char *identidade;
  } builds[] = {{MORVO_REDECARD_L0503_PRODUCAO, "x86-32rp"}, {MORVO_REDECARD_L0503_LEGADO, "x86-32rl"}};
  for (const Build &b : builds) {
    redecard_teste::Raiz raiz;
    Child c = Start({b.programa, "-v"});
    std::string saida;
    EXPECT_EQ(Finish(c, &saida), 0);
    EXPECT_NE(saida.find(std::string("Description: Modulo Morvo - Redecard L0503 (e7a22631220b; ") +
                         b.identidade + "; gcc12; ID:005)\nVersion: 6.1.1.20 - 20/12/2017\n"),
              std::string::npos)
        << saida;
    EXPECT_EQ(saida.find("L0601"), std::string::npos) << saida;
  }
}

// What a started program wrote on its operator channel (264-byte records: 8-byte origin, then
// the text) and in its audit, and the first text of its answer to a bill-payment request.
struct Saidas {
  std::string operador;
  std::string audit;
  std::string pagamento;
};

constexpr char kComunicIlegivel[] = "nao e um arquivo de comunicacao";

// A comunic.cnf whose Redecard network runs on a TCP/IP channel: the link kind with which L0601
// reads the bill-payment block switch.
std::string ComunicTcpIp() {
  using namespace morvo_test;
  return ComunicCnf({}, {ComunicChannel(1, 0), ComunicNetwork(3, 1)});
}

Saidas Executa(const char *programa, const redecard::LayoutRedecard *layout,
               const std::string &comunic = kComunicIlegivel) {
  redecard_teste::Raiz raiz;
  const std::string ipc = PreparaRaizModulo(raiz.root.path(), 5, "REDECARD",
                                            [&](const std::string &r, const std::string &c) { raiz.Grava(r, c); });
  raiz.Grava("config/audit.ini", "[Geral]\r\nDiretorioAudit=" + (raiz / "audit") + "\r\n");
  // The company opens from its parameter file, so that its bill-payment request is handled.
  EXPECT_NO_FATAL_FAILURE(redecard_teste::EmpresaProcesso(raiz, layout, 30));
  raiz.Grava("config/morvocfg.ini", "[Redecard]\r\nHabilitaDodirHUB=1\r\n[Config]\r\nHabilitaDodirHUB=1\r\n");
  raiz.Grava("config/extraredecard.ini", "[Geral]\r\nBloqueiaCBTCPIP=1\r\n");
  raiz.Grava("config/comunic.cnf", comunic);
  Saidas s;
  Child modulo = Start({programa});
  // A failed check must not leave the module running.
  struct Encerra {
    Child *c;
    ~Encerra() {
      if (c->pid > 0) kill(c->pid, SIGKILL), Finish(*c);
    }
  } encerra{&modulo};
  EXPECT_TRUE(WaitFor(ipc + "/mailslot/morvo/queues/pdvwr.5", 5000)) << programa;
  // The start-up's table pushes come first, in no fixed number; then the opening's answer and
  // the answer to a bill-payment request of sub-service 0 (answered by the module itself).
  const std::vector<std::string> r = fake_tilbex::RespostasAoPrograma(
      5, "chunk", {RequisicaoPdv(1, "00000001"), RequisicaoPdv(242, "00000001", "TERM0001", {"", "0"})}, 5);
  bool aberto = false;
  for (const std::string &m : r) {
    const auto itens = Itens(m);
    aberto = aberto || (!itens.empty() && itens[0] == std::make_pair('D', std::string("Terminal Aberto")));
    if (m.size() > 3 && static_cast<uint8_t>(m[3]) == 242 && !itens.empty()) s.pagamento = itens[0].second;
  }
  EXPECT_TRUE(aberto) << programa;
  kill(modulo.pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(WaitExit(modulo, 30000, &status)) << programa;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  modulo.pid = 0;
  for (const std::string &nome : List(raiz / "tmp"))
    if (nome.rfind("arq_", 0) == 0) s.operador += ReadBytes(raiz / ("tmp/" + nome)).substr(8).c_str() + std::string("\n");
  for (const audit_teste::RegistroAudit &a : audit_teste::LeAudit(raiz / "audit")) s.audit += a.payload + "\n";
  unsetenv("MORVO_IPC_DIR");
  return s;
}

TEST(ProcessoL0503, StartsWithItsBannerAndWithoutTheSwitchesItDoesNotRead) {
  struct Caso {
    const char *programa;
    const redecard::LayoutRedecard *layout;
    const char *versao;
    bool dodir;  // "Modo DODIR HUB ativado." audited
    const char *pagamento;  // the bill-payment answer: L0601 has no sub-service 0
  } casos[] = {{MORVO_REDECARD_L0601_PRODUCAO, &redecard::LAYOUT_L0601, "Versao 6.1.3.24/L0601", true,
                "Trans. invalida"},
               {MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503, "Versao 6.1.1.20/L0503", false,
                "Transacao OK"}};
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.programa);
    const Saidas s = Executa(k.programa, k.layout);
    EXPECT_NE(s.operador.find(std::string(k.versao) + " ativado corretamente..."), std::string::npos) << s.operador;
    EXPECT_NE(s.audit.find(k.versao), std::string::npos) << s.audit;
    EXPECT_EQ(s.audit.find("Modo DODIR HUB ativado.") != std::string::npos, k.dodir) << s.audit;
    EXPECT_EQ(s.pagamento, k.pagamento);
  }
}

// L0601 keeps the bill-payment block switch on a TCP/IP link and refuses the service; L0503
// reads neither the link kind nor the switch and serves it.
TEST(ProcessoL0503, ABillPaymentIsServedWhateverTheLinkAndItsBlockSwitchSay) {
  struct Caso {
    const char *programa;
    const redecard::LayoutRedecard *layout;
    const char *pagamento;
  } casos[] = {{MORVO_REDECARD_L0601_PRODUCAO, &redecard::LAYOUT_L0601, "Trn CB Indisponivel"},
               {MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503, "Transacao OK"}};
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.programa);
    EXPECT_EQ(Executa(k.programa, k.layout, ComunicTcpIp()).pagamento, k.pagamento);
  }
}

class ProcessoL0503Rodadas : public redecard_teste::ProcessoRedecardTeste {};

TEST_F(ProcessoL0503Rodadas, AtStartAnOfflineSendIsQueuedAgainAndASaleLeftAtTheHostIsReversed) {
  redecard_teste::RodaVarreduraInicio(MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503);
}

TEST_F(ProcessoL0503Rodadas, WithTheHostSilentARequestIsAnsweredServiceUnavailableWithinItsTimeOut) {
  redecard_teste::RodaTimeoutHost(raiz_, MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503);
}

TEST_F(ProcessoL0503Rodadas, TermWithUndosQueuedClosesTheQueueJoinsItsConsumerAndExitsZero) {
  redecard_teste::RodaParadaComDesfazimentos(raiz_, MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503);
}

TEST_F(ProcessoL0503Rodadas, AnUndoUnknownToThisRunIsFoundInTheLogReversedAndAnswered) {
  redecard_teste::RodaDesfazimentoPdv(raiz_, MORVO_REDECARD_L0503_PRODUCAO, &redecard::LAYOUT_L0503);
}

}  // namespace
