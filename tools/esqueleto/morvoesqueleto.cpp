// morvoesqueleto: the smallest authorizer module on the framework. It starts, tells the
// operator so, opens its PDV link, answers every request with a copy of its header (result 0,
// no data) and runs until a stop signal arrives.
#include <string.h>

#include <thread>

#include "escrevemensagem_frontend.h"
#include "inicializa_modulo.h"
#include "interpdv.h"
#include "parada.h"
#include "pdv_layout.h"

#ifndef MORVO_BUILD_NAME
#define MORVO_BUILD_NAME "producao"
#endif

namespace {

constexpr int32_t kModulo = 7;
int32_t g_traceConsole = 0;

#ifdef MORVO_BUILD_LEGADO
constexpr int kLegado = 1;
#else
constexpr int kLegado = 0;
#endif

// The request reader: one reply per request, the request's header with result 0 in byte 2 and
// data length 0. A confirmation-type request also gets its receipt once handled (a module that
// writes what it handled gives it once that is on disk): the manager keeps it until then.
void LeRequisicoes() {
  static uint8_t requisicao[0xFFFF];
  for (;;) {
    const uint16_t lido = recebe_pdv(requisicao, sizeof requisicao);
    uint8_t resposta[PDV_TAM_HEADER];
    memcpy(resposta, requisicao, sizeof resposta);
    HeaderPdv *h = reinterpret_cast<HeaderPdv *>(resposta);
    h->tipo_msg = 0;
    PdvDefineTamDados(h, 0);
    EnviaMensagemPdv(resposta, sizeof resposta);
    EnviaReciboPdv(requisicao, lido);
  }
}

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
  inicia_comunicacao_pdv(kLegado, kModulo, meta.modoTraceMensagem);
  // The reader blocks in its queue for good; the process ends from here.
  std::thread(LeRequisicoes).detach();
  while (!ParadaSolicitada()) EsperaOuParada(-1);
  return 0;
}
