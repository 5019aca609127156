// IncluiItensEmv on a merchant whose consolidated variant is up to date: the cost every reply
// to an EMV PDV pays. Two cases: within the minute (the items only), and once the minute has
// passed (the check of the sources' stamps, which finds nothing to rebuild), with 57 network
// files in a scratch product root of its own.
#include <benchmark/benchmark.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "emv_comum.h"
#include "emv_empresa.h"
#include "emv_itens.h"
#include "memoria.h"
#include "morvo_test_files.h"
#include "pdv_layout.h"
#include "qd_byteorder.h"
#include "servicos.h"
#include "sistema.h"
#include "tab_pdvs.h"

namespace {

constexpr char kEmpresa[] = "BENCH002";

// The build's event records stay out of the figures' output.
void SemOperador(const char *) {}
void SemAudit(int, const void *, uint32_t) {}

struct Empresa {
  morvo_test::ScratchRoot raiz;
  RegPdv pdv{};

  Empresa() {
    for (const char *d : {"bin", "config", "config/empresas", "config/empresas/BENCH002"})
      morvo_test::MakeDir(raiz / d);
    const std::string m = raiz / "config/empresas/BENCH002/";
    for (int i = 0; i < EMV_NUM_REDES; ++i) {
      const int rede = RedeListaEmv(i);
      std::string aid(EMV_TAM_AID, '0');
      char cabeca[40];
      snprintf(cabeca, sizeof cabeca, "2841000107A%03d%05d%05d", rede % 1000, rede, 1);
      aid.replace(0, strlen(cabeca), cabeca);
      aid.replace(60, 2, "03");
      char nome[32];
      snprintf(nome, sizeof nome, "Tab_%04d.emv", rede);
      morvo_test::WriteFile(m + nome, "[Aid]\r\n01=" + aid + "\r\n");
    }
    morvo_test::WriteFile(raiz / "config/BENCH002.cnf", std::string(EMPRESA_TAM_CONF, '\0'));
    if (chdir((raiz / "bin").c_str()) != 0) return;
    DefineRelatoSistema(SemOperador, SemAudit);
    InicializaTabEmpresasAbertasProtegido();
    InstalaTabelasEmv();
    ObtemSemaforoRoteamento();
    int resultado = 0;
    ProcuraOuAbreEmpresa(&resultado, kEmpresa, nullptr, 0);
    LiberaSemaforoRoteamento();
    pdv.capacidades = CAPPDV_EMV;
  }
  ~Empresa() {
    ObtemSemaforoRoteamento();
    EsvaziaTabEmpresasAbertas(1);
    LiberaSemaforoRoteamento();
    if (chdir("/") != 0) return;
  }

  // One reply: the items appended to a bare header; the bytes it grew by.
  size_t Resposta(int64_t agora) {
    uint32_t total = PDV_TAM_PREFIXO_ELEMENTO + PDV_TAM_HEADER;
    uint8_t *b = static_cast<uint8_t *>(AlocaMemoria(8192));
    memcpy(b + PDV_TAM_PREFIXO_ELEMENTO + PDV_POS_EMPRESA, kEmpresa, 8);
    QD_PutUInt16Le(b, PDV_TAM_HEADER);
    IncluiItensEmvEm(&b, &total, 8192, &pdv, agora);
    LiberaMemoria(b);
    return total - PDV_TAM_PREFIXO_ELEMENTO - PDV_TAM_HEADER;
  }
};

void Mede(benchmark::State &state, int64_t passo) {
  Empresa e;
  int64_t agora = 1000;
  if (e.Resposta(agora) == 0) {  // builds the variant
    state.SkipWithError("no EMV items");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    agora += passo;
    bytes = e.Resposta(agora);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["itens_bytes"] = static_cast<double>(bytes);
  state.counters["chamadas"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IncluiItensEmvDentroDoMinuto(benchmark::State &state) { Mede(state, 0); }
void BM_IncluiItensEmvExameSemMudanca(benchmark::State &state) { Mede(state, EMV_INTERVALO_EXAME); }
BENCHMARK(BM_IncluiItensEmvDentroDoMinuto)->UseRealTime();
BENCHMARK(BM_IncluiItensEmvExameSemMudanca)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
