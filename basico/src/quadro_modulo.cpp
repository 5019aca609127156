// quadro_modulo: the process frame of an authorizer module (see quadro_modulo.h).
#include "quadro_modulo.h"

#include "parada.h"

// Starts a module's threads and runs its main loop. A failed creation goes to the caller's report
// and its status is returned with the handle left untouched; the loop waits, looks for a stop and
// runs one step on each pass.
extern "C" QD_STATUS IniciaThreadModulo(const char *nome, QD_THREAD_FUNC corpo, void *argumento,
                                        int fatal, QD_THREAD **handle, CRIA_THREAD_MODULO_FN cria,
                                        FALHA_THREAD_MODULO_FN falha) {
  QD_THREAD *thread = nullptr;
  const QD_STATUS st = cria != nullptr ? cria(&thread, corpo, argumento, nullptr)
                                       : QD_ThreadCreate(&thread, corpo, argumento, nullptr);
  if (st != 0) {
    if (falha != nullptr) falha(nome, st, fatal);
    return st;
  }
  if (handle != nullptr) *handle = thread;
  else QD_ThreadDetach(&thread);
  return 0;
}

extern "C" void LoopPrincipalModulo(int32_t esperaMs, QD_MUTEX *mutex, PASSO_MODULO_FN passo,
                                    void *argumento) {
  while (!ParadaSolicitada()) {
    EsperaOuParada(esperaMs);
    if (ParadaSolicitada()) break;
    if (mutex == nullptr) {
      passo(argumento);
      continue;
    }
    // Scoped to one pass, so the mutex is free again during the next wait.
    TravaMutexModulo trava(mutex);
    passo(argumento);
  }
}
