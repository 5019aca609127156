// Child process of the framework tests. Modes:
//   finaliza <code>                 FinalizaComErro(code); exits 100 when it returns
//   msgdrop <count>                 drops count operator messages; prints "ok=<n>"
//   inicia <size delta> <module> [args...]
//                                   InicializaModulo with the record size plus delta and the
//                                   remaining arguments as its command line; prints what the
//                                   start-up set. PROG_RELOGIO=<seconds> fixes the clock;
//                                   PROG_CRASH makes it crash afterwards.
//   espera <module>                 start-up, "pronto", waits with EsperaOuParada until a stop,
//                                   "parou", exit 0
//   semespera <module>              start-up, "pronto", then never waits on the wake-up
//   console                         the console helpers: a consistency error, a cursor move,
//                                   then waits for Enter on the standard input
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "consolebasico.h"
#include "identidade_modulo.h"
#include "inicializa_modulo.h"
#include "morvo_test_time.h"
#include "msgoperador.h"
#include "parada.h"
#include "qd_path.h"
#include "raiz_produto.h"
#include "rot_arqs.h"

namespace {

int32_t g_console = -1;

QD_BASICO_META Meta(int32_t modulo, std::vector<char *> &args) {
  QD_BASICO_META meta = {"1.2.3.4", "Programa de teste", "producao", "abcdef012345", "20240131",
                         "x86-32",  "linux",             "gcc12",    "Empresa",      "(c) Empresa",
                         "Marca",   1,                   0,          modulo,         nullptr,
                         &g_console};
  meta.argc = static_cast<int32_t>(args.size());
  args.push_back(nullptr);
  meta.argv = args.data();
  return meta;
}

int Inicia(int argc, char **argv) {
  if (argc < 4) return 90;
  int delta = atoi(argv[2]);
  int32_t modulo = atoi(argv[3]);
  std::optional<morvo_test::FakeClock> relogio;
  if (const char *agora = getenv("PROG_RELOGIO")) relogio.emplace(atoll(agora));
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  QD_BASICO_META meta = Meta(modulo, args);
  printf("rel_antes=%s\n", PathRelativoRaiz("/morvo/./tmp"));
  fflush(stdout);
  int ligado = InicializaModulo(&meta, static_cast<uint32_t>(sizeof meta + delta));
  char cwd[4096];
  QD_PathGetCurrentDir(cwd, sizeof cwd);
  char primeiro[8], segundo[8], outro[8];
  GeraNsuLocal(primeiro);
  GeraNsuLocal(segundo);
  for (int i = 0; i < 19998; ++i) GeraNsuLocal(outro);
  GeraNsuLocal(outro);  // the 20000th call after the first
  char origem[16];
  ObtemOrigemMsgOperador(origem);
  printf("ret=%d console=%d\ncwd=%s\nrel=%s\nnsu=%s,%s,%s\nmodulo=%d\norigem=%s\n", ligado,
         g_console, cwd, PathRelativoRaiz("/morvo/./tmp"), primeiro, segundo, outro,
         ObtemNumeroModulo(), origem);
  fflush(stdout);
  if (getenv("PROG_CRASH") != nullptr) {
    raise(SIGSEGV);  // as an unhandled fault: the crash report goes to the configured file
  }
  return 0;
}

int Espera(int32_t modulo, bool espera) {
  std::vector<char *> args{const_cast<char *>("prog_basico")};
  QD_BASICO_META meta = Meta(modulo, args);
  InicializaModulo(&meta, sizeof meta);
  printf("pronto\n");
  fflush(stdout);
  if (!espera) {
    for (;;) pause();
  }
  while (!ParadaSolicitada()) EsperaOuParada(-1);
  printf("parou\n");
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 90;
  std::string modo = argv[1];
  if (modo == "finaliza" && argc == 3) {
    FinalizaComErro(atoi(argv[2]));
    return 100;
  }
  if (modo == "msgdrop" && argc == 3) {
    int n = atoi(argv[2]), ok = 0;
    for (int i = 0; i < n; ++i) {
      char texto[64];
      snprintf(texto, sizeof texto, "mensagem %d de %d", i, static_cast<int>(getpid()));
      if (GravaMsgOperador(texto) == 0) ++ok;
    }
    printf("ok=%d\n", ok);
    return 0;
  }
  if (modo == "inicia") return Inicia(argc, argv);
  if (modo == "console") {
    ImprimeErroConsistencia("Titulo", 3, "\x01\xab\xff");
    PosicionaCursor(22, 1);
    EsperaTeclaEnter();
    printf("fim\n");
    return 0;
  }
  if (modo == "espera" && argc == 3) return Espera(atoi(argv[2]), true);
  if (modo == "semespera" && argc == 3) return Espera(atoi(argv[2]), false);
  return 90;
}
