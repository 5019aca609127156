// A full build of a merchant's consolidated PIN-pad EMV variants 0 and 1 from 57 network files
// of 99 AIDs each (with CA keys of their RIDs), in a scratch product root of its own. Every
// iteration forces the build, as a module's table push does.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "emv_atualizado.h"
#include "emv_comum.h"
#include "emv_variante.h"
#include "morvo_test_files.h"
#include "plat_profile.h"

namespace {

constexpr char kEmpresa[] = "BENCH001";

// Lays inicio over the start of a record filled with '0' characters; inicio must not be longer
// than tamanho, or the result outgrows the record size.
std::string Registro(size_t tamanho, const char *inicio) {
  std::string r(tamanho, '0');
  r.replace(0, strlen(inicio), inicio);
  return r;
}

struct Arvore {
  morvo_test::ScratchRoot raiz;
  std::string m;
  TabEmpresaAberta e;

  Arvore() {
    morvo_test::MakeDir(raiz / "config");
    morvo_test::MakeDir(raiz / "config/empresas");
    m = raiz / "config/empresas/BENCH001";
    morvo_test::MakeDir(m);
    // File names are appended to m directly, so it has to end in a slash.
    m += "/";
    memset(&e, 0, sizeof e);
    snprintf(e.empresa, sizeof e.empresa, "%s", kEmpresa);
    for (int i = 0; i < EMV_NUM_REDES; ++i) {
      int rede = RedeListaEmv(i);
      std::string texto = "[Aid]\r\n";
      for (int k = 1; k <= 99; ++k) {
        char aid[24], cabeca[40];
        // A network 265 with k = 7 gives A2650026500007: the five-digit network number keeps AIDs
        // apart between networks, and k within one.
        snprintf(aid, sizeof aid, "A%03d%05d%05d", rede % 1000, rede, k);  // 14 digits
        snprintf(cabeca, sizeof cabeca, "284100%02d07%s", k, aid);
        std::string r = Registro(EMV_TAM_AID, cabeca);
        r.replace(60, 2, "03");
        char chave[8];
        snprintf(chave, sizeof chave, "%02d", k);
        texto += std::string(chave) + "=" + r + "\r\n";
      }
      texto += "[CaKey]\r\n";
      for (int k = 1; k <= 5; ++k) {
        char rid[24], cabeca[40];
        // These are the first nine characters of the network's AIDs; the tenth is '0' in both,
        // here from the fill of Registro and there from the padding of k.
        snprintf(rid, sizeof rid, "A%03d%05d", rede % 1000, rede);
        snprintf(cabeca, sizeof cabeca, "611200%02d%s", k, rid);
        char chave[8];
        snprintf(chave, sizeof chave, "%02d", k);
        texto += std::string(chave) + "=" + Registro(EMV_TAM_CAKEY, cabeca) + "\r\n";
      }
      char nome[32];
      snprintf(nome, sizeof nome, "Tab_%04d.emv", rede);
      morvo_test::WriteFile(m + nome, texto);
    }
  }
};

void BM_ConsolidadoVariantes0e1(benchmark::State &state) {
  Arvore a;
  char carimbos[EMV_TAM_CARIMBOS];
  // Taken once the constructor has written the network files, and outside the timed loop.
  CarimbosFontesEmv(carimbos, &a.e);
  for (auto _ : state) {
    for (int v = 0; v < 2; ++v) {
      std::string arquivo = a.m + NomeVarianteEmv(v) + ".emv";
      // The flag is written again before each build, and this write is part of the measured time.
      PLAT_ProfileWriteString("Comandos", "ForcaCargaPinPads", "1", arquivo.c_str());
      if (GravaArquivoConfiguracao(a.m.c_str(), carimbos, &a.e, 0, v, "01012030") != 1) {
        state.SkipWithError("build failed");
        return;
      }
    }
  }
  // A plain count per iteration, not a rate: 57 networks give 2 * 57 * 99 = 11286.
  state.counters["aids"] = 2.0 * EMV_NUM_REDES * 99;
}
// Wall-clock time makes waits on the disk count as well as processor time.
BENCHMARK(BM_ConsolidadoVariantes0e1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
