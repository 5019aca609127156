// Tests of the morvoredecardl0601 program, both builds, as a process on a product root of its
// own with the PDV interface manager's stand-in: the version request, the start against the
// stand-in in either order, a terminal opening, the stop by signal; and the ends of the start-up
// when the transaction mutex or a fatal thread cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../basico/tests/raiz_processo_teste.h"
#include "confempresa.h"
#include "modulo_teste.h"
#include "morvo_shop.h"
#include "qd_byteorder.h"

using namespace basico_test;
using redecard_teste::Cnf;
using redecard_teste::Itens;
using redecard_teste::RequisicaoPdv;

namespace {

struct Build {
  const char *programa;
  const char *codec;
  const char *identidade;
};
const Build kBuilds[] = {{MORVO_REDECARD_PRODUCAO, "chunk", "x86-32rp"},
                         {MORVO_REDECARD_LEGADO, "legado", "x86-32rl"}};

class MorvoRedecard : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = PreparaRaizModulo(raiz_.root.path(), 5, "REDECARD",
                             [&](const std::string &r, const std::string &c) { raiz_.Grava(r, c); });
    raiz_.Grava("config/00000001.cnf", Cnf());
  }
  void TearDown() override { unsetenv("MORVO_IPC_DIR"); }
  redecard_teste::Raiz raiz_;
  std::string ipc_;
};

TEST_F(MorvoRedecard, VersionAtAnyPositionPrintsTheIdentityBeforeAnyQueue) {
  for (const Build &b : kBuilds) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{b.programa, "-v"}, {b.programa, "x", "y", "--version"}}) {
      Child c = Start(args);
      std::string saida;
      EXPECT_EQ(Finish(c, &saida), 0);
      EXPECT_NE(saida.find(std::string("Description: Modulo Morvo - Redecard L0601 (88066c636ae5; ") +
                           b.identidade + "; gcc12; ID:005)\nVersion: 6.1.3.24 - 19/12/2017\n"),
                std::string::npos)
          << saida;
      EXPECT_FALSE(Exists(ipc_ + "/mailslot"));
    }
  }
}

TEST_F(MorvoRedecard, StartsInEitherOrderAnswersAnOpeningAndStopsOnTermAtOnce) {
  bool moduloPrimeiro = true;
  for (const Build &b : kBuilds) {
    RemoveTree(ipc_ + "/mailslot");
    RemoveTree(raiz_ / "tmp");
    MakeDir(raiz_ / "tmp");
    Child modulo;
    // A failed check must not leave the module running.
    struct Encerra {
      Child *c;
      ~Encerra() {
        if (c->pid > 0) kill(c->pid, SIGKILL), Finish(*c);
      }
    } encerra{&modulo};
    auto iniciaModulo = [&] { modulo = Start({b.programa}); };
    if (moduloPrimeiro) {
      iniciaModulo();
      ASSERT_TRUE(WaitFor(ipc_ + "/mailslot/morvo/queues/pdvwr.5", 5000)) << b.programa;
    }
    const std::vector<std::string> r = fake_tilbex::RespostasAoPrograma(
        5, b.codec, {RequisicaoPdv(1, "00000001")}, 3,
        moduloPrimeiro ? std::function<void()>() : iniciaModulo, "Terminal Aberto");
    moduloPrimeiro = !moduloPrimeiro;
    // The table clean-up the start-up pushes comes before the opening's answer.
    std::string vistas;
    const std::string *aberto = nullptr;
    for (const std::string &m : r) {
      vistas += "[";
      for (const auto &i : Itens(m)) vistas += std::string(1, i.first) + ":" + i.second + " ";
      vistas += "]";
      if (m.find("Terminal Aberto") != std::string::npos) aberto = &m;
    }
    ASSERT_NE(aberto, nullptr) << vistas;
    EXPECT_EQ((*aberto)[2], 0);
    const auto itens = Itens(*aberto);
    ASSERT_EQ(itens.size(), 2u) << vistas;
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("Terminal Aberto")));
    EXPECT_EQ(itens[1].first, 'C');
    EXPECT_TRUE(WaitFor(ipc_ + "/mailslot/morvo/drivers/rx-5", 5000)) << b.programa;
    // The banner on the operator channel (264-byte records: 8-byte origin, then the text).
    std::string textos;
    for (const std::string &nome : List(raiz_ / "tmp"))
      if (nome.rfind("arq_", 0) == 0) textos += ReadBytes(raiz_ / ("tmp/" + nome)).substr(8).c_str() + std::string("\n");
    EXPECT_NE(textos.find("Versao 6.1.3.24/L0601 ativado corretamente..."), std::string::npos) << textos;

    // A stop signal ends the main loop's wait and the program leaves in order (the bound only
    // keeps a stop that never comes from holding the program).
    kill(modulo.pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitExit(modulo, 30000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

QD_STATUS MutexRecusado(QD_MUTEX *, uint32_t) { return 12; }
QD_STATUS ThreadRecusada(QD_THREAD **, QD_THREAD_FUNC, void *, void *) { return 11; }
int32_t Corpo(void *) { return 0; }

// Runs the call in a child process: its exit code and what it printed.
std::pair<int, std::string> EmFilho(const std::function<void()> &chamada) {
  int canal[2];
  if (pipe(canal) != 0) return {-1, ""};
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(canal[1], 1);
    close(canal[0]);
    chamada();
    fflush(stdout);
    _exit(100);
  }
  close(canal[1]);
  std::string saida;
  char buf[256];
  for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) > 0;) saida.append(buf, static_cast<size_t>(n));
  close(canal[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, saida};
}

TEST(InicioRedecard, AMutexThatCannotBeMadeEndsWithNineAndAFatalThreadWithOne) {
  redecard::ProcessoRedecard p{};
  // The status line is shown on the console with the console trace on.
  auto r = EmFilho([&] {
    setenv("MORVOTRACE", "ON", 1);
    redecard::CriaMutexTransacao(&p, MutexRecusado);
  });
  EXPECT_EQ(r.first, 9);
  EXPECT_NE(r.second.find("ERRO: Criacao do Semaforo"), std::string::npos) << r.second;
  const redecard::LinhaThreadRedecard linhas[] = {
      {"opcional", Corpo, 0, 7, nullptr},
      {"RxTeste", Corpo, 1, 7, nullptr},
  };
  r = EmFilho([&] { redecard::IniciaThreadsEtapa(linhas, 2, 7, nullptr, ThreadRecusada); });
  EXPECT_EQ(r.first, 1);
  // The optional thread is only reported; the fatal one ends the start-up.
  EXPECT_NE(r.second.find("ERRO na criacao da thread \"opcional\": "), std::string::npos) << r.second;
  EXPECT_NE(r.second.find("ERRO na criacao da thread \"RxTeste\": "), std::string::npos) << r.second;
  r = EmFilho([&] { redecard::IniciaThreadsEtapa(linhas, 1, 7, nullptr, ThreadRecusada); });
  EXPECT_EQ(r.first, 100);
}

}  // namespace
