/* espera_eventos: one thread's wait on many sockets at once, with a wake-up that other threads
 * ring. The thread sleeps until a socket it watches has something to read or has failed, until
 * another thread rings, or until its own time-out: it is woken, never left polling.
 *
 * A socket is reported when something new happens on it (new bytes, the peer's end, a reset):
 * the watcher reads it until nothing is left, or comes back to it on its own when it stops
 * earlier, since bytes that were already waiting are not reported again. A read of a stream
 * socket that took less than it asked for has left nothing, unless the peer's end was
 * reported: that end is not reported again, so the watcher reads on until it sees it. Each
 * socket carries a pointer of the caller's, given back with its report.
 *
 * Only the watching thread adds and removes its sockets; any thread may ring. */
#ifndef TILBEX_ESPERA_EVENTOS_H
#define TILBEX_ESPERA_EVENTOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EsperaEventos EsperaEventos;

/* What a report says of its socket (either or both). */
#define ESPERA_LEGIVEL 1u /* bytes, or the peer's orderly end, can be read */
#define ESPERA_FALHA 2u   /* the connection was reset or failed, or both directions are shut */
#define ESPERA_FIM 4u     /* the peer's end came, orderly or by a reset */

typedef struct EventoEspera {
  void *dado;       /* the pointer given with the socket */
  uint32_t sinais;  /* ESPERA_* */
} EventoEspera;

/* A wait with no sockets: 0 with *espera, or the error number. */
int CriaEsperaEventos(EsperaEventos **espera);
/* Frees the wait (its sockets are not closed); null is ignored. */
void DestroiEsperaEventos(EsperaEventos *espera);

/* Watches the socket, reported with `dado`: 0 or the error number. Bytes already waiting on it
 * are reported by the next wait. */
int IncluiSocketEspera(EsperaEventos *espera, int socket, void *dado);
/* Stops watching the socket (before it is closed): 0 or the error number. */
int RetiraSocketEspera(EsperaEventos *espera, int socket);

/* Rings the wake-up: the current or next AguardaEspera returns with *acordada set. Rings that
 * come before the wait sees them count as one. 0 or the error number. */
int AcordaEspera(EsperaEventos *espera);

/* Waits up to `tempo_ms` (negative: without limit) for reports or the wake-up: the number of
 * reports written to `eventos` (at most `maximo`, and never more than 128; more are kept for the
 * next wait), 0 when the time passed, a signal came or only the wake-up came, -1 when the wait
 * failed. *acordada is 1 when the
 * wake-up rang (it is then silent again until the next ring), else 0. */
int AguardaEspera(EsperaEventos *espera, EventoEspera *eventos, int maximo, int tempo_ms,
                  int *acordada);

/* Whether the socket holds something to read (bytes, the peer's end, an error) at this moment,
 * without taking it or waiting: 1 or 0 (1 also when the look itself fails). For a socket whose
 * reports its watcher skipped for a while, to know whether a read is owed. */
int SocketTemLeitura(int socket);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_ESPERA_EVENTOS_H */
