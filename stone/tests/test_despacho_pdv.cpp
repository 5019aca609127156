// The terminal's opening and closing through the dispatch, with the company opened against the
// fake Stone host (a separate process over verified TLS) and the replies read by the PDV
// interface manager's stand-in; the stop's wait for the work that runs.
#include <gtest/gtest.h>

#include <atomic>

#include "qd_byteorder.h"
#include "modulo_teste.h"
#include "respostas_pdv.h"
#include "tabempr.h"

using namespace stone;

namespace {

using modulo_teste::Despacha;

class DespachoTest : public modulo_teste::ComFakeStone {
 protected:
  void SetUp() override {
    ComFakeStone::SetUp();
    LigaHost();
  }
  // The replies (hexadecimal, after the PDV number word) to the requests, reading `n`.
  static std::vector<std::string> Respostas(const std::vector<std::string> &pedidos, int n) {
    return empresa_teste::Recebidas(REDE_STONE, n, [&] {
      for (const std::string &p : pedidos) Despacha(p);
    });
  }
  static std::string Cabecalho(std::string pedido, uint8_t resultado, size_t tamItens) {
    pedido.resize(30);
    pedido[2] = static_cast<char>(resultado);
    QD_PutUInt16Le(&pedido[28], static_cast<uint16_t>(tamItens));
    return pedido;
  }
  static std::string Item(char tipo, const std::string &dados) {
    return std::string(1, static_cast<char>(dados.size() + 1)) + tipo + dados;
  }
  static std::string Codigo(const char *codigo) {
    return Item('H', std::string(codigo) + std::string(83, '\0'));
  }
};

TEST_F(DespachoTest, ClosingIsAnsweredUnlessSilent) {
  const std::string fecha = stone_teste::Requisicao({}, 1, 2);
  const std::string silencioso = stone_teste::Requisicao({}, 1, 4);
  const auto r = Respostas({silencioso, fecha}, 2);
  ASSERT_EQ(1u, r.size());
  const std::string itens = Item('D', "Terminal Fechado");
  EXPECT_EQ("0700" + empresa_teste::Hex(Cabecalho(fecha, 0, itens.size()) + itens), r[0]);
}

TEST_F(DespachoTest, OpeningOfAnUnknownCompany) {
  std::string abre = stone_teste::Requisicao({}, 1, 1);
  memcpy(&abre[20], "00000009", 8);
  std::string silenciosa = abre;
  silenciosa[3] = 3;
  const auto r = Respostas({silenciosa, abre}, 2);
  ASSERT_EQ(1u, r.size());
  const std::string itens = Item('D', "Nao existe conf.") + Codigo("S5");
  EXPECT_EQ("0700" + empresa_teste::Hex(Cabecalho(abre, 255, itens.size()) + itens), r[0]);
}

// The first opening of the day opens the company with the host (its BIN push comes first),
// then the terminal is answered with the company's opening item; a silent opening asking for
// the load pushes the BINs again and is not answered.
TEST_F(DespachoTest, OpeningOpensTheCompanyWithTheHost) {
  const std::string abre = stone_teste::Requisicao({}, 1, 1);
  auto r = Respostas({abre}, 2);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("0000000000fe", r[0].substr(0, 12));  // the BIN push (no PDV number)
  uint8_t item[TAM_ITEM_ABERTURA];
  ASSERT_EQ(TAM_ITEM_ABERTURA, MontaCampoAbertura(item, "00000001"));
  const std::string itens = Item('D', "Terminal Aberto") +
                            std::string(reinterpret_cast<const char *>(item), sizeof item);
  EXPECT_EQ("0700" + empresa_teste::Hex(Cabecalho(abre, 0, itens.size()) + itens), r[1]);
  EXPECT_GE(modulo_teste::Pedidos(dir_ + ".registro", "/Report"), 1);

  const std::string carga = stone_teste::Requisicao({"SolicitaCarga"}, 1, 3);
  const std::string semCarga = stone_teste::Requisicao({"Outro"}, 1, 3);
  r = Respostas({semCarga, carga}, 2);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("0000000000fe", r[0].substr(0, 12));
}

// A failed opening with the host answers the terminal once.
TEST_F(DespachoTest, FailedOpeningIsAnsweredOnce) {
  ASSERT_TRUE(Comanda("/Report 5 status 503"));
  const std::string abre = stone_teste::Requisicao({}, 1, 1);
  const auto r = Respostas({abre}, 2);
  ASSERT_EQ(1u, r.size());
  std::string erro = abre.substr(0, 30);
  erro[2] = static_cast<char>(131);
  const std::string itens = Item('D', "Servico indisp.") + Codigo("S0");
  EXPECT_EQ("0700" + empresa_teste::Hex(Cabecalho(erro, 131, itens.size()) + itens), r[0]);
  RegEmpresaStone e;
  ASSERT_EQ(1, ObtemEmpresa("00000001", &e));
  EXPECT_NE(ESTADO_EMPRESA_ABERTA, e.estado);
  LiberaCopiaEmpresa(&e);
}

std::atomic<int> g_libera{0};

int32_t EsperaLiberacao(void *) {
  while (g_libera.load() == 0) usleep(1000);
  return 0;
}

TEST(TrabalhoContadoTest, StopWaitsForTheWorkThatRuns) {
  EXPECT_EQ(1, AguardaTrabalhadoresPdv(0));
  g_libera = 0;
  ASSERT_EQ(0, IniciaTrabalhoContado(EsperaLiberacao, nullptr));
  EXPECT_EQ(0, AguardaTrabalhadoresPdv(0));
  g_libera = 1;
  EXPECT_EQ(1, AguardaTrabalhadoresPdv(30));
}

}  // namespace
