// tab_pdvs: the PDV slot table and its semaphore, and the routing-table semaphore.
#include "tab_pdvs.h"

#include <atomic>

#include "sistema.h"

RegPdv TabPdvs[TLX_MAX_PDVS];
int32_t pdvAt = 0;

namespace {
// Read and written atomically (CriaMutexSemUmaVez).
alignas(std::atomic_ref<HMTX>::required_alignment) HMTX g_semaforo = 0;
HMTX Semaforo() { return std::atomic_ref<HMTX>(g_semaforo).load(); }

// The routing-table semaphore and the thread that holds it (0: none).
alignas(std::atomic_ref<HMTX>::required_alignment) HMTX g_semaforo_roteamento = 0;
HMTX SemaforoRoteamento() { return std::atomic_ref<HMTX>(g_semaforo_roteamento).load(); }
std::atomic<uint32_t> g_dono_roteamento{0};
}

extern "C" {

int CriaSemaforoTabPdvs(void) { return CriaMutexSemUmaVez(&g_semaforo); }

// Created here when the start-up has not: a take that took nothing would let two threads
// update the slots and the delivery counts at once.
int ObtemSemaforoTabPdvs(void) {
  int rc = CriaSemaforoTabPdvs();
  if (rc != 0) return rc;
  return DosRequestMutexSem(Semaforo(), TLX_SEM_INDEFINIDO);
}

int LiberaSemaforoTabPdvs(void) {
  HMTX h = Semaforo();
  return h != 0 ? DosReleaseMutexSem(h) : 0;
}

int CriaSemaforoRoteamento(void) { return CriaMutexSemUmaVez(&g_semaforo_roteamento); }

int ObtemSemaforoRoteamento(void) {
  int rc = CriaSemaforoRoteamento();
  if (rc != 0) return rc;
  rc = DosRequestMutexSem(SemaforoRoteamento(), TLX_SEM_INDEFINIDO);
  if (rc == 0) g_dono_roteamento.store(ObtemIdThread());
  return rc;
}

int LiberaSemaforoRoteamento(void) {
  g_dono_roteamento.store(0);
  return DosReleaseMutexSem(SemaforoRoteamento());
}

int SemaforoRoteamentoPossuido(void) {
  return SemaforoRoteamento() != 0 && g_dono_roteamento.load() == ObtemIdThread() ? 1 : 0;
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
