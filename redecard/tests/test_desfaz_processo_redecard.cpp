// The morvoredecardl0601 program (6.x build) as a process: at start it scans today's log and
// sends a transaction left waiting for its offline answer again, answers a request the host never
// answers when its time-out expires, and stops on SIGTERM with its undo-request consumer joined.
#include <gtest/gtest.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../../basico/tests/raiz_processo_teste.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "cifraregistro.h"
#include "confempresa.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "modulo_teste.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "parametros_teste.h"
#include "qd_relogio.h"
#include "qd_byteorder.h"
#include "redecard_teste.h"

using namespace basico_test;
using namespace redecard;

namespace {

constexpr char kEmpresa[] = "00000001";

// A module still running when a test ends (a failed assertion) is killed and reaped.
struct MataAoSair {
  Child *c;
  ~MataAoSair() {
    if (c->pid > 0) kill(c->pid, SIGKILL), Finish(*c);
  }
};

class DesfazProcesso : public ::testing::Test {
 protected:
  void SetUp() override {
    PreparaRaizModulo(raiz_.root.path(), 5, "REDECARD",
                      [&](const std::string &r, const std::string &c) { raiz_.Grava(r, c); });
    raiz_.Grava("config/conflog.ini", "[Log]\r\nPathLogsMorvo=" + (raiz_ / "log") + "\r\n");
  }
  void TearDown() override { unsetenv("MORVO_IPC_DIR"); }
  redecard_teste::Raiz raiz_;
};

TEST_F(DesfazProcesso, AtStartAnOfflineSendNeverAnsweredIsQueuedAgainAndTermStopsWithExitZero) {
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
  RegLogRedecard r{};
  ComplementoLogRedecard c{};
  r.bytes[RLR_REDE] = REDE_REDECARD;
  r.bytes[RLR_CODIGO_TRN] = 48;
  r.bytes[RLR_ESTADO] = '$';
  GravaCampoRegLog(&r, RLR_TERMINAL, 8, "TERM0001");
  GravaCampoRegLog(&r, RLR_EMPRESA, 8, kEmpresa);
  GravaCampoRegLog(&r, RLR_DATA, 4, hoje);
  char *nsu = CampoRegLog(&r, RLR_NSU);
  ASSERT_EQ(InsereLogRedecard(kEmpresa, &r, &c, hoje, LOG_SAIDA_NSU_STR, nsu, 0), 0);
  const std::string n(nsu, 6);
  EncerraLog();

  Child modulo;
  const MataAoSair encerra{&modulo};
  // The manager's stand-in first: the module's start reaches its links and pushes its table
  // clean-up.
  const auto pushes = fake_tilbex::RespostasAoPrograma(5, "chunk", {}, 1, [&] { modulo = Start({MORVO_REDECARD_PRODUCAO}); });
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
  // Read outside the test's own cache: what the module wrote.
  const bool reenviada = morvo_test::WaitUntil(
      [&] {
        RegLogRedecard lido{};
        ComplementoLogRedecard comp{};
        return LeLogTerminalEx(kEmpresa, nullptr, &lido, &comp, n.c_str(), hoje, LOG_LE_FORA_CACHE) == 0 &&
               lido.bytes[RLR_ESTADO] == '#';
      },
      10000, 20);
  EncerraLog();
  EXPECT_TRUE(reenviada);
  kill(modulo.pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitExit(modulo, 5000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  modulo.pid = 0;
}

}  // namespace

namespace {

// A company whose .cnf gives host requests 2 s and whose parameter file loads every table.
void Empresa(redecard_teste::Raiz &raiz, uint8_t timeout) {
  std::string cnf(TAM_REG_CONF_EMPRESA, '0');
  QD_PutUInt16Le(&cnf[0], 272);
  cnf[16] = static_cast<char>(timeout);
  cnf[17] = 0;
  cnf.replace(100 + 16 * 5, 15, "000000001234567");
  raiz.Grava(std::string("config/") + kEmpresa + ".cnf", cnf);
  redecard_teste::Parametros p = redecard_teste::Parametros::Completo();
  p.SemTabela("NumeroAcquirer", "Acquirer_");
  std::string acquirer = redecard_teste::Preenche("ACQ01", 148, ' ');
  for (size_t offset : {80, 86, 92, 98, 104, 110, 116, 128, 140}) acquirer.replace(offset, 6, "000005");
  p.Tabela("NumeroAcquirer", "Acquirer_%02d", {acquirer});
  p.Grava(raiz, std::string("config/redecard/") + kEmpresa + "/redecard0601.ini");
}

TEST_F(DesfazProcesso, WithTheHostSilentARequestIsAnsweredServiceUnavailableWithinItsTimeOutAndTwoSeconds) {
  MakeDir(raiz_ / "etc");
  ASSERT_EQ(DefineRaizChaves(raiz_.root.path().c_str()), 0);
  Empresa(raiz_, 2);
  DefineRaizChaves(nullptr);
  Child modulo;
  const MataAoSair encerra{&modulo};
  const int64_t inicio = QD_RelogioSegundos();
  // The table pushes of the start and of the company's opening, then the request's answer.
  const auto r = fake_tilbex::RespostasAoPrograma(5, "chunk", {redecard_teste::RequisicaoPdv(99, kEmpresa, "TERM0001", {"DPIN:PP123456"})}, 5,
                                                  [&] { modulo = Start({MORVO_REDECARD_PRODUCAO}); });
  const int64_t fim = QD_RelogioSegundos();
  ASSERT_FALSE(r.empty());
  const std::string &resposta = r.back();
  EXPECT_EQ(static_cast<uint8_t>(resposta[2]), 131);
  EXPECT_EQ(static_cast<uint8_t>(resposta[3]), 99);
  const auto itens = redecard_teste::Itens(resposta);
  ASSERT_GE(itens.size(), 2u);
  EXPECT_EQ(itens[0], std::make_pair('D', std::string("Servico indisp.")));
  EXPECT_EQ(static_cast<uint8_t>(resposta[30]), 16);
  EXPECT_EQ(itens[1].first, 'H');
  EXPECT_EQ(itens[1].second.substr(0, 2), "TM");
  EXPECT_EQ(resposta.size() - 30, 104u);
  EXPECT_LE(fim - inicio, 2 + 2 + 1);  // the stand-in's last 300-ms wait included
  kill(modulo.pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitExit(modulo, 5000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  modulo.pid = 0;
  // The request is in state 5 in the log.
  ASSERT_EQ(DefineLog(&LAYOUT_L0601), 0);
  char hoje[5];
  DataHojeRedecard(hoje, nullptr);
  T_CONTROLE_PROCURA_LOG_st *p = nullptr;
  ASSERT_EQ(IniciaProcuraRegistroLog(&p, kEmpresa, hoje, 0), 0);
  RegLogRedecard reg{};
  ComplementoLogRedecard comp{};
  int estado99 = -1;
  while (LeProcuraRegistroLog(p, &reg, &comp) == 0)
    if (reg.bytes[RLR_CODIGO_TRN] == 99) estado99 = reg.bytes[RLR_ESTADO];
  FinalizaProcuraRegistroLog(&p);
  EncerraLog();
  EXPECT_EQ(estado99, ESTADO_NAO_ENVIADA);
}

// A stop with undo requests still queued: the queue is closed without being drained, its
// consumer joined, and the process ends with exit 0; every answer the PDV side got is whole.
TEST_F(DesfazProcesso, TermWithUndosQueuedClosesTheQueueJoinsItsConsumerAndExitsZero) {
  MakeDir(raiz_ / "etc");
  ASSERT_EQ(DefineRaizChaves(raiz_.root.path().c_str()), 0);
  Empresa(raiz_, 30);
  DefineRaizChaves(nullptr);
  // Undos of terminals this run never served: each goes to the queue for a log look-up.
  constexpr int kDesfazimentos = 300;
  // The terminal opening first: the company is open, its tables loaded, when the undos come.
  std::vector<std::string> desfazimentos = {redecard_teste::RequisicaoPdv(1, kEmpresa, "TERM0001")};
  for (int i = 0; i < kDesfazimentos; ++i) {
    char terminal[9];
    snprintf(terminal, sizeof terminal, "T%07d", i);
    std::string d = redecard_teste::RequisicaoPdv(48, kEmpresa, terminal);
    d[offsetof(HeaderPdv, tipo_msg)] = 2;
    d[offsetof(HeaderPdv, reservado)] = 1;
    desfazimentos.push_back(d);
  }
  Child modulo;
  const MataAoSair encerra{&modulo};
  // The stand-in writes every request, reads the first answers (the table pushes, the opening's,
  // the first undos') and leaves; the stop comes at once.
  const auto r = fake_tilbex::RespostasAoPrograma(5, "chunk", desfazimentos, 6,
                                                  [&] { modulo = Start({MORVO_REDECARD_PRODUCAO}); });
  kill(modulo.pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitExit(modulo, 10000, &status));
  modulo.pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int respondidos = 0;
  for (const std::string &resposta : r) {
    ASSERT_GE(resposta.size(), sizeof(HeaderPdv));
    if (resposta.compare(offsetof(HeaderPdv, terminal), 2, "T0") != 0) continue;  // table pushes
    ++respondidos;
    EXPECT_EQ(static_cast<uint8_t>(resposta[offsetof(HeaderPdv, tipo_msg)]), 255);
    const auto itens = redecard_teste::Itens(resposta);
    ASSERT_FALSE(itens.empty());
    EXPECT_EQ(itens[0], std::make_pair('D', std::string("Trn nao existe")));
  }
  EXPECT_GE(respondidos, 1);
}

}  // namespace
