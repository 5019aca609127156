// tab_pdvs: the PDV slot table and its semaphore.
#include "tab_pdvs.h"

#include <atomic>

#include "sistema.h"

RegPdv TabPdvs[TLX_MAX_PDVS];
int32_t pdvAt = 0;

namespace {
std::atomic<HMTX> g_semaforo{0};
}

extern "C" {

int CriaSemaforoTabPdvs(void) {
  if (g_semaforo.load() != 0) return 0;
  HMTX h = 0;
  int rc = DosCreateMutexSem(nullptr, &h, 0, 0);
  if (rc != 0) return rc;
  HMTX esperado = 0;
  // A second creator that lost the race gives its mutex back.
  if (!g_semaforo.compare_exchange_strong(esperado, h)) DosCloseMutexSem(h);
  return 0;
}

int ObtemSemaforoTabPdvs(void) {
  HMTX h = g_semaforo.load();
  return h != 0 ? DosRequestMutexSem(h, TLX_SEM_INDEFINIDO) : 0;
}

int LiberaSemaforoTabPdvs(void) {
  HMTX h = g_semaforo.load();
  return h != 0 ? DosReleaseMutexSem(h) : 0;
}

int LiberaPdvsConexao(int32_t socket, uint16_t sequencia) {
  if (socket < 1) return 0;
  int liberados = 0;
  ObtemSemaforoTabPdvs();
  int32_t limite = pdvAt < TLX_MAX_PDVS ? pdvAt : TLX_MAX_PDVS;
  for (int32_t i = 0; i < limite; i++) {
    RegPdv &slot = TabPdvs[i];
    if (slot.socket == socket && slot.sequencia_conexao == sequencia) {
      slot.socket = -1;
      slot.sequencia_conexao = 0;
      liberados++;
    }
  }
  LiberaSemaforoTabPdvs();
  return liberados;
}

}  // extern "C"
