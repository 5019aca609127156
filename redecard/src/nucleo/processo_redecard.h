// processo_redecard: the running module's process-wide state, its transaction mutex and the
// stop flag. The process frame (morvo_shop) makes the state; every unit below reaches it here.
//
// All transaction work runs under the one transaction mutex of the process (re-entrant for its
// holder); the stop flag is the only value shared without it.
#pragma once

#include <stdint.h>

#include "layout_redecard.h"
#include "qd_process.h"

namespace redecard {

// The running module's process-wide state, made once by the entry point.
struct ProcessoRedecard {
  ContextoRedecard *ctx;
  QD_MUTEX mutex;                // the transaction mutex
  int legado;                    // 1 in the 5.x build
  int32_t trace;                 // the console-trace flag of the identity record
  char dataVista[8 + 1];         // "MM/DD/YY" of the last day seen by the day-change check
  char dataModulo[8 + 1];        // the module's date text "MM/DD/YY": every PDV request and the
                                 // day change refresh it; the receipts print its year
  int estadoTransicao;           // 0 first pass, 1 waiting for the transition time, 2 done today
  uint32_t contadorReaberturas;  // company reloads granted since the last reset
  uint32_t passosMinuto;         // main-loop passes since the last minute work
  // Starts the "ApagaLogReimpressao" pass (the day change's transition calls it).
  void (*iniciaLimpeza)(ProcessoRedecard *processo);
};

// The process state (null before the entry point made it).
ProcessoRedecard *ProcessoAtualRedecard();
// Makes `processo` the process state (the entry point; tests of the handlers).
void DefineProcessoRedecard(ProcessoRedecard *processo);

// Refreshes the module's date text (with the transaction mutex held).
void AtualizaDataModuloProcesso(ProcessoRedecard *processo);
// Sets the last day seen by the day-change check to today (at the start).
void AtualizaDataVistaProcesso(ProcessoRedecard *processo);

// Takes and releases the transaction mutex of the process state.
class TravaTransacao {
 public:
  explicit TravaTransacao(ProcessoRedecard *p) : p_(p) { QD_MutexObjLock(&p_->mutex); }
  ~TravaTransacao() { QD_MutexObjUnlock(&p_->mutex); }
  TravaTransacao(const TravaTransacao &) = delete;
  TravaTransacao &operator=(const TravaTransacao &) = delete;

 private:
  ProcessoRedecard *p_;
};

// Reports a thread that could not be created: "ERRO na criacao da thread \"<nome>\": <status
// name>" on the console and the operator channel; with `fatal` the process ends with exit code
// 1. The status.
QD_STATUS erro_cria_thread(const char *nome, QD_STATUS status, int fatal);

// 1 when a stop was asked for (a byte 3 or 4 on the process wake-up).
int DeveTerminar();

}  // namespace redecard
