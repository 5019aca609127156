// morvoesqueleto: the smallest authorizer module on the framework. It starts, tells the
// operator so and runs until a stop signal arrives.
#include "escrevemensagem_frontend.h"
#include "inicializa_modulo.h"
#include "rot_aux.h"

#ifndef MORVO_BUILD_NAME
#define MORVO_BUILD_NAME "producao"
#endif

namespace {

constexpr int32_t kModulo = 7;
int32_t g_traceConsole = 0;

}  // namespace

int main(int argc, char **argv) {
  QD_BASICO_META meta = {
      "6.1.0.1",          // version
      "Modulo esqueleto", // description
      MORVO_BUILD_NAME,   // build name
      "0123456789ab",     // source revision
      "20240305",         // build date
      "x86-32",           // processor
      "linux",            // system
      "gcc12",            // compiler
      "Morvo",            // company
      "(c) Morvo",        // copyright
      "Morvo",            // trademark
      1,                  // message trace mode
      argc,
      kModulo,
      argv,
      &g_traceConsole,
  };
  InicializaModulo(&meta, sizeof meta);
  PrintMensagem("Modulo esqueleto %03d iniciado", kModulo);
  while (!ParadaSolicitada()) EsperaOuParada(-1);
  return 0;
}
