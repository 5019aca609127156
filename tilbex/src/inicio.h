/* inicio: the manager's start-up and stop. The start reads the configuration and the tables,
 * creates the shared locks, starts the link thread of every configured network, the service
 * threads and the housekeeping thread, and enters the main loop of the chosen PDV link (TCP
 * event mode, thread per connection, or the request-file exchange).
 *
 * Stopping: SIGTERM, SIGINT and SIGHUP only post an event; the stop thread, started with the
 * locks, waits for it and runs FinalizaTilbex once: "Finalizando Gerenciador dos PDV's" on the
 * console, every PDV connection of a used slot closed through the connection registry, the
 * listeners closed, the audit trail closed under its mutex (every record is on disk when its
 * write returns), exit status 0. Every start-up failure ends the process with status 1. */
#ifndef TILBEX_INICIO_H
#define TILBEX_INICIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INICIO_PILHA_THREAD 18432
#define INICIO_INTERVALO_MANUTENCAO_S 30   /* housekeeping: statistics and dual currency */
#define INICIO_ESPERA_ESCUTA_MS 2000       /* the stop waits this long for the listeners */
#define INICIO_CODIGO_SAIDA_FALHA 1

/* Runs the start-up with the program's arguments: returns only when the start failed, with the
 * exit status (1); on success the main loop never returns (the stop ends the process). */
int ExecutaTilbex(int argc, char **argv);

/* Starts the link thread of a network and, when it has a re-entry entry, its re-entry link
 * thread. A start record that cannot be allocated or a thread that cannot be created ends the
 * process with status 1 after its message. */
void IniciaLinkRede(int32_t rede);

/* The stop routine (see above); runs once, whatever the number of calls. Never returns. */
void FinalizaTilbex(void) __attribute__((noreturn));

/* Asks for the stop from any thread or a signal handler: posts the stop event. */
void SolicitaFimTilbex(void);

/* One pass of the housekeeping thread (statistics of the event server, dual-currency pairs). */
void ManutencaoPeriodica(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_INICIO_H */
