// The keep of a module's link (frames waiting for the driver's receipt, on the outbox), its
// settings, and the reading of receipts, clear and scrambled, well formed or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basico_test_util.h"
#include "canal_test_util.h"
#include "guardados_canal.h"
#include "libcomdrivers.h"
#include "morvo_test_time.h"

using canal_test::Digesto;
using canal_test::Frame;
using canal_test::Recibo;

namespace {

int Guarda(GuardadosCanal *g, const std::string &f, uint64_t *numero = nullptr) {
  uint64_t n = 0;
  const int r = GuardaQuadroCanal(g, f.data(), static_cast<uint32_t>(f.size()), &n);
  if (numero != nullptr) *numero = n;
  return r;
}

uint32_t Recebe(GuardadosCanal *g, const std::vector<std::string> &frames) {
  std::string digestos;
  for (const std::string &f : frames) digestos += Digesto(f);
  return RecibosGuardadosCanal(g, reinterpret_cast<const uint8_t *>(digestos.data()),
                               static_cast<uint32_t>(frames.size()));
}

// The kept frames in their order.
std::vector<std::string> Conteudo(GuardadosCanal *g) {
  std::vector<std::string> r;
  std::vector<uint8_t> bytes;
  uint32_t tamanho = 0;
  uint64_t n = 0;
  for (uint64_t desde = 1; ProximoGuardadoCanal(g, desde, UltimoGuardadoCanal(g), &bytes,
                                                &tamanho, &n);
       desde = n + 1)
    r.emplace_back(bytes.begin(), bytes.begin() + tamanho);
  return r;
}

TEST(ReciboQuadros, ClearAndScrambledReceiptsGiveTheirDigestsAndMalformedOnesNone) {
  const std::string a = Frame(1, "confirmacao"), b = Frame(0x86, "aviso embaralhado");
  std::vector<std::string> muitos(INTERCOM_MAX_DIGESTOS_RECIBO, a);
  std::string longo = Recibo(muitos, false) + Digesto(a);  // one digest past the maximum
  std::string idErrado = Recibo({a}, false);
  idErrado[3] = '1';
  std::string tipoErrado = Recibo({a}, false);
  tipoErrado[0] = 125;
  const std::string cabecalho = Recibo({a}, false).substr(0, INTERCOM_TAM_CABECALHO);
  struct Caso {
    const char *nome;
    std::string recibo;
    int32_t esperado;  // digests read; -1 malformed
    int32_t ehRecibo;  // taken aside as a receipt (a malformed one too)
  };
  const Caso casos[] = {
      {"clear, one", Recibo({a}, false), 1, 1},
      {"clear, two", Recibo({a, b}, false), 2, 1},
      {"scrambled, two", Recibo({a, b}, true), 2, 1},
      {"the most", Recibo(muitos, true), static_cast<int32_t>(INTERCOM_MAX_DIGESTOS_RECIBO), 1},
      {"no digest", cabecalho, -1, 1},
      {"a digest cut short", Recibo({a}, false).substr(0, INTERCOM_TAM_CABECALHO + 15), -1, 1},
      {"a byte past a digest", Recibo({a}, false) + "x", -1, 1},
      {"too many digests", longo, -1, 1},
      {"another id", idErrado, -1, 0},
      {"another type", tipoErrado, -1, 0},
      {"shorter than a header", cabecalho.substr(0, 8), -1, 0},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(EhReciboQuadro(c.recibo.data(), static_cast<uint32_t>(c.recibo.size())),
              c.ehRecibo);
    std::string digestos(INTERCOM_MAX_DIGESTOS_RECIBO * INTERCOM_TAM_DIGESTO, '\0');
    const int32_t n = LeReciboQuadros(c.recibo.data(), static_cast<uint32_t>(c.recibo.size()),
                                      reinterpret_cast<uint8_t *>(digestos.data()));
    ASSERT_EQ(n, c.esperado);
    const std::string primeiros = n == 1 ? Digesto(a) : n == 2 ? Digesto(a) + Digesto(b) : "";
    EXPECT_EQ(digestos.substr(0, primeiros.size()), primeiros);
  }
}

// Frames are named by their bytes as written: a repeat is the frame kept already (one receipt
// answers both); a receipt of several digests takes each frame it names; a failed write lets its
// frame go; the copies grow for a frame longer than the one before.
TEST(GuardadosCanal, FramesStayInOrderUntilAReceiptNamesThemAndAFailedWriteIsForgotten) {
  GuardadosCanal g;
  ASSERT_EQ(IniciaGuardadosCanal(&g, 10, 30), 0);
  const std::string a = Frame(1, "a"), b = Frame(6, std::string(5000, 'b')), c = Frame(0x81, "c");
  uint64_t na = 0, nb = 0, nc = 0, repetido = 9;
  EXPECT_EQ(Guarda(&g, a, &na), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda(&g, b, &nb), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda(&g, a, &repetido), BM_SAIDA_REPETIDA);  // the same bytes handed again
  EXPECT_EQ(repetido, 0u);
  EXPECT_EQ(Guarda(&g, c, &nc), BM_SAIDA_GUARDADA);
  EXPECT_EQ((std::vector<uint64_t>{na, nb, nc}), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(Conteudo(&g), (std::vector<std::string>{a, b, c}));

  // Only the frames numbered within the range come, the first from `desde` on.
  std::vector<uint8_t> bytes;
  uint32_t tamanho = 0;
  uint64_t n = 0;
  ASSERT_TRUE(ProximoGuardadoCanal(&g, 2, 3, &bytes, &tamanho, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + tamanho), b);
  EXPECT_FALSE(ProximoGuardadoCanal(&g, 4, 9, &bytes, &tamanho, &n));

  EXPECT_EQ(Recebe(&g, {a, Frame(1, "outro"), c}), 2u);
  EXPECT_EQ(Conteudo(&g), (std::vector<std::string>{b}));
  EXPECT_EQ(Recebe(&g, {a}), 0u);
  EsqueceGuardadoCanal(&g, nb);
  EXPECT_EQ(QuantidadeGuardadosCanal(&g), 0u);
  EXPECT_EQ(Guarda(&g, a, &na), BM_SAIDA_GUARDADA);
  EXPECT_EQ(na, 4u);  // the numbers go on
}

// Past the bound a frame is kept all the same, and the first frame past it says so; a frame
// falls due its period after it was written, and again a period after it is written again.
TEST(GuardadosCanal, PastTheBoundAFrameIsKeptAndAFrameFallsDueItsPeriodAfterItsWrite) {
  morvo_test::FakeClock relogio;
  GuardadosCanal g;
  ASSERT_EQ(IniciaGuardadosCanal(&g, 2, 30), 0);
  const std::string a = Frame(1, "a"), b = Frame(1, "b");
  EXPECT_EQ(Guarda(&g, a), BM_SAIDA_GUARDADA);
  relogio.Advance(10);
  EXPECT_EQ(Guarda(&g, b), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Guarda(&g, Frame(1, "c")), BM_SAIDA_ENCHEU);
  EXPECT_EQ(Guarda(&g, Frame(1, "d")), BM_SAIDA_GUARDADA);
  EXPECT_EQ(Conteudo(&g), (std::vector<std::string>{a, b, Frame(1, "c"), Frame(1, "d")}));
  EXPECT_EQ(Recebe(&g, {Frame(1, "c"), Frame(1, "d")}), 2u);

  std::vector<uint8_t> bytes;
  uint32_t tamanho = 0;
  uint64_t n = 0;
  EXPECT_EQ(ProximoVencimentoGuardadosCanal(&g), 20000);
  EXPECT_FALSE(VencidoGuardadoCanal(&g, &bytes, &tamanho, &n));
  relogio.Advance(20);
  ASSERT_TRUE(VencidoGuardadoCanal(&g, &bytes, &tamanho, &n));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + tamanho), a);
  EXPECT_FALSE(VencidoGuardadoCanal(&g, &bytes, &tamanho, &n));  // a counts as written now
  relogio.Advance(10);
  ASSERT_TRUE(VencidoGuardadoCanal(&g, &bytes, &tamanho, &n));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + tamanho), b);
  VenceGuardadoCanal(&g, n);  // b could not be written: due at once
  EXPECT_EQ(ProximoVencimentoGuardadosCanal(&g), 0);
  EntregueGuardadoCanal(&g, n);
  EXPECT_EQ(ProximoVencimentoGuardadosCanal(&g), 20000);  // a, written again 10 s ago
  Recebe(&g, {a, b});
  EXPECT_EQ(ProximoVencimentoGuardadosCanal(&g), -1);
}

// The bound and the period are the installation's, each from its key; an absent or unusable
// value gives the default.
TEST(GuardadosCanal, BoundAndPeriodComeFromTheInstallationsSettings) {
  struct Caso {
    const char *nome;
    const char *ini;  // null: no file
    uint32_t limite, segundos;
  };
  const Caso casos[] = {
      {"no file", nullptr, 1000, 30},
      {"no section", "[Geral]\nLimiteGuardados=5\n", 1000, 30},
      {"both", "[CanalDriver]\nLimiteGuardados=5\nSegundosReenvioGuardados=2\n", 5, 2},
      {"one", "[CanalDriver]\nSegundosReenvioGuardados=7\n", 1000, 7},
      {"zero and negative", "[CanalDriver]\nLimiteGuardados=0\nSegundosReenvioGuardados=-3\n",
       1000, 30},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    basico_test::ScratchRoot raiz;
    morvo_test::MakeDir(raiz / "config");
    if (c.ini != nullptr) {
      ASSERT_TRUE(basico_test::WriteBytes(raiz / "config/morvocfg.ini", c.ini));
    }
    uint32_t limite = 0, segundos = 0;
    LeConfigGuardadosCanal(&limite, &segundos);
    EXPECT_EQ(limite, c.limite);
    EXPECT_EQ(segundos, c.segundos);
  }
}

}  // namespace
