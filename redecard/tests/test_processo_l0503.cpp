// Tests of the morvoredecardl0503 program as a process on a product root of its own, beside the
// L0601 program where the two must differ: the version request of both builds, and a start
// with the DODIR HUB switch on and an unreadable comunic.cnf that answers a terminal opening,
// writes its own banner and stops on a signal. Then the runs both programs pass: the start-up
// scan's resend and reversal, a host time-out, an undo found in the log, and a stop with undos
// queued.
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
#include "processo_teste.h"
#include "qd_byteorder.h"

using namespace basico_test;
using redecard_teste::Cnf;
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
// the text) and in its audit.
struct Saidas {
  std::string operador;
  std::string audit;
};

Saidas Executa(const char *programa) {
  redecard_teste::Raiz raiz;
  const std::string ipc = PreparaRaizModulo(raiz.root.path(), 5, "REDECARD",
                                            [&](const std::string &r, const std::string &c) { raiz.Grava(r, c); });
  raiz.Grava("config/audit.ini", "[Geral]\r\nDiretorioAudit=" + (raiz / "audit") + "\r\n");
  raiz.Grava("config/00000001.cnf", Cnf());
  raiz.Grava("config/morvocfg.ini", "[Redecard]\r\nHabilitaDodirHUB=1\r\n[Config]\r\nHabilitaDodirHUB=1\r\n");
  raiz.Grava("config/extraredecard.ini", "[Geral]\r\nBloqueiaCBTCPIP=1\r\n");
  raiz.Grava("config/comunic.cnf", "nao e um arquivo de comunicacao");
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
  // The start-up's table pushes come first, in no fixed number; then the opening's answer.
  const std::vector<std::string> r = fake_tilbex::RespostasAoPrograma(5, "chunk", {RequisicaoPdv(1, "00000001")}, 3);
  bool aberto = false;
  for (const std::string &m : r) {
    const auto itens = Itens(m);
    aberto = aberto || (!itens.empty() && itens[0] == std::make_pair('D', std::string("Terminal Aberto")));
  }
  EXPECT_TRUE(aberto) << programa;
  kill(modulo.pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(WaitExit(modulo, 5000, &status)) << programa;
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
    const char *versao;
    bool dodir;  // "Modo DODIR HUB ativado." audited
  } casos[] = {{MORVO_REDECARD_L0601_PRODUCAO, "Versao 6.1.3.24/L0601", true},
               {MORVO_REDECARD_L0503_PRODUCAO, "Versao 6.1.1.20/L0503", false}};
  for (const Caso &k : casos) {
    SCOPED_TRACE(k.programa);
    const Saidas s = Executa(k.programa);
    EXPECT_NE(s.operador.find(std::string(k.versao) + " ativado corretamente..."), std::string::npos) << s.operador;
    EXPECT_NE(s.audit.find(k.versao), std::string::npos) << s.audit;
    EXPECT_EQ(s.audit.find("Modo DODIR HUB ativado.") != std::string::npos, k.dodir) << s.audit;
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
