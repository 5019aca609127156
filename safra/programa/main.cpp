// morvosafra: the authorizer module of the Safra acquirer (network 296).
#include "build_programa.h"
#include "campospdv.h"
#include "chavemestra.h"
#include "inicializa_modulo.h"
#include "lote_envio_safra.h"
#include "modulo_safra.h"
#include "nbibllog.h"
#include "parada.h"
#include "recupera_safra.h"
#include "registros_safra.h"
#include "trace_safra.h"
#include "tracebasico.h"

int main(int argc, char **argv) {
  QD_BASICO_META meta = {
      SAFRA_VERSAO,
      "Modulo Safra",
      MORVO_BUILD_NAME,
      "000000000000",
      "20240301",
      "x86-32",
      "linux",
      "gcc12",
      "Morvo",
      "(c) Morvo",
      "Morvo",
      1,
      argc,
      REDE_SAFRA,
      argv,
      &safra::g_traceConsoleSafra,
  };
  InicializaModulo(&meta, sizeof meta);
  safra::inicializa(kBuildLegado);

  const char *banner = InicializaChaveMestra(REDE_SAFRA)
                           ? "Versao " SAFRA_VERSAO "/MkQD ativado corretamente..."
                           : "Versao " SAFRA_VERSAO " ativado corretamente...";
  safra::MensagemSafra("main", __LINE__, "%s", banner);
  TraceGravaAuditTexto(0, banner, "", "main", SAFRA_FONTE, __LINE__);

  safra::IniciaThreadSafra(safra::TrataLog, "TrataLog", 0);
  safra::IniciaThreadSafra(safra::RxPdv, "RxPdv", 1);
  safra::IniciaThreadSafra(safra::RxHost, "RxHost", 1);

  // A stop request ends the loop at its next tick; the module mutex is then kept, so no
  // message is cut while the process ends. Every other writer of the transaction log works
  // under that mutex, once the recovery walk has let go of the log: it is closed whole.
  safra::LoopPrincipalSafra();
  QD_MutexLock(&safra::g_mutexModuloSafra);
  safra::AguardaFimRecuperacao();
  safra::ConcluiLoteEnvioSafra();
  EncerraLog();
  return 0;
}
