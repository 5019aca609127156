// Recharge-service tables: the XOR hash and the Q048 text over pushes and removals, items that
// are ignored, an update that finds no memory, the global push with its dumps, and the Q048
// items. Memory failures come from a wrapped AlocaMemoria (-Wl,--wrap).

#include "redes_recarga.h"

#include <gtest/gtest.h>

#include <ctime>

#include "ambiente_bins.h"
#include "elemento_teste.h"

using namespace ambiente_bins;

namespace {

int g_falha_em = 0;  // the call of AlocaMemoria that fails (1 = the next); 0 none

}  // namespace

extern "C" void *__real_AlocaMemoria(size_t tamanho);
extern "C" void *__wrap_AlocaMemoria(size_t tamanho) {
  if (g_falha_em > 0 && --g_falha_em == 0) return nullptr;
  return __real_AlocaMemoria(tamanho);
}

namespace {

const std::string H = "0123456789ABCDEF";
const std::string G = "FFFF0000A5A5C3C3";

int Aplica(TabRedesRecarga *t, int rede, const std::string &item) {
  return AplicaRedeRecarga(t, rede, reinterpret_cast<const uint8_t *>(item.data()), item.size());
}

std::string Hash(const TabRedesRecarga &t) { return t.hash; }
std::string Texto(const TabRedesRecarga &t) { return t.texto_q048 ? t.texto_q048 : ""; }

size_t Ocorrencias(const std::string &texto, const std::string &parte) {
  size_t n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

class RedesRecarga : public ::testing::Test {
 protected:
  void SetUp() override {
    Reinicia();
    g_falha_em = 0;
    InicializaRedesRecargaPadrao();
  }
  void TearDown() override {
    LiberaRedesRecarga(&t);
    InicializaRedesRecargaPadrao();
  }
  static void TearDownTestSuite() { RemoveRaiz(); }
  TabRedesRecarga t{};
};

TEST_F(RedesRecarga, HashEhOXorDosNosETextoOsSegue) {
  ASSERT_EQ(Aplica(&t, 7, H + ":T1"), 0);
  EXPECT_EQ(Hash(t), H);
  EXPECT_EQ(Texto(t), H + ":007:" + H + ":T1;");

  ASSERT_EQ(Aplica(&t, 9, G + ":SERV9"), 0);
  EXPECT_EQ(Hash(t), "FEDC45672C0E0E2C");  // 0123456789ABCDEF xor FFFF0000A5A5C3C3
  EXPECT_EQ(Texto(t), "FEDC45672C0E0E2C:007:" + H + ":T1;009:" + G + ":SERV9;");

  // A longer text for 7 keeps its place in the list; the hash is unchanged.
  ASSERT_EQ(Aplica(&t, 7, H + ":TEXTO LONGO"), 0);
  EXPECT_EQ(Texto(t), "FEDC45672C0E0E2C:007:" + H + ":TEXTO LONGO;009:" + G + ":SERV9;");

  ASSERT_EQ(Aplica(&t, 7, ""), 0);
  EXPECT_EQ(Hash(t), G);
  EXPECT_EQ(Texto(t), G + ":009:" + G + ":SERV9;");
  ASSERT_EQ(Aplica(&t, 9, ""), 0);
  EXPECT_EQ(Hash(t), "");
  EXPECT_EQ(Texto(t), "");
  EXPECT_EQ(t.redes, nullptr);
}

TEST_F(RedesRecarga, ItensMalFormadosNaoMudamNada) {
  ASSERT_EQ(Aplica(&t, 7, H + ":T1"), 0);
  for (const std::string &item : {H, H + "-T2", std::string("0123456789ABCDE:T2")}) {
    EXPECT_EQ(Aplica(&t, 9, item), EINVAL) << item;
    EXPECT_EQ(Hash(t), H);
    EXPECT_EQ(Texto(t), H + ":007:" + H + ":T1;");
  }
}

TEST_F(RedesRecarga, SemMemoriaATabelaFicaComoEstava) {
  ASSERT_EQ(Aplica(&t, 7, H + ":T1"), 0);
  const std::string texto = Texto(t);
  // A new node takes the node, its text and (its text being long) a larger Q048 text: each of
  // the three failing leaves the table as it was; so does a longer text for 7.
  const std::string longo(400, 'S');
  for (int falha = 1; falha <= 3; ++falha) {
    g_falha_em = falha;
    EXPECT_EQ(Aplica(&t, 9, G + ":" + longo), ENOMEM) << falha;
    EXPECT_EQ(Hash(t), H);
    EXPECT_EQ(Texto(t), texto);
    EXPECT_EQ(t.redes->proximo, nullptr);
    g_falha_em = falha;
    EXPECT_EQ(Aplica(&t, 7, G + ":" + longo), ENOMEM) << falha;
    EXPECT_EQ(Hash(t), H);
    EXPECT_EQ(Texto(t), texto);
  }
  g_falha_em = 0;
  EXPECT_EQ(Aplica(&t, 9, G + ":" + longo), 0);
  EXPECT_EQ(Texto(t).size(), 17u + (22u + 2u) + (22u + longo.size()));
}

TEST_F(RedesRecarga, PushGlobalAtualizaPadraoEEmpresasComUmDumpCada) {
  DefineHabilitaDumpRanges(1);
  Rotas rotas;
  for (const char *empresa : {"LOJA0001", "LOJA0002"}) {
    Grava(std::string("config/") + empresa + ".cnf", "");
    int resultado = -1;
    ASSERT_NE(ProcuraOuAbreEmpresa(&resultado, empresa, "", 0), nullptr);
  }
  const std::string item = H + ":T1";
  AtualizaRedesRecarga(7, "********", reinterpret_cast<const uint8_t *>(item.data()), item.size());
  EXPECT_EQ(Hash(TabRedesRecargaPadrao), H);
  for (const char *empresa : {"LOJA0001", "LOJA0002"}) {
    const TabEmpresaAberta *e = ProcuraEmpresaAberta(empresa, "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Texto(e->redes_recarga), H + ":007:" + H + ":T1;") << empresa;
  }
  const std::string dump = Le("audit/redesrecarga-" + Hoje() + ".txt");
  for (const char *empresa : {"********", "LOJA0001", "LOJA0002"})
    EXPECT_EQ(Ocorrencias(dump, std::string(" Apos atualizacao (") + empresa + ")"), 1u)
        << empresa << "\n" << dump;

  // A merchant's own push reaches only it; an ill-formed one nobody.
  const std::string outro = G + ":S9";
  AtualizaRedesRecarga(9, "LOJA0002", reinterpret_cast<const uint8_t *>(outro.data()),
                       outro.size());
  AtualizaRedesRecarga(9, "LOJA0001", reinterpret_cast<const uint8_t *>(H.data()), H.size());
  EXPECT_EQ(Hash(ProcuraEmpresaAberta("LOJA0001", "")->redes_recarga), H);
  EXPECT_EQ(Hash(ProcuraEmpresaAberta("LOJA0002", "")->redes_recarga), "FEDC45672C0E0E2C");
  EXPECT_EQ(Hash(TabRedesRecargaPadrao), H);
}

TEST_F(RedesRecarga, ItensQ048) {
  {
    Rotas rotas;
    Grava("config/LOJA0003.cnf", "");
    int resultado = -1;
    TabEmpresaAberta *e = ProcuraOuAbreEmpresa(&resultado, "LOJA0003", "", 0);
    ASSERT_NE(e, nullptr);
    // A 300-character Q048 text: 17 + 22 + 261.
    ASSERT_EQ(Aplica(&e->redes_recarga, 7, H + ":" + std::string(261, 'a')), 0);
    ASSERT_EQ(Texto(e->redes_recarga).size(), 300u);
  }
  elemento_teste::Elemento r("LOJA0003", "00000001");
  RegPdv pdv{};
  r.capacidade = IncluiItemRedesRecarga(&r.buffer, &r.total, r.capacidade, &pdv);
  std::string bruto = r.Bruto();
  ASSERT_EQ(bruto.size(), 4u + 1u + 3u + 300u);
  EXPECT_EQ(bruto.substr(0, 2), "\x01X");
  EXPECT_EQ(r.Itens().at(0).first, 'Q');
  EXPECT_EQ(r.Itens().at(0).second.substr(0, 3 + 16), "048" + H);

  // A merchant that is not open gets nothing.
  elemento_teste::Elemento fechada("LOJA0009", "00000001");
  IncluiItemRedesRecarga(&fechada.buffer, &fechada.total, fechada.capacidade, &pdv);
  EXPECT_EQ(fechada.Bruto(), "");

  elemento_teste::Elemento h("LOJA0003", "00000001");
  h.capacidade = IncluiItemHashRecarga(&h.buffer, &h.total, h.capacidade, H.c_str());
  h.capacidade = IncluiItemHashRecarga(&h.buffer, &h.total, h.capacidade, "");
  EXPECT_EQ(h.Bruto(), "\x14Q048" + H + "\x04Q048");
}

}  // namespace
