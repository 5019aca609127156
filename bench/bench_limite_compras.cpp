// The purchase limit per card on a full table (20,000 cards): the dispatcher's check of a
// purchase and the delivery's count of an approval, calls per second.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "configuracao.h"
#include "limite_compras.h"
#include "pdv_layout.h"

namespace {

// A Visa credit purchase request with the card in field 1.
std::vector<uint8_t> Requisicao(const char *cartao) {
  // Each field ends in a NUL: a 16-digit card and "1000" give 17 + 5 = 22 bytes.
  std::string dados = std::string(cartao) + '\0' + "1000" + '\0';
  std::vector<uint8_t> msg(PDV_TAM_HEADER + dados.size(), 0);
  QD_PutUInt16Le(&msg[PDV_POS_VERSAO], 0x0205);
  msg[PDV_POS_TIPO_MSG] = 1;
  msg[PDV_POS_CODIGO_TRN] = 0x30;
  QD_PutUInt16Le(&msg[PDV_POS_TAM_DADOS], static_cast<uint16_t>(dados.size()));
  std::copy(dados.begin(), dados.end(), msg.begin() + PDV_TAM_HEADER);
  return msg;
}

struct Tabela {
  std::vector<std::vector<uint8_t>> pedidos;
  std::vector<uint8_t> aprovacao =
      std::vector<uint8_t>(PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER, 0);

  // Fills the table by running a check and then a count for each card. The approval is the same
  // zeroed buffer every time, so the slot passed to both calls is what links a count to its card;
  // the check must come first.
  Tabela() {
    ConfiguracaoTilbex.controle_visa = 1;
    ConfiguracaoTilbex.controle_credito = 1;
    ConfiguracaoTilbex.limite_compras_periodo = 1000000;
    EsvaziaTabelaCartoes();
    char cartao[20];
    for (int i = 0; i < LIMITE_COMPRAS_MAX_CARTOES; ++i) {
      // A 4 and 15 padded digits make 16: i = 2 gives 4000000000015838. The multiplier spreads the
      // numbers and keeps them distinct.
      snprintf(cartao, sizeof cartao, "4%015d", i * 7919);
      pedidos.push_back(Requisicao(cartao));
      RegPdv slot{};
      ExcedeuLimiteCompras(pedidos.back().data(), static_cast<int32_t>(pedidos.back().size()),
                           &slot);
      ContaCompraCartao(aprovacao.data(), static_cast<uint32_t>(aprovacao.size()), &slot);
    }
  }
};

// Built on the first call and then shared by both benchmarks, so the filling is done once and
// stays outside their timed loops.
Tabela &Dados() {
  static Tabela t;
  return t;
}

void BM_ExcedeuLimiteCompras(benchmark::State &state) {
  Tabela &t = Dados();
  if (QuantidadeCartoesControlados() != LIMITE_COMPRAS_MAX_CARTOES) {
    state.SkipWithError("table not full");
    return;
  }
  RegPdv slot{};
  size_t i = 0;
  for (auto _ : state) {
    // Goes round all the cards in turn, so successive calls look up different entries.
    const std::vector<uint8_t> &p = t.pedidos[i++ % t.pedidos.size()];
    benchmark::DoNotOptimize(
        ExcedeuLimiteCompras(p.data(), static_cast<int32_t>(p.size()), &slot));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExcedeuLimiteCompras);

void BM_ContaCompraCartao(benchmark::State &state) {
  Tabela &t = Dados();
  std::vector<RegPdv> slots(t.pedidos.size());
  // The checks run before timing starts, leaving each slot ready for the count.
  for (size_t k = 0; k < slots.size(); ++k)
    ExcedeuLimiteCompras(t.pedidos[k].data(), static_cast<int32_t>(t.pedidos[k].size()),
                         &slots[k]);
  size_t i = 0;
  for (auto _ : state) {
    // Each call gets a fresh copy, so whatever it changes in the slot does not reach the next
    // round. The copying is part of the measured time.
    RegPdv copia = slots[i++ % slots.size()];
    ContaCompraCartao(t.aprovacao.data(), static_cast<uint32_t>(t.aprovacao.size()), &copia);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContaCompraCartao);

}  // namespace

BENCHMARK_MAIN();
