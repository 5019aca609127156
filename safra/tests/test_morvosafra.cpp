// Tests of the morvosafra program, both builds, as a process on a product root of its own:
// start-up, the PDV and driver links, the banner, terminal opening and closing through the PDV
// interface manager's stand-in, the stop by signal; and the turn of the module day on an
// injected clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bm_iniseg.h"
#include "empresas_safra.h"
#include "modulo_safra.h"
#include "morvo_test_time.h"
#include "safra_modulo_teste.h"

using namespace safra;

using namespace safra_modulo_teste;
using namespace basico_test;

namespace {

// The operator messages written so far (the text of each 264-byte record).
std::string OperatorMessages(const std::string &tmp) {
  std::string textos;
  for (const std::string &nome : List(tmp)) {
    if (nome.rfind("arq_", 0) != 0) continue;
    std::string r = ReadBytes(tmp + "/" + nome);
    if (r.size() > 8) textos += std::string(r.c_str() + 8) + "\n";
  }
  return textos;
}

std::string AuditTexts(const std::string &dir) {
  std::string tudo;
  for (const std::string &r : RegistrosDoTipo(dir, 0)) tudo += r + "\n";
  return tudo;
}

class MorvoSafra : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc_ = DefineIpc(raiz_);
    PreparaRaizPrograma(raiz_);
    raiz_.Grava("config/safra/00000001/safra.ini", "[geral]\r\ncodigoestabelecimento=123\r\n");
    // The company's parameter files are there: opening it starts no table download.
    for (const char *prm : {"prm_bas.txt", "prm_iin.txt", "prm_emv.txt"})
      raiz_.Grava(std::string("config/safra/00000001/") + prm, "x\r\n");
  }
  void TearDown() override { unsetenv("MORVO_IPC_DIR"); }
  Raiz raiz_;
  std::string ipc_;
};

TEST_F(MorvoSafra, StartsAnswersAndStopsInBothBuilds) {
  struct Build {
    const char *programa;
    const char *codec;
  };
  for (const Build &b : {Build{MORVO_SAFRA_PRODUCAO, "chunk"}, Build{MORVO_SAFRA_LEGADO, "legado"}}) {
    RemoveTree(raiz_ / "tmp");
    RemoveTree(raiz_ / "audit");
    RemoveTree(ipc_ + "/mailslot");
    Child modulo = Start({b.programa});
    // A failed check must not leave the module running.
    struct Encerra {
      Child *c;
      ~Encerra() {
        if (c->pid > 0) kill(c->pid, SIGKILL), Finish(*c);
      }
    } encerra{&modulo};
    ASSERT_TRUE(WaitFor(ipc_ + "/mailslot/morvo/queues/pdvwr.88", 5000)) << b.programa;
    Child fake = Start({Prog("prog_fake_tilbex"), "296", b.codec, "cria", "abre",
                        "req:" + Hex(Requisicao(1, 1, "00000001", {})), "le:5000", "le:5000",
                        "req:" + Hex(Requisicao(1, 2, "00000001", {})), "le:5000", "le:300"});
    std::string saida;
    EXPECT_EQ(Finish(fake, &saida), 0);
    std::vector<std::string> msgs = Replies(saida);
    ASSERT_EQ(msgs.size(), 2u) << saida;
    EXPECT_EQ(msgs[0][2], 0);
    EXPECT_EQ(msgs[0].substr(30, 17), std::string("\x10" "DTerminal Aberto"));
    EXPECT_EQ(msgs[0].size(), 30u + 17u + 83u);
    EXPECT_EQ(msgs[1].substr(30, 18), std::string("\x11" "DTerminal Fechado"));
    // The driver link's receive queue and the banner on both channels.
    EXPECT_TRUE(Exists(ipc_ + "/mailslot/morvo/drivers/rx-88")) << b.programa;
    EXPECT_NE(OperatorMessages(raiz_ / "tmp").find("Versao 6.1.0.30"), std::string::npos);
    EXPECT_NE(AuditTexts(raiz_ / "audit").find("ativado corretamente..."), std::string::npos);

    kill(modulo.pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitExit(modulo, 30000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The local time of the fake clock on a day of 2024, UTC.
int64_t Hora(int dia, int h, int m, int s) {
  return 1704067200 + (dia - 1) * 86400 + h * 3600 + m * 60 + s;
}

TEST(DiaModulo, TurnsAtTheFirstTickAfterEight) {
  setenv("TZ", "UTC", 1);
  tzset();
  morvo_test::FakeClock relogio(Hora(1, 9, 0, 0));
  struct Tick {
    int64_t quando;
    int dias;
  };
  struct Caso {
    int64_t inicio;
    std::vector<Tick> ticks;
  } casos[] = {
      {Hora(1, 9, 0, 0), {{Hora(1, 23, 0, 0), 0}, {Hora(2, 7, 59, 59), 0}, {Hora(2, 8, 0, 0), 0},
                          {Hora(2, 8, 0, 1), 1}, {Hora(2, 9, 0, 0), 1}, {Hora(3, 7, 0, 0), 1},
                          {Hora(3, 8, 0, 2), 2}}},
      {Hora(1, 7, 0, 0), {{Hora(1, 8, 0, 0), 0}, {Hora(1, 8, 0, 1), 1}, {Hora(1, 12, 0, 0), 1}}},
  };
  for (const Caso &c : casos) {
    ReiniciaDiaSafra();
    morvo_test::FakeClock::Set(c.inicio);
    TickModuloSafra();
    for (const Tick &t : c.ticks) {
      morvo_test::FakeClock::Set(t.quando);
      TickModuloSafra();
      EXPECT_EQ(DiasAtivoSafra(), t.dias) << t.quando;
    }
  }
}

}  // namespace
