/* modulo_safra: the process skeleton of morvosafra. Start-up prepares the tables, the log and
 * the links; the threads read PDV requests and host answers; the one-second loop turns the
 * module day at 08:00. All transaction work runs under one module mutex. */
#ifndef SAFRA_MODULO_SAFRA_H
#define SAFRA_MODULO_SAFRA_H

#include <stdint.h>

#include "qd_process.h"

namespace safra {

#define SAFRA_VERSAO "6.1.0.30"

/* The module mutex. */
extern QD_MUTEX *g_mutexModuloSafra;
/* The console-trace flag and the brand switch. */
extern int32_t g_traceConsoleSafra;
extern int g_bandeiraHabilitadaSafra;

/* Module start-up: 1 when every step succeeded, 0 after the first failing one. legado: 1 in the
 * 5.x build. */
int inicializa(int legado);

/* The day-change state: 0 undecided, 1 before the turn of the day, 2 after it. */
int EstadoDiaSafra(void);
int DiasAtivoSafra(void);
void ReiniciaDiaSafra(void);
/* One check of the day with the local time "HHMMSS": 1 when the day turned now. */
int verifica_novo_dia(const char *hora);

/* Handler of host answers (the message after its 6-byte prefix); set before RxHost starts. */
typedef void (*TRATA_MSG_HOST_FN)(char *mensagem, uint32_t tamanho);
void DefineTratadorMsgHost(TRATA_MSG_HOST_FN tratador);

/* Thread bodies. RxPdv handles the PDV requests; a reader thread of its own queues them from
 * the link meanwhile, so the sales already waiting are handled in one batch that shares one
 * commit of their log records before their host messages leave (envia_trn_safra.h). */
int32_t RxPdv(void *argumento);
int32_t RxHost(void *argumento);

/* One tick of the main loop (under the module mutex): the commit of what the PDV batch left
 * waiting (ConcluiLoteEnvioSafra), the time-out scan, then the day check. */
void TickModuloSafra(void);

/* Starts a thread of the module (detached): 1 when it runs. A failure prints "ERRO no
 * QD_ThreadInit" on the console with the console trace on, writes "ERRO no QD_ThreadInit
 * (<nome>)" to the operator and, for a thread the module needs (obrigatoria), ends the process
 * with exit code 1. */
int IniciaThreadSafra(QD_THREAD_FUNC corpo, const char *nome, int obrigatoria);
/* The main loop: a tick each second under the module mutex until a stop is asked for; returns
 * without the mutex. */
void LoopPrincipalSafra(void);

}  // namespace safra

#endif
