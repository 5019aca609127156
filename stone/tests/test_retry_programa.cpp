// The program keeps its reversals across a kill: morvostone (the 5.x build, simulator mode) runs
// as a separate process against the fake host, with a product root made for the test, and is
// killed while the host holds a reversal; the next run sends what was due.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qd_byteorder.h"
#include "cifraregistro.h"
#include "retry_stone.h"
#include "retry_teste.h"

using namespace stone;

namespace {

using morvo_test::ScratchRoot;

int NadaReenvia(const uint8_t *, uint32_t, const ChaveTextoRetry *, uint32_t) {
  return RETRY_REENVIO_FALHOU;
}
void NadaReporta(const ChaveTextoRetry *, const char *, int) {}

class RetryProgramaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *d : {"config", "config/stone", "audit", "log", "tmp", "etc"})
      morvo_test::MakeDir(raiz_ / d);
    mkdir((raiz_ / "ipc").c_str(), 0700);
    setenv("MORVO_IPC_DIR", (raiz_ / "ipc").c_str(), 1);
    QD_InifileClear();
    QD_InifileWriteString("Geral", "DiretorioAudit", (raiz_ / "audit").c_str(),
                          (raiz_ / "config/audit.ini").c_str());
    QD_InifileWriteString("Log", "PathLogsMorvo", (raiz_ / "log").c_str(),
                          (raiz_ / "config/conflog.ini").c_str());
    DefineRaizChaves(raiz_.path().c_str());
    DefineNumeroModulo(REDE_STONE);
    ASSERT_EQ(0, DefineEstruturaLogStone());
    morvo_test::MakeDir(raiz_ / "config/empresas");
    morvo_test::MakeDir(raiz_ / "config/empresas/00000001");
    std::string imagem(688, '\0');
    QD_PutUInt16Le(&imagem[0], 272);
    imagem[16] = 30;
    imagem.replace(18, 8, "00005000");
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/00000001.cnf", imagem));
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/empresas/00000001/stone.ini",
                                      "[Geral]\r\nCodigoEstabelecimento=12345678901234\r\n"
                                      "[Pinpad]\r\nAplicacaoEmv=STONE\r\n"));
    QD_InifileClear();
  }
  void TearDown() override {
    EncerraLog();
    DefineRaizChaves(nullptr);
    unsetenv("MORVO_IPC_DIR");
    QD_InifileClear();
  }

  // The program in simulator mode towards the host, with the PDV manager's stand-in that
  // creates the queue it waits for.
  morvo_test::Child Inicia(int porta) {
    morvo_test::WriteFile(raiz_ / "config/simcomuhttp.ini",
                          "[rede-0265]\r\nporta=" + std::to_string(porta) + "\r\n");
    tilbex_ = morvo_test::Start({basico_test::Prog("prog_fake_tilbex"), "265", "legado", "cria",
                                 "dorme:15000"});
    return morvo_test::Start({MORVO_STONE_LEGADO, "<Simulador>"}, {"MORVO_DIR=" + raiz_.path()});
  }
  // The program's wait status.
  int Termina(morvo_test::Child &filho, int sinal) {
    kill(filho.pid, sinal);
    const int status = morvo_test::Finish(filho);
    kill(tilbex_.pid, SIGTERM);
    morvo_test::Finish(tilbex_);
    return status;
  }
  // Stores a reversal of the sale as a run would have, next send after `segundos`.
  void Guarda(const RegistroLogStone &venda, uint16_t segundos) {
    ChaveRetry chave;
    memset(&chave, 0, sizeof chave);
    memcpy(chave.empresa, "00000001", 8);
    memcpy(chave.nsu, venda.nsu, 6);
    memcpy(chave.data, venda.data, 4);
    chave.intervaloCiclos = segundos;
    chave.enviosPorCiclo = 1;
    chave.enviosRestantes = 2;
    const uint8_t msg[1] = {99};
    EXPECT_EQ(RETRY_OK, GravaRetry(msg, 1, &chave, 0));
  }
  std::string Arquivo(const RegistroLogStone &v, const char *ext) {
    return raiz_ / (std::string("tmp/265/retry/00000001_") + v.nsu + "_" + v.data + ext);
  }

  ScratchRoot raiz_;
  morvo_test::Child tilbex_;
};

TEST_F(RetryProgramaTest, DueReversalsSurviveAKill) {
  retry_teste::FakeStone host(raiz_ / "host");
  ASSERT_TRUE(host.pronto());
  const RegistroLogStone naoConfirmada = retry_teste::Venda(89);
  const RegistroLogStone guardada = retry_teste::Venda(91);
  const RegistroLogStone vencida = retry_teste::Venda(91);
  const RegistroLogStone temporaria = retry_teste::Venda(91);

  // What earlier runs left in the store: one reversal due later, two due now, one of them
  // still under its temporary name.
  QD_MUTEX *trava = nullptr;
  ASSERT_EQ(0, QD_MutexCreate(&trava, 0));
  TemposRetry parado = {0xFFFFFFFFu, 6000, 2000, 5000, 500};
  DefineTemposRetry(&parado);
  ASSERT_EQ(1, IniciaRetry(265, &trava, NadaReenvia, NadaReporta));
  Guarda(guardada, 3600);
  Guarda(vencida, 1);
  Guarda(temporaria, 1);
  EncerraRetry();
  DefineTemposRetry(nullptr);
  QD_MutexDestroy(&trava);
  ASSERT_EQ(0, rename(Arquivo(temporaria, ".mr").c_str(), Arquivo(temporaria, ".tmr").c_str()));

  // The first run sends the reversal of the sale left in 89 and is killed once it reached the
  // host, which holds it (and logs it as answered only when it lets it go).
  ASSERT_TRUE(host.Comanda("/Cancellation 1 atraso 12000"));
  morvo_test::Child primeira = Inicia(host.porta());
  ASSERT_TRUE(morvo_test::WaitUntil([&] { return host.Conta("/Report") == 2; }, 20000));
  EXPECT_TRUE(host.EsperaChegadas("/Cancellation", 1, 20000));
  EXPECT_EQ(0, host.Conta("/Cancellation"));
  Termina(primeira, SIGKILL);
  EXPECT_EQ(89, retry_teste::Estado(naoConfirmada));
  EXPECT_FALSE(morvo_test::Exists(Arquivo(temporaria, ".tmr")));
  EXPECT_EQ(78u, morvo_test::ReadFile(Arquivo(temporaria, ".mr")).size());

  // The next run sends it again; the worker sends the two that are due.
  morvo_test::Child segunda = Inicia(host.porta());
  EXPECT_TRUE(morvo_test::WaitUntil(
      [&] {
        return retry_teste::Estado(naoConfirmada) == 6 && retry_teste::Estado(vencida) == 5 &&
               retry_teste::Estado(temporaria) == 5 && host.Conta("/Cancellation") == 4;
      },
      60000));
  const int status = Termina(segunda, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(6, retry_teste::Estado(naoConfirmada));
  EXPECT_EQ(5, retry_teste::Estado(vencida));
  EXPECT_EQ(5, retry_teste::Estado(temporaria));
  // The held one, its repeat and the two the worker sent.
  EXPECT_EQ(4, host.Conta("/Cancellation"));
  // The sale whose reversal waits in the store got none from the recovery.
  EXPECT_EQ(91, retry_teste::Estado(guardada));
  EXPECT_EQ(78u, morvo_test::ReadFile(Arquivo(guardada, ".mr")).size());
  EXPECT_FALSE(morvo_test::Exists(Arquivo(vencida, ".mr")));
  EXPECT_FALSE(morvo_test::Exists(Arquivo(temporaria, ".mr")));
}

}  // namespace
