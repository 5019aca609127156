// morvo_shop: the process frame of a Redecard authorizer program. The program's main hands its
// layout and build here; the frame starts the framework, builds the process-wide state, starts
// the threads of its table, runs the once-a-second main loop and stops in order.
//
// The process state it makes and the transaction mutex are in processo_redecard.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "processo_redecard.h"
#include "qd_process.h"

namespace redecard {

// ---- Threads as data -----------------------------------------------------------------------------

// When a thread starts: the steps of the start-up (inicializa) and of the entry point.
enum EtapaThread : int {
  ETAPA_APOS_ARQ_CONTROLE = 1,  // after the control files are set up ("TabEstab")
  ETAPA_APOS_CONFIG_GERAL = 2,  // after the general configuration ("ApagaLogReimpressao")
  ETAPA_APOS_LINKS = 3,         // after the links and queues (the undo-request consumer)
  ETAPA_ENTRADA = 4,            // started by the entry point before the main loop
};

// One thread of the module: its name, body, whether a failed creation ends the process (exit
// code 1) or is only reported, its start step, and the action that stops it after the main
// loop (null: the thread is not waited for and keeps no handle).
struct LinhaThreadRedecard {
  const char *nome;
  QD_THREAD_FUNC corpo;
  int fatal;
  int etapa;
  void (*parada)(QD_THREAD **thread);
};

// The module's thread table.
const LinhaThreadRedecard *TabelaThreadsRedecard(uint32_t *quantidade);

using CriaThreadFn = QD_STATUS (*)(QD_THREAD **thread, QD_THREAD_FUNC corpo, void *argumento,
                                   void *atributos);
// Starts every row of the step with `cria` (the runtime's QD_ThreadCreate in the program):
// handles are kept in `handles` (one per row) for rows with a stop action, others detached. A
// failure goes to erro_cria_thread with the row's fatal flag.
void IniciaThreadsEtapa(const LinhaThreadRedecard *linhas, uint32_t quantidade, int etapa,
                        QD_THREAD **handles, CriaThreadFn cria);
// Runs the stop action of every row that has one, in table order.
void ParaThreadsRedecard(const LinhaThreadRedecard *linhas, uint32_t quantidade,
                         QD_THREAD **handles);


// ---- Start-up, main loop, stop ---------------------------------------------------------------------

// Creates the transaction mutex with `inicia` (QD_MutexObjInit in the program; flags 0:
// re-entrant); a failure ends the process with exit code 9 ("ERRO: Criacao do Semaforo").
void CriaMutexTransacao(ProcessoRedecard *processo,
                        QD_STATUS (*inicia)(QD_MUTEX *mutex, uint32_t flags));

// Waits at most ms on the process wake-up: 1 for a stop command, else the byte minus 3 (which
// callers ignore).
int EsperaComando(int32_t ms);

// One pass of the main loop's work under the transaction mutex: the day change and, on every
// 61st pass, the minute work (flags re-read from config/morvocfg.ini [Redecard], the reopen
// counter reset once it reached 10, the cash-back time-outs).
void PassoLoopRedecard(ProcessoRedecard *processo);
// The main loop: waits a second (or until a command), then a pass, until a stop is asked for.
void LoopPrincipalRedecard(ProcessoRedecard *processo);

// The entry point of a Redecard program: 0 after an orderly stop. "-v" or "--version" prints
// the identity and ends with 0 before anything else.
int ExecutaModuloRedecard(int argc, char **argv, const LayoutRedecard *layout, int legado,
                          const char *nomeBuild);

}  // namespace redecard
