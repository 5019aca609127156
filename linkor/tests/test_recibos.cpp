// The driver's memory of the kept frames it took for good, by time: a frame its module hands
// again within twice the installation's resend period is a repeat however many frames were taken
// meanwhile (its receipt goes again, the frame no further), a repeat is remembered anew from its
// sighting, and a frame unseen for that span is forgotten. The process clock is the fake one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ambiente_guarda.h"
#include "libcomdrivers.h"
#include "morvo_test_files.h"
#include "morvo_test_time.h"
#include "recibos.h"

namespace {

constexpr int kIF = 7;
constexpr uint64_t kPeriodoMs = 7000;  // the installation's "SegundosReenvioGuardados", 7

// The digests of the receipts written to each link, one after another.
std::map<int, std::vector<std::string>> g_recibos;

int32_t EnviaModulo(int16_t link, const void *quadro, uint32_t tamanho) {
  uint8_t digestos[INTERCOM_MAX_DIGESTOS_RECIBO * INTERCOM_TAM_DIGESTO];
  const int32_t n = LeReciboQuadros(quadro, tamanho, digestos);
  for (int32_t i = 0; i < n; ++i)
    g_recibos[link].emplace_back(reinterpret_cast<const char *>(digestos) + i * INTERCOM_TAM_DIGESTO,
                                 INTERCOM_TAM_DIGESTO);
  return static_cast<int32_t>(tamanho);
}

void Mensagem(const char *) {}

std::string Quadro(int n) {
  char id[9];
  snprintf(id, sizeof id, "%08d", n);
  return std::string(1, '\1') + id + "1202 confirmacao " + std::to_string(n);
}

std::string Digesto(const std::string &quadro) {
  uint8_t d[INTERCOM_TAM_DIGESTO];
  DigestoQuadro(quadro.data(), static_cast<uint32_t>(quadro.size()), d);
  return std::string(reinterpret_cast<const char *>(d), sizeof d);
}

class Recibos : public ::testing::Test {
 protected:
  void SetUp() override {
    morvo_test::MakeDir(raiz_ / "config");
    ASSERT_TRUE(morvo_test::WriteFile(raiz_ / "config/morvocfg.ini",
                                      "[CanalDriver]\r\nSegundosReenvioGuardados=7\r\n"));
    g_recibos.clear();
    static const AmbienteGuarda ambiente = {Mensagem, EnviaModulo};
    DefineAmbienteGuarda(&ambiente);
    IniciaRecibos();
  }
  void TearDown() override {
    IniciaRecibos();
    DefineAmbienteGuarda(nullptr);
  }

  // The module hands the frame; what became of it. A frame in hand reaches the host.
  static int Entrega(const std::string &quadro) {
    const int r = RecebeGuardado(kIF, kIF, reinterpret_cast<const uint8_t *>(quadro.data()),
                                 static_cast<uint32_t>(quadro.size()));
    if (r == RECIBO_EM_MAOS) GuardadoTomado();
    return r;
  }

  morvo_test::ScratchRoot raiz_;
  morvo_test::FakeClock relogio_;
};

// More than 4,096 other frames taken within the frame's period: handed again, it is known.
TEST_F(Recibos, AFrameHandedAgainAfterThousandsOfOthersWithinItsPeriodIsARepeat) {
  const std::string primeiro = Quadro(0);
  ASSERT_EQ(Entrega(primeiro), RECIBO_EM_MAOS);
  EnviaRecibos();
  for (int i = 1; i <= 5000; ++i) {
    ASSERT_EQ(Entrega(Quadro(i)), RECIBO_EM_MAOS) << i;
    if (i % 100 == 0) {
      EnviaRecibos();
      relogio_.AdvanceMs(kPeriodoMs / 60);
    }
  }
  relogio_.AdvanceMs(kPeriodoMs);  // its module's period has passed: the resend
  g_recibos.clear();
  EXPECT_EQ(Entrega(primeiro), RECIBO_REPETIDO);
  EnviaRecibos();
  EXPECT_EQ(g_recibos[kIF], std::vector<std::string>{Digesto(primeiro)});
}

// Remembered for twice the period from its last sighting: a frame handed again each period stays
// a repeat, one unseen for that span is forgotten (the memory is bounded by time).
TEST_F(Recibos, AFrameIsRememberedTwiceThePeriodFromItsLastSighting) {
  const std::string q = Quadro(1);
  ASSERT_EQ(Entrega(q), RECIBO_EM_MAOS);
  struct Passo {
    uint64_t depoisMs;  // since the last sighting
    int esperado;
  };
  const Passo passos[] = {
      {2 * kPeriodoMs - 1, RECIBO_REPETIDO},
      {2 * kPeriodoMs - 1, RECIBO_REPETIDO},  // remembered anew at the sighting before
      {kPeriodoMs, RECIBO_REPETIDO},
      {2 * kPeriodoMs, RECIBO_EM_MAOS},       // forgotten: taken again, as new
      {2 * kPeriodoMs - 1, RECIBO_REPETIDO},
  };
  for (size_t i = 0; i < sizeof passos / sizeof passos[0]; ++i) {
    relogio_.AdvanceMs(passos[i].depoisMs);
    EXPECT_EQ(Entrega(q), passos[i].esperado) << "step " << i;
  }
}

}  // namespace
