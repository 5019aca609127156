// Build plus parse of a Safra 1200 (builder code '0': track 2, PIN block, about 100 bytes of
// chip data) on one core: monta_msg_iso, then every field located again by the reader. Held
// against a general-purpose ISO 8583 library in an interpreted language, which does 18,000 to
// 20,600 encode+decode a second of a 194-byte 0200 with 17 fields (8-core machine, six runs);
// the aim is 100 times that. The allocations counter must stay 0: a build allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alocacoes_bench.h"
#include "iso_le.h"
#include "montamsg.h"

using namespace safra;

namespace {

template <size_t N>
void Copia(char (&destino)[N], const char *texto) {
  strncpy(destino, texto, N - 1);
  destino[N - 1] = '\0';
}

void BM_Safra1200MontaELe(benchmark::State &state) {
  RegEmpresa empresa{};
  Copia(empresa.conf.codigoEstabelecimento, "000000012345678");
  Copia(empresa.conf.terminalLogico, "TL000001");
  Copia(empresa.cnpj, "12345678000199");
  Copia(empresa.posDataCode, "510101513344101");
  Copia(empresa.moeda, "986");
  DadosTrnSafra modelo{};
  modelo.codigoInterno = 48;
  modelo.tipoDadosCartao = '1';
  modelo.chip = 1;
  Copia(modelo.codigoProcessamento, "003000");
  Copia(modelo.cartao, ";4111111111111111=25121011234?");
  Copia(modelo.valor, "1500");
  Copia(modelo.parcelas, "03");
  Copia(modelo.pinBlock, "0123456789ABCDEF");
  Copia(modelo.aid, "A0000000031010");
  Copia(modelo.dadosChip,
        "5F3401019F2701809F260811223344556677889F360200129F10120110A000032200000000000000000000"
        "00FF9A032612139C01005F2A0209869F020600000000150082025C009F3303E0F8C89F3704123456789F1A"
        "020076950500000080005A084111111111111111");
  RegLogSafra log{};
  DadosTrnSafra trn;
  ContextoMontaSafra ctx{};
  ctx.trn = &trn;
  ctx.log = &log;
  ctx.empresa = &empresa;
  ctx.codigoTrn = 48;
  static char mensagem[SAFRA_TAMANHO_FRAME];
  static IsoLeitura leitura;
  uint32_t tamanho = 0;
  const uint64_t antes = g_alocacoes.load();
  for (auto _ : state) {
    memcpy(&trn, &modelo, sizeof trn);  // the build wipes the PIN block it sent
    if (monta_msg_iso(&ctx, MONTA_POR_CODIGO, "0", mensagem, sizeof mensagem) != 0 ||
        IsoLeMensagem(LayoutSafra(), mensagem, ctx.montagem.tamanho, &leitura) != 0) {
      state.SkipWithError("build or parse failed");
      break;
    }
    tamanho = ctx.montagem.tamanho;
    benchmark::DoNotOptimize(leitura.campos[55].dados);
  }
  // Read before the counters below are set: each one is a node the benchmark library allocates.
  const uint64_t alocacoes = g_alocacoes.load() - antes;
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  state.counters["bytes"] = tamanho;
  state.counters["alocacoes"] = static_cast<double>(alocacoes);
  state.counters["referencia_max"] = 20600;
  state.counters["vezes_referencia"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 20600.0,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Safra1200MontaELe);

}  // namespace

BENCHMARK_MAIN();
