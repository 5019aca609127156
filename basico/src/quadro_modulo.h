/* quadro_modulo: the process frame an authorizer module is built on: the start of one of its
 * threads (kept for a later stop or detached, a failure handed to the module's own report),
 * the once-a-second main loop that runs the module's step under its transaction mutex until a
 * stop is asked for, and the scoped hold of that mutex.
 *
 * The module keeps what is its own: its thread table and the order of its start-up, the work
 * of one step, its failure texts and what it closes after the loop. */
#ifndef BASICO_QUADRO_MODULO_H
#define BASICO_QUADRO_MODULO_H

#include <stdint.h>

#include "qd_process.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the frame creates a thread: QD_ThreadCreate in the program, a stand-in in tests. */
typedef QD_STATUS (*CRIA_THREAD_MODULO_FN)(QD_THREAD **thread, QD_THREAD_FUNC corpo,
                                           void *argumento, void *atributos);
/* The module's report of a thread that could not be created: its name, the runtime status and
 * whether the module cannot go on without it (the report ends the process then). */
typedef void (*FALHA_THREAD_MODULO_FN)(const char *nome, QD_STATUS status, int fatal);

/* Starts `corpo` with `argumento` through `cria` (null: QD_ThreadCreate). With `handle` the
 * thread is kept there for a later stop, else it is detached. A failure goes to `falha` (when
 * not null) with the name and the fatal flag. The creation status. */
QD_STATUS IniciaThreadModulo(const char *nome, QD_THREAD_FUNC corpo, void *argumento, int fatal,
                             QD_THREAD **handle, CRIA_THREAD_MODULO_FN cria,
                             FALHA_THREAD_MODULO_FN falha);

/* One step of the main loop's work. */
typedef void (*PASSO_MODULO_FN)(void *argumento);

/* The main loop: until a stop is asked for (parada.h), waits at most `esperaMs` on the process
 * wake-up and, unless that wait brought the stop, runs `passo` with the transaction mutex held
 * (a null `mutex`: the step takes it itself). Returns without the mutex, once the stop is seen:
 * the module then stops its threads and closes its files under the mutex. */
void LoopPrincipalModulo(int32_t esperaMs, QD_MUTEX *mutex, PASSO_MODULO_FN passo,
                         void *argumento);

#ifdef __cplusplus
}

/* Holds the transaction mutex for a scope. */
class TravaMutexModulo {
 public:
  explicit TravaMutexModulo(QD_MUTEX *mutex) : mutex_(mutex) { QD_MutexObjLock(mutex_); }
  ~TravaMutexModulo() { QD_MutexObjUnlock(mutex_); }
  TravaMutexModulo(const TravaMutexModulo &) = delete;
  TravaMutexModulo &operator=(const TravaMutexModulo &) = delete;

 private:
  QD_MUTEX *mutex_;
};
#endif

#endif
