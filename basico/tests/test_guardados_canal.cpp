// The keep list of a module's link (frames waiting for the driver's receipt) and the reading of
// receipts, clear and scrambled, well formed or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canal_test_util.h"
#include "guardados_canal.h"
#include "libcomdrivers.h"

using canal_test::Digesto;
using canal_test::Frame;
using canal_test::Recibo;

namespace {

uint64_t Guarda(GuardadosCanal *g, const std::string &f) {
  return GuardaQuadroCanal(g, f.data(), static_cast<uint32_t>(f.size()));
}

// The kept frames in their order.
std::vector<std::string> Conteudo(const GuardadosCanal &g) {
  std::vector<std::string> r;
  std::vector<uint8_t> bytes;
  uint64_t n = 0;
  for (uint64_t desde = 1; ProximoGuardadoCanal(&g, desde, g.ultimo, &bytes, &n); desde = n + 1)
    r.emplace_back(bytes.begin(), bytes.end());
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

TEST(GuardadosCanal, FramesStayInOrderUntilAReceiptNamesThemAndAFailedWriteIsForgotten) {
  GuardadosCanal g;
  const std::string a = Frame(1, "a"), b = Frame(6, "b"), c = Frame(0x81, "c");
  EXPECT_EQ(Guarda(&g, a), 1u);
  EXPECT_EQ(Guarda(&g, b), 2u);
  EXPECT_EQ(Guarda(&g, a), 3u);  // the same bytes handed again
  EXPECT_EQ(Guarda(&g, c), 4u);
  EXPECT_EQ(Conteudo(g), (std::vector<std::string>{a, b, a, c}));

  // Only the frames numbered within the range come, the first from `desde` on.
  std::vector<uint8_t> bytes;
  uint64_t n = 0;
  ASSERT_TRUE(ProximoGuardadoCanal(&g, 2, 3, &bytes, &n));
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(ProximoGuardadoCanal(&g, 5, 9, &bytes, &n));

  EXPECT_EQ(ReciboGuardadoCanal(&g, reinterpret_cast<const uint8_t *>(Digesto(a).data())), 2u);
  EXPECT_EQ(Conteudo(g), (std::vector<std::string>{b, c}));
  EXPECT_EQ(ReciboGuardadoCanal(&g, reinterpret_cast<const uint8_t *>(Digesto(a).data())), 0u);
  EsqueceGuardadoCanal(&g, 4);
  EXPECT_EQ(Conteudo(g), (std::vector<std::string>{b}));
  EsqueceGuardadoCanal(&g, 1);  // gone already: nothing else goes
  EXPECT_EQ(QuantidadeGuardadosCanal(&g), 1u);
}

TEST(GuardadosCanal, TheListIsFullAtItsBoundUntilAReceiptMakesRoom) {
  GuardadosCanal g;
  for (uint32_t i = 0; i < GUARDADOS_CANAL_MAX; ++i) {
    EXPECT_EQ(GuardadosCanalCheios(&g), 0);
    Guarda(&g, Frame(1, std::to_string(i)));
  }
  EXPECT_EQ(GuardadosCanalCheios(&g), 1);
  ReciboGuardadoCanal(&g, reinterpret_cast<const uint8_t *>(Digesto(Frame(1, "500")).data()));
  EXPECT_EQ(GuardadosCanalCheios(&g), 0);
}

}  // namespace
