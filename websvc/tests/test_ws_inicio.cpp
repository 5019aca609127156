// The library start, in child programs built with and without zero-filled allocations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "morvo_test_child.h"
#include "ws_erros.h"

namespace {

// Runs two child programs to their end and compares exit status and output with the expected start
// result. Separate processes give each start a fresh library state.
TEST(Inicio, BannerOrRefusalByTheAllocationWord) {
  struct Caso {
    const char *programa;
    int rc;
    const char *linha;
  } casos[] = {
      {"prog_ws_inicio",
       WS_OK, "WEBSVC|Biblioteca WebSvc inicializada - Versao: 1.22 - Versao Expat: expat_2.5.0\n"},
      {"prog_ws_inicio_semzero", WS_ERRO_MEMORIA, "WEBSVC|QD_MEMMALLOC_0 nao habilitado\n"},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.programa);
    morvo_test::Child filho = morvo_test::Start({std::string(MORVO_TEST_BIN_DIR "/") + c.programa});
    std::string saida;
    int status = morvo_test::Finish(filho, &saida);
    // WEXITSTATUS means something only after a normal exit, and it holds just 0 to 255, so the
    // expected codes must fit there.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(c.rc, WEXITSTATUS(status));
    EXPECT_EQ(c.linha, saida);
  }
}

}  // namespace
