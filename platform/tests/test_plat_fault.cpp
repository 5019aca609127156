// Named fault points: armed in the process and by the environment of a child program.
#include <errno.h>
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "child_run.h"
#include "plat_fault.h"

namespace {

// Arms named points with a number of passes to skip and a number to fail, then compares the
// resulting pattern. Passa records it within this process, one character per pass: F for a
// failure, a dot otherwise. The environment list and the kill point are tested in a child program.
// Armed points outlive a single call, so the tests that arm them here clear them before and after.
std::string Passa(const char *nome, int vezes) {
  std::string s;
  for (int i = 0; i < vezes; ++i) s += PLAT_FaultPoint(nome) ? 'F' : '.';
  return s;
}

TEST(PontoFalha, ArmadoNoProcessoFalhaDepoisDosPulos) {
  PLAT_FaultPointClear();
  ASSERT_EQ(PLAT_FaultPointArm("grava", 2, 3), 0);
  ASSERT_EQ(PLAT_FaultPointArm("envia", 0, 1), 0);
  // Skip 2, fail 3: passes 1 and 2 go ahead, 3 to 5 fail, and from pass 6 the point is spent.
  EXPECT_EQ(Passa("grava", 7), "..FFF..");
  EXPECT_EQ(Passa("envia", 3), "F..");
  EXPECT_EQ(Passa("outro", 2), "..");
  // Armed again, the count starts over; count 0 disarms.
  ASSERT_EQ(PLAT_FaultPointArm("grava", 0, 1), 0);
  ASSERT_EQ(PLAT_FaultPointArm("grava", 0, 0), 0);
  EXPECT_EQ(Passa("grava", 2), "..");
  PLAT_FaultPointClear();
}

TEST(PontoFalha, NomesInvalidosELugaresEsgotados) {
  PLAT_FaultPointClear();
  EXPECT_EQ(PLAT_FaultPointArm("", 0, 1), EINVAL);
  EXPECT_EQ(PLAT_FaultPointArm(nullptr, 0, 1), EINVAL);
  // A name of exactly this length is refused, so the longest valid one is a character shorter.
  EXPECT_EQ(PLAT_FaultPointArm(std::string(PLAT_FAULT_POINT_NAME, 'x').c_str(), 0, 1), EINVAL);
  EXPECT_EQ(PLAT_FaultPoint(nullptr), 0);
  for (int i = 0; i < PLAT_FAULT_POINTS; ++i)
    ASSERT_EQ(PLAT_FaultPointArm(("p" + std::to_string(i)).c_str(), 0, 1), 0);
  EXPECT_EQ(PLAT_FaultPointArm("mais", 0, 1), ENOSPC);
  // A place freed by its last failure is taken again.
  EXPECT_EQ(Passa("p3", 1), "F");
  EXPECT_EQ(PLAT_FaultPointArm("mais", 0, 1), 0);
  PLAT_FaultPointClear();
}

std::string Programa() { return std::string(MORVO_TEST_BIN_DIR) + "/prog_plat_fault"; }

TEST(PontoFalha, ListaDoAmbienteArmaOProgramaFilho) {
  // An entry is name:skip:count. "grava:1:2" skips one pass and fails two; missing, empty or
  // non-numeric fields act as skip 0 and count 1.
  const struct {
    const char *lista;
    const char *ponto;
    const char *saida;
  } casos[] = {
      {"grava", "grava", "falha 1\nok 2\nok 3\nok 4\n"},
      {"outro:0,grava:1:2", "grava", "ok 1\nfalha 2\nfalha 3\nok 4\n"},
      {"grava:2", "grava", "ok 1\nok 2\nfalha 3\nok 4\n"},
      {"grava::", "grava", "falha 1\nok 2\nok 3\nok 4\n"},
      {"envia,grava:x:y,", "grava", "falha 1\nok 2\nok 3\nok 4\n"},
      {"", "grava", "ok 1\nok 2\nok 3\nok 4\n"},
  };
  for (const auto &c : casos) {
    const ChildResult r =
        RunChild({Programa(), c.ponto, "4"}, {std::string(PLAT_FAULT_POINTS_ENV) + "=" + c.lista});
    EXPECT_TRUE(r.ExitedWith(0)) << c.lista;
    EXPECT_EQ(r.out, c.saida) << c.lista;
  }
}

TEST(PontoFalha, PontoDeMorteEncerraOProcessoNaPassagemArmada) {
  const ChildResult r =
      RunChild({Programa(), "grava", "4", "mata"}, {std::string(PLAT_FAULT_POINTS_ENV) + "=grava:2"});
  EXPECT_TRUE(r.KilledBy(SIGKILL));
  // The child flushes after each line, so the two passes before the kill are in the file although
  // SIGKILL lets nothing be flushed at exit.
  EXPECT_EQ(r.out, "ok 1\nok 2\n");
  const ChildResult semPonto = RunChild({Programa(), "grava", "2", "mata"}, {});
  EXPECT_TRUE(semPonto.ExitedWith(0));
  EXPECT_EQ(semPonto.out, "ok 1\nok 2\n");
}

}  // namespace
