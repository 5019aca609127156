// The purchase limit per card: marking, counting approvals, refusing at the limit, expiry by
// the cleanup pass, a full table, and no card digits kept.
#include "limite_compras.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "configuracao.h"
#include "morvo_test_time.h"
#include "requisicao_teste.h"

using namespace requisicao_teste;

namespace {

class LimiteCompras : public ::testing::Test {
 protected:
  void SetUp() override {
    EsvaziaTabelaCartoes();
    ConfiguracaoTilbexReg &c = ConfiguracaoTilbex;
    c.controle_visa = 1;
    c.controle_mastercard_diners = 0;
    c.controle_amex_sollo = 0;
    c.controle_credito = 1;
    c.controle_debito = 0;
    c.tempo_bloqueio = 180;
    c.limite_compras_periodo = 2;
  }

  // A purchase request of `codigo` with the card in field 2.
  static std::string Compra(const std::string &cartao, uint8_t codigo = 0x30) {
    Requisicao r;
    r.codigo = codigo;
    r.campos = {"1000", cartao, "2512"};
    r.offset_cartao = OffsetCampo(r.campos, 1);
    return Monta(r);
  }

  // Asks, then delivers a reply with `resultado`; returns what the ask answered.
  static int Compra(RegPdv *slot, const std::string &cartao, uint8_t resultado) {
    std::string msg = Compra(cartao);
    int excedeu = ExcedeuLimiteCompras(Bytes(msg), Tam(msg), slot);
    if (excedeu) return excedeu;
    std::vector<uint8_t> elemento(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER, 0);
    elemento[PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_TIPO_MSG] = resultado;
    RegPdv copia = *slot;
    ContaCompraCartao(elemento.data(), static_cast<uint32_t>(elemento.size()), &copia);
    EXPECT_EQ(copia.marca_compras, 0);
    return 0;
  }
};

TEST_F(LimiteCompras, TerceiraCompraAprovadaRecusadaNegadaNaoConta) {
  RegPdv slot{};
  EXPECT_EQ(Compra(&slot, "4111111111111111", 0), 0);
  EXPECT_EQ(slot.marca_compras, 1);
  EXPECT_EQ(Compra(&slot, "4111111111111111", 5), 0);  // declined: not counted
  // The same card as track 2 data is the same card.
  EXPECT_EQ(Compra(&slot, ";4111111111111111=25121010000000000000", 0), 0);
  EXPECT_EQ(Compra(&slot, "4111111111111111", 0), 1);
  EXPECT_EQ(QuantidadeCartoesControlados(), 1);
  // Another Visa card still passes.
  EXPECT_EQ(Compra(&slot, "4000000000000002", 0), 0);
  EXPECT_EQ(QuantidadeCartoesControlados(), 2);
}

TEST_F(LimiteCompras, SoCartoesControladosSaoMarcados) {
  struct Caso {
    std::string cartao;
    uint8_t codigo;
    uint8_t tipo;
  } casos[] = {
      {"5500000000000004", 0x30, 1},  // Mastercard: its key is 0
      {"4111111111111111", 0x20, 1},  // debit control is off
      {"4111111111111111", 0x40, 1},  // not a purchase class
      {"4111111111111111", 0x30, 2},  // not message type 1
  };
  for (const Caso &caso : casos) {
    Requisicao r;
    r.codigo = caso.codigo;
    r.tipo = caso.tipo;
    r.campos = {"1000", caso.cartao};
    r.offset_cartao = OffsetCampo(r.campos, 1);
    std::string msg = Monta(r);
    RegPdv slot{};
    slot.marca_compras = 1;
    EXPECT_EQ(ExcedeuLimiteCompras(Bytes(msg), Tam(msg), &slot), 0) << caso.cartao;
    EXPECT_EQ(slot.marca_compras, 0) << caso.cartao;
  }
  // An offset past the data is no card.
  std::string msg = Compra("4111111111111111");
  QD_PutUInt16Le(Bytes(msg) + PDV_POS_OFFSET_CARTAO, 500);
  RegPdv slot{};
  EXPECT_EQ(ExcedeuLimiteCompras(Bytes(msg), Tam(msg), &slot), 0);
  EXPECT_EQ(slot.marca_compras, 0);
}

TEST_F(LimiteCompras, NenhumDigitoDoCartaoGuardado) {
  RegPdv slot{};
  const std::string cartao = "4111111111111111";
  ASSERT_EQ(Compra(&slot, cartao, 0), 0);
  std::vector<uint8_t> tabela(LIMITE_COMPRAS_MAX_CARTOES * 64);
  tabela.resize(CopiaTabelaCartoes(tabela.data(), tabela.size()));
  std::string bytes(tabela.begin(), tabela.end());
  bytes.append(slot.cartao_compras, sizeof slot.cartao_compras);
  EXPECT_EQ(bytes.find("411111"), std::string::npos);
  EXPECT_EQ(bytes.find("111111"), std::string::npos);
}

TEST_F(LimiteCompras, TabelaCheiaNaoContaCartaoNovo) {
  RegPdv slot{};
  char cartao[20];
  ConfiguracaoTilbex.limite_compras_periodo = 1;
  for (int i = 0; i < LIMITE_COMPRAS_MAX_CARTOES; ++i) {
    snprintf(cartao, sizeof cartao, "4%015d", i);
    ASSERT_EQ(Compra(&slot, cartao, 0), 0) << cartao;
  }
  EXPECT_EQ(QuantidadeCartoesControlados(), LIMITE_COMPRAS_MAX_CARTOES);
  EXPECT_EQ(Compra(&slot, "4999999999999999", 0), 0);
  EXPECT_EQ(Compra(&slot, "4999999999999999", 0), 0);  // never entered, never refused
  EXPECT_EQ(Compra(&slot, "4000000000000000", 0), 1);  // the cards in it still count
}

// The cleanup loop on an injected clock: each pause moves time to the next reading.
std::vector<int64_t> g_leituras;
size_t g_proxima = 0;
int64_t Agora() { return g_leituras[g_proxima++]; }
void Dorme(uint32_t ms) { EXPECT_EQ(ms, 60000u); }
int Continua() { return g_proxima < g_leituras.size(); }

TEST_F(LimiteCompras, LimpezaEsqueceNoPeriodoERelogioVoltandoEsvazia) {
  morvo_test::FakeClock relogio_processo;
  const int64_t primeira = morvo_test::FakeClock::kStart;
  RegPdv slot{};
  ConfiguracaoTilbex.limite_compras_periodo = 1;
  ASSERT_EQ(Compra(&slot, "4111111111111111", 0), 0);
  const RelogioLimpezaCartoes relogio = {Agora, Dorme, 60000u, Continua};

  g_leituras = {primeira, primeira + 179};
  g_proxima = 0;
  LimpaTabelaCartoes(&relogio);
  EXPECT_EQ(Compra(&slot, "4111111111111111", 0), 1);  // still within the period

  g_leituras = {primeira + 179, primeira + 180};
  g_proxima = 0;
  LimpaTabelaCartoes(&relogio);
  EXPECT_EQ(QuantidadeCartoesControlados(), 0);  // forgotten at period end
  EXPECT_EQ(Compra(&slot, "4111111111111111", 0), 0);

  // A clock gone back empties the table, young cards included.
  ASSERT_EQ(QuantidadeCartoesControlados(), 1);
  g_leituras = {primeira + 100, primeira + 40};
  g_proxima = 0;
  LimpaTabelaCartoes(&relogio);
  EXPECT_EQ(QuantidadeCartoesControlados(), 0);
}

}  // namespace
