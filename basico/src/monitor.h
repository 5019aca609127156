/* monitor: two background services a module may use, each started on first use and shared by
 * the whole process.
 *
 * 1. The monitor thread runs timed jobs from its scheduler (bm_scheduler.h): the daily day
 *    change "Virada", the idle-company release "FreeIdleEmpresas" every 60,000 ms, and keyed
 *    one-shot timers named "T-" and five fixed-width key parts (8, 8, 6, K and 4 characters).
 * 2. The work-queue thread hands queued 30-byte items to a registered function.
 *
 * Job, timer and item functions run one at a time on their service's thread and take the
 * module's own locks themselves. Start and stop are safe from any thread. */
#ifndef BASICO_MONITOR_H
#define BASICO_MONITOR_H

#include <stddef.h>
#include <stdint.h>

#include "bm_radix.h"
#include "qd_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONITOR_TAM_AREA 65536          /* work area of each service thread */
#define MONITOR_PARTE_MIN 8             /* limits of the timer key's fourth part */
#define MONITOR_PARTE_MAX 32
#define MONITOR_TAM_CHAVE (2 + 8 + 8 + 6 + MONITOR_PARTE_MAX + 4 + 1)
#define MONITOR_TAM_ITEM 30             /* work-queue item */
#define MONITOR_ITENS_FILA 100
#define MONITOR_PERIODO_OCIOSAS 60000   /* ms between idle-company releases */

typedef void (*MONITOR_VIRADA_FN)(void);
/* The timer function gets the timer's data and the work area. */
typedef void (*MONITOR_TEMPORIZADOR_FN)(void *dados, void *area);
typedef void (*MONITOR_ITEM_FN)(void *item, void *area);
/* The framework's company cache as the idle release reaches it: the first function gives the
 * cache (null when there is none) and keeps it from being replaced, the second ends that use. */
typedef BM_Radix_st **(*MONITOR_OBTEM_CACHE_FN)(void);
typedef void (*MONITOR_LIBERA_CACHE_FN)(BM_Radix_st **cache);

/* ---- Monitor thread ------------------------------------------------------------------------ */

/* Starts the monitor once (scheduler, then thread). 0 when running, else the failing
 * creation's status (the service stays stopped). */
QD_STATUS IniciaMonitor(void);
/* Removes every job, stops the scheduler, waits for the thread (a job already running
 * finishes first) and destroys the scheduler. The first error; 0 when it was not running. */
QD_STATUS FinalizaMonitor(void);

/* The module's version text written in the day-change audit text (a constant of the caller;
 * empty until set). */
void DefineVersaoMonitor(const char *versao);
/* Starts the monitor and (re)schedules the day change "Virada" for the next occurrence of the
 * time of day "HHMMSS". QD_EINVAL for a text that is no time of day or a null function. */
QD_STATUS IniciaViradaDia(const char *hora, MONITOR_VIRADA_FN funcao);
/* Starts the monitor and (re)schedules the idle-company release to run in 60,000 ms. */
QD_STATUS FreeIdleEmpresas(void);

/* ---- Keyed timers ----------------------------------------------------------------------------- */

/* 105 when area is above 65,536; 22 when tamParte is outside 8 to 32 or the function is null;
 * else starts the monitor and stores the three settings. */
QD_STATUS ConfiguraTemporizadores(int32_t tamParte, MONITOR_TEMPORIZADOR_FN funcao, uint32_t area);
/* The key "T-" and the five parts cut or padded on the right with the padding character to
 * 8, 8, 6, K and 4 characters (a missing part is all padding). QD_EINVAL for a null output,
 * QD_ENOBUFS when it does not fit. */
QD_STATUS MontaChaveTemporizador(char *saida, size_t tamanho, const char *p1, const char *p2,
                                 const char *p3, const char *p4, const char *p5, char preenche);
/* Schedules a timer under the key (parts padded with "_") to run after the delay in seconds;
 * the scheduler's status; QD_EINVAL before ConfiguraTemporizadores. */
QD_STATUS IniciaTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                             const char *p5, const void *dados, uint32_t tamanho,
                             int64_t segundos);
/* The first timer whose key matches the parts (a missing part matches anything): its data
 * copied into the buffer (cut at the size, the rest zero-filled); 0 found, 2 none (buffer
 * cleared). Consulta leaves the timer scheduled, Retira removes it. */
QD_STATUS ConsultaTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                               const char *p5, void *buffer, size_t tamanho);
QD_STATUS RetiraTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                             const char *p5, void *buffer, size_t tamanho);
/* 1 when a matching timer exists, else 0. */
int ExisteTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                       const char *p5);
/* The data of the first matching timer with the timers locked, or null. The caller releases it
 * promptly with LiberaTemporizador, on the same thread, calling no other timer operation first. */
void *ObtemTemporizador(const char *p1, const char *p2, const char *p3, const char *p4,
                        const char *p5);
/* Releases what ObtemTemporizador holds; QD_EINVAL for null. */
QD_STATUS LiberaTemporizador(void *dados);

/* ---- Idle-company release ----------------------------------------------------------------- */

/* Stores the two company-cache functions and reads [Geral] LiberaEmpresasOciosas of
 * "/morvo/./config/morvocfg.ini" in minutes: 0 or less switches the release off (the default),
 * otherwise the value is held within 10 to 1440. */
QD_STATUS ConfiguraCacheEmpresas(MONITOR_OBTEM_CACHE_FN obtem, MONITOR_LIBERA_CACHE_FN libera);
/* With the release on, removes from the company cache every company nobody holds that was
 * released more than that many minutes ago. 0 also when off. */
QD_STATUS LiberaEmpresasInativas(void);

/* ---- Work queue ------------------------------------------------------------------------------ */

/* 105 when area is above 65,536; 22 for a null function; else stores both and starts the
 * work-queue service (0, or the failing creation's status). */
QD_STATUS ConfiguraFilaMonitor(MONITOR_ITEM_FN funcao, uint32_t area);
/* Puts a 30-byte item in the queue without waiting: 0; QD_ENOBUFS when full; QD_EINTR when
 * the service is not running or closing; QD_EINVAL for null. */
QD_STATUS InsereFilaMonitor(const void *item);
/* Closes the queue once it has emptied, waits for the thread, destroys the queue; 0 when not
 * running. */
QD_STATUS FinalizaFilaMonitor(void);

#ifdef __cplusplus
}
#endif

#endif
