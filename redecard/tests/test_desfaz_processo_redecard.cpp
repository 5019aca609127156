// The morvoredecardl0601 program (6.x build) as a process: at start it scans today's log and
// sends a transaction left waiting for its offline answer again, then stops on SIGTERM with its
// undo-request consumer joined.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "../../basico/tests/raiz_processo_teste.h"
#include "../../basico/tests/respostas_gerente_teste.h"
#include "confempresa.h"
#include "log_redecard.h"
#include "log_rotinas_redecard.h"
#include "morvo_test_time.h"
#include "nbibllog.h"
#include "qd_byteorder.h"
#include "redecard_teste.h"

using namespace basico_test;
using namespace redecard;

namespace {

constexpr char kEmpresa[] = "00000001";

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
  struct Encerra {
    Child *c;
    ~Encerra() {
      if (c->pid > 0) kill(c->pid, SIGKILL), Finish(*c);
    }
  } encerra{&modulo};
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
