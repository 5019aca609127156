// tab_pdvs: the PDV slot table and its semaphore.
#include "tab_pdvs.h"

#include <atomic>

#include "sistema.h"

// Slots are shared between threads: callers hold the semaphore while they search or change them.
RegPdv TabPdvs[TLX_MAX_PDVS];
int32_t pdvAt = 0;

namespace {
// Read and written atomically (CriaMutexSemUmaVez).
alignas(std::atomic_ref<HMTX>::required_alignment) HMTX g_semaforo = 0;
HMTX Semaforo() { return std::atomic_ref<HMTX>(g_semaforo).load(); }
}

extern "C" {

int CriaSemaforoTabPdvs(void) { return CriaMutexSemUmaVez(&g_semaforo); }

int ObtemSemaforoTabPdvs(void) {
  HMTX h = Semaforo();
  // Until the semaphore is created this returns 0 without locking anything.
  return h != 0 ? DosRequestMutexSem(h, TLX_SEM_INDEFINIDO) : 0;
}

int LiberaSemaforoTabPdvs(void) {
  HMTX h = Semaforo();
  return h != 0 ? DosReleaseMutexSem(h) : 0;
}

int LiberaPdvsConexao(int32_t socket, uint16_t sequencia) {
  // Freed slots hold socket -1 and sequence 0, so a call with -1 and 0 would count them again.
  if (socket < 1) return 0;
  int liberados = 0;
  ObtemSemaforoTabPdvs();
  int32_t limite = pdvAt < TLX_MAX_PDVS ? pdvAt : TLX_MAX_PDVS;
  for (int32_t i = 0; i < limite; i++) {
    RegPdv &slot = TabPdvs[i];
    // Socket numbers get reused: closing socket 7, sequence 3 must leave a slot of socket 7,
    // sequence 4 alone.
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
