// processo_redecard: the process state (see the header).
#include "processo_redecard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "parada.h"
#include "qd_relogio.h"
#include "trace_redecard.h"
#include "tracebasico.h"

namespace redecard {

namespace {

ProcessoRedecard *g_processo;

// "MM/DD/YY" of today.
void DataHoje(char saida[9]) {
  // QD_RelogioLocal fills the local time, and the format gives exactly eight characters, month
  // first, so the copy of 8 bytes plus the NUL fills the 9-byte date fields of the process state.
  struct tm agora;
  QD_RelogioLocal(&agora);
  char texto[16];
  strftime(texto, sizeof texto, "%m/%d/%y", &agora);
  memcpy(saida, texto, 8);
  saida[8] = '\0';
}

}  // namespace

// Returns the plain pointer without taking the mutex, so DefineProcessoRedecard has to run before
// other threads use it.
ProcessoRedecard *ProcessoAtualRedecard() { return g_processo; }
void DefineProcessoRedecard(ProcessoRedecard *processo) { g_processo = processo; }

void AtualizaDataModuloProcesso(ProcessoRedecard *processo) { DataHoje(processo->dataModulo); }
void AtualizaDataVistaProcesso(ProcessoRedecard *processo) { DataHoje(processo->dataVista); }

QD_STATUS erro_cria_thread(const char *nome, QD_STATUS status, int fatal) {
  char texto[80];
  snprintf(texto, sizeof texto, "ERRO na criacao da thread \"%s\": %s", nome,
           QD_ErrorName(status));
  printf("%s\n", texto);
  fflush(stdout);
  // The message goes to the console and the trace before the fatal exit, which does not return to
  // the caller.
  TraceEscreveMensagem("", "erro_cria_thread", FONTE_REDECARD, __LINE__, texto);
  if (fatal) exit(1);
  return status;
}

int DeveTerminar() { return ParadaSolicitada(); }

}  // namespace redecard
