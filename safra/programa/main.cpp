// morvosafra: the authorizer module of the Safra acquirer (network 296).
#include <stdlib.h>

#include "campospdv.h"
#include "chavemestra.h"
#include "consolebasico.h"
#include "inicializa_modulo.h"
#include "modulo_safra.h"
#include "nbibllog.h"
#include "parada.h"
#include "recupera_safra.h"
#include "registros_safra.h"
#include "trace_safra.h"
#include "tracebasico.h"

#ifndef MORVO_BUILD_NAME
#define MORVO_BUILD_NAME "producao"
#endif

#ifdef MORVO_BUILD_LEGADO
constexpr int kLegado = 1;
#else
constexpr int kLegado = 0;
#endif

namespace {

void IniciaThread(QD_THREAD_FUNC corpo, const char *nome, bool obrigatoria) {
  QD_THREAD *thread = nullptr;
  if (QD_ThreadCreate(&thread, corpo, nullptr, nullptr) == 0) {
    QD_ThreadDetach(&thread);
    return;
  }
  if (g_traceConsoleSafra) ImprimeDebug("ERRO no QD_ThreadInit\n");
  MensagemSafra("main", __LINE__, "ERRO no QD_ThreadInit (%s)", nome);
  if (obrigatoria) exit(1);
}

}  // namespace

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
      &g_traceConsoleSafra,
  };
  InicializaModulo(&meta, sizeof meta);
  inicializa(kLegado);

  const char *banner = InicializaChaveMestra(REDE_SAFRA)
                           ? "Versao " SAFRA_VERSAO "/MkQD ativado corretamente..."
                           : "Versao " SAFRA_VERSAO " ativado corretamente...";
  MensagemSafra("main", __LINE__, "%s", banner);
  TraceGravaAuditTexto(0, banner, "", "main", SAFRA_FONTE, __LINE__);

  IniciaThread(TrataLog, "TrataLog", false);
  IniciaThread(RxPdv, "RxPdv", true);
  IniciaThread(RxHost, "RxHost", true);

  // A stop request ends the loop at its next tick; the module mutex is then kept, so no
  // message is cut while the process ends. Every other writer of the transaction log works
  // under that mutex, once the recovery walk has let go of the log: it is closed whole.
  for (;;) {
    EsperaOuParada(1000);
    QD_MutexLock(&g_mutexModuloSafra);
    if (ParadaSolicitada()) {
      AguardaFimRecuperacao();
      EncerraLog();
      return 0;
    }
    TickModuloSafra();
    QD_MutexUnlock(&g_mutexModuloSafra);
  }
}
