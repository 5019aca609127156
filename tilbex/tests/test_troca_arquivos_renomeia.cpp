// The poller of temporary answers as a running thread: a stray temporary answer gets its final
// name within one pause of the poller. ctest: run serial (it measures a wake-up delay).
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>

#include "configuracao.h"
#include "conexoes.h"
#include "morvo_test_files.h"
#include "sistema.h"
#include "troca_arquivos.h"

namespace {

// No request is dispatched here: the file loop does not run.
void DespachoInesperado(RecepcaoPdv) { ADD_FAILURE() << "unexpected dispatch"; }

long long AgoraMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

TEST(RenomeiaRespostas, StrayTemporaryAnswerIsFinishedWithinOnePause) {
  morvo_test::ScratchRoot root;
  morvo_test::MakeDir(root / "resp");
  DefineDespachoPdv(DespachoInesperado);
  InicializaConfiguracao();
  ConfiguracaoTilbex.modo_troca = TROCA_ARQUIVOS;
  snprintf(ConfiguracaoTilbex.dir_requisicao, TLX_TAM_DIRETORIO, "/morvo/troca");
  snprintf(ConfiguracaoTilbex.base_requisicao, TLX_TAM_DIRETORIO, "/req");
  snprintf(ConfiguracaoTilbex.dir_resposta, TLX_TAM_DIRETORIO, "/morvo/resp");
  ASSERT_NE(0, IniciaThread(RenomeiaRespostas, 0, nullptr));

  constexpr long long kTolerancia = 150;
  long long pior = 0;
  // A few drops, at different moments of the poller's cycle.
  for (int i = 0; i < 4; ++i) {
    usleep(70000 * static_cast<unsigned>(i));
    ASSERT_TRUE(morvo_test::WriteFile(root / "resp/reqtmp.BCD", "resposta " + std::to_string(i)));
    long long inicio = AgoraMs();
    while (!morvo_test::Exists(root / "resp/req.123") && AgoraMs() - inicio < 2000) usleep(2000);
    long long demora = AgoraMs() - inicio;
    EXPECT_EQ("resposta " + std::to_string(i), morvo_test::ReadFile(root / "resp/req.123"));
    EXPECT_FALSE(morvo_test::Exists(root / "resp/reqtmp.BCD"));
    pior = std::max(pior, demora);
    unlink((root / "resp/req.123").c_str());
  }
  EXPECT_LE(pior, TROCA_INTERVALO_RENOMEIA_MS + kTolerancia);
}

}  // namespace
