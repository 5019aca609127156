// parada: stop flag and the wait that sets it (see parada.h).
#include "parada.h"

#include <atomic>

#include "despertar.h"

namespace {

std::atomic<int32_t> g_parada{0};

}  // namespace

extern "C" int EsperaOuParada(int32_t ms) {
  int comando = EsperaDespertar(ms);
  if (comando == 3 || comando == 4) {
    g_parada.exchange(1);
    return 1;
  }
  return comando;
}

extern "C" int ParadaSolicitada(void) {
  int32_t esperado = 1;
  // A compare-exchange that leaves the value as it is: a full-barrier read.
  g_parada.compare_exchange_strong(esperado, 1);
  return esperado == 1 ? 1 : 0;
}

extern "C" QD_STATUS CriaPipeParadaSemNome(void) { return CriaPipeDespertar(nullptr); }
