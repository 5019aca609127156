// The process frame: a thread started, kept or detached, a refused one reported; the main loop
// running its step under the transaction mutex until a stop command, and only then.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "despertar.h"
#include "morvo_test_time.h"
#include "parada.h"
#include "quadro_modulo.h"

namespace {

std::atomic<int> g_corridas{0};

int32_t Corpo(void *argumento) {
  ++g_corridas;
  return argumento != nullptr ? *static_cast<int32_t *>(argumento) : 0;
}

QD_STATUS Recusa(QD_THREAD **, QD_THREAD_FUNC, void *, void *) { return 11; }

struct Falha {
  std::string nome;
  QD_STATUS status = 0;
  int fatal = -1;
  int vezes = 0;
};
Falha g_falha;

void RegistraFalha(const char *nome, QD_STATUS status, int fatal) {
  g_falha.nome = nome;
  g_falha.status = status;
  g_falha.fatal = fatal;
  ++g_falha.vezes;
}

TEST(QuadroModulo, AKeptThreadCanBeJoinedAndAnotherIsDetached) {
  g_falha = Falha{};
  int32_t codigo = 37;
  QD_THREAD *handle = nullptr;
  ASSERT_EQ(IniciaThreadModulo("mantida", Corpo, &codigo, 1, &handle, nullptr, RegistraFalha), 0);
  ASSERT_NE(handle, nullptr);
  int32_t saida = 0;
  ASSERT_EQ(QD_ThreadJoin(&handle, &saida), 0);
  EXPECT_EQ(saida, 37);

  const int antes = g_corridas;
  ASSERT_EQ(IniciaThreadModulo("solta", Corpo, nullptr, 0, nullptr, nullptr, RegistraFalha), 0);
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return g_corridas > antes; }, 5000));
  EXPECT_EQ(g_falha.vezes, 0);
}

TEST(QuadroModulo, ARefusedThreadGoesToTheModulesReportWithItsFlag) {
  const struct {
    const char *nome;
    int fatal;
  } casos[] = {{"RxTeste", 1}, {"opcional", 0}};
  for (const auto &c : casos) {
    g_falha = Falha{};
    QD_THREAD *handle = nullptr;
    EXPECT_EQ(IniciaThreadModulo(c.nome, Corpo, nullptr, c.fatal, &handle, Recusa, RegistraFalha),
              11);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(g_falha.vezes, 1);
    EXPECT_EQ(g_falha.nome, c.nome);
    EXPECT_EQ(g_falha.status, 11);
    EXPECT_EQ(g_falha.fatal, c.fatal);
  }
  // Without a report the status alone tells.
  EXPECT_EQ(IniciaThreadModulo("muda", Corpo, nullptr, 1, nullptr, Recusa, nullptr), 11);
}

struct Laco {
  QD_MUTEX mutex{};
  std::atomic<int> passos{0};
  std::atomic<int> foraDoMutex{0};
};

// The step checks, from another thread, that the mutex is held meanwhile.
void Passo(void *argumento) {
  Laco *l = static_cast<Laco *>(argumento);
  std::thread outra([l] {
    if (QD_MutexObjTryLock(&l->mutex) == 0) {
      ++l->foraDoMutex;
      QD_MutexObjUnlock(&l->mutex);
    }
  });
  outra.join();
  ++l->passos;
}

// The stop flag stays set for the process: this test comes last.
TEST(QuadroModulo, TheLoopRunsItsStepUnderTheMutexUntilAStopCommand) {
  ASSERT_EQ(CriaDespertar(), 0);
  Laco l;
  ASSERT_EQ(QD_MutexObjInit(&l.mutex, 0), 0);
  std::atomic<bool> fim{false};
  std::thread loop([&] {
    LoopPrincipalModulo(10, &l.mutex, Passo, &l);
    fim = true;
  });
  // Another command than a stop (5) is taken and the loop goes on.
  ASSERT_EQ(EnviaComandoDespertar(5), 0);
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return l.passos >= 3; }, 5000));
  EXPECT_FALSE(fim);
  ASSERT_EQ(EnviaComandoDespertar(4), 0);
  EXPECT_TRUE(morvo_test::WaitUntil([&] { return fim.load(); }, 5000));
  loop.join();
  EXPECT_EQ(l.foraDoMutex, 0);
  EXPECT_EQ(ParadaSolicitada(), 1);
  // The loop let the mutex go.
  EXPECT_EQ(QD_MutexObjTryLock(&l.mutex), 0);
  QD_MutexObjUnlock(&l.mutex);
  // With the stop already asked for, the loop does not run its step again.
  const int passos = l.passos;
  LoopPrincipalModulo(10, nullptr, Passo, &l);
  EXPECT_EQ(l.passos, passos);
}

}  // namespace
