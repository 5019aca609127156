// The services' heap: see memoria.h.
#include "memoria.h"

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "qd_mem.h"
#include "sistema.h"

namespace {

// Stays 0 until CriaSemaforoMemoria stores a handle; atomic because TravaHeap reads it outside the
// critical section.
std::atomic<HMTX> g_semaforoMemoria{0};

constexpr QD_MEMFLAGS kBlocos = QD_MEM_ZERO | QD_MEM_WIPE;

// Holds the heap semaphore, when it exists, for the life of the record.
class TravaHeap {
 public:
  // The handle is read once and kept, so a semaphore created during this object's life is not
  // released without having been requested. Never nest two on one thread: the monitor would count
  // a second request and end the process with "P2".
  TravaHeap() : hmtx_(g_semaforoMemoria.load()) {
    if (hmtx_ != 0) DosRequestMutexSem(hmtx_, TLX_SEM_INDEFINIDO);
  }
  ~TravaHeap() {
    if (hmtx_ != 0) DosReleaseMutexSem(hmtx_);
  }
  TravaHeap(const TravaHeap&) = delete;
  TravaHeap& operator=(const TravaHeap&) = delete;

 private:
  HMTX hmtx_;
};

}  // namespace

extern "C" {

int CriaSemaforoMemoria(void) {
  // Covers both the test and the store, so two first callers cannot each create a semaphore.
  DosEnterCritSec();
  int rc = 0;
  if (g_semaforoMemoria.load() == 0) {
    HMTX hmtx = 0;
    rc = DosCreateMutexSem(nullptr, &hmtx, 0, 0);
    if (rc == 0) g_semaforoMemoria.store(hmtx);
  }
  DosExitCritSec();
  if (rc == 0) return 1;
  char texto[96];
  snprintf(texto, sizeof texto, "Erro criando semaf. malloc rc = %i", rc);
  printf("%s\n", texto);
  fflush(stdout);
  MsgOperadorSistema(texto);
  return 0;
}

void* AlocaMemoria(size_t tamanho) {
  // The cast below would turn 4294967296 into 0.
  if (tamanho > UINT32_MAX) return nullptr;
  TravaHeap trava;
  return QD_MemMallocEx(static_cast<uint32_t>(tamanho), kBlocos, 0);
}

void* RealocaMemoria(void* bloco, size_t tamanho) {
  // Refused before the heap is touched, so the old block remains the caller's.
  if (tamanho > UINT32_MAX) return nullptr;
  TravaHeap trava;
  return QD_MemReallocEx(bloco, static_cast<uint32_t>(tamanho), kBlocos, 0);
}

void LiberaMemoria(void* bloco) {
  if (bloco == nullptr) return;
  TravaHeap trava;
  QD_MemFreeEx(bloco, QD_MEM_WIPE, 0);
}

}  // extern "C"
