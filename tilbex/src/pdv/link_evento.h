/* link_evento: the default PDV link over TCP, event mode. One listening socket on PortaTilbex;
 * a pool of receive threads watches the connections and assembles length-prefixed messages
 * (2-byte little-endian length, then the message; length 0 is a keep-alive echoed as it came);
 * a pool of worker threads hands each complete message to the dispatcher.
 *
 * Nothing polls. A receive thread sleeps on its connections and a wake-up of its own, rung when
 * a connection joins it, when a worker hands a connection back and when one is marked for
 * closing; its sleep ends by the nearest first-message or partial-message deadline of its
 * connections. A ready connection is read in the same wake-up until its message is complete or
 * nothing more is waiting; the keep-alives ahead of the message are answered there and then
 * (one behind a queued message waits for it, so the answers keep their order). A connection
 * the wait sees reset or failed is closed at once. Each queued message wakes one worker.
 *
 * One event-server semaphore guards the receive-thread records, the items' state changes, the
 * work queue and the counters; it is never held while the dispatcher, the slot table or the
 * registry's sends run. */
#ifndef TILBEX_LINK_EVENTO_H
#define TILBEX_LINK_EVENTO_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A calendar clock: the time now in seconds since the epoch. */
typedef time_t (*TLX_RELOGIO_FN)(void);

/* The server's sizes, limits and clock. */
typedef struct ParametrosServidorEventos {
  int threads_recepcao;          /* receive threads, 50 */
  int threads_trabalho;          /* worker threads, 200 */
  int sockets_por_passo;         /* ready sockets a receive thread serves a wake-up, 64 (at
                                    most 64) */
  int limite_parcial_s;          /* a started message must be complete within this, 15 s (0 none) */
  int limite_primeira_msg_s;     /* TempoMaximoEsperaPrimeiraMensagem; 0 none */
  int intervalo_estatistica_s;   /* GravaEstatisticaConexoes writes at most once in this, 300 s */
  TLX_RELOGIO_FN relogio;        /* calendar seconds; null: the process clock */
} ParametrosServidorEventos;

/* The defaults above, with the first-message limit of the settings. */
void ParametrosPadraoServidorEventos(ParametrosServidorEventos *parametros);

/* Creates the semaphore and starts the receive threads, then the worker threads (null: the
 * defaults): 0; 1 after an operator message ("Erro criando semaf. malloc rc = %i",
 * "Erro thread TrataRecepcaoMensagem", "Erro thread TrataMensagemRecebida") when the semaphore
 * or a thread cannot be created (what was started is stopped again), or when a server runs. */
int IniciaServidorEventos(const ParametrosServidorEventos *parametros);
/* Stops the server's threads, closes its connections and frees its records (the process never
 * does this; tests do). */
void FinalizaServidorEventos(void);

/* The accept loop on PortaTilbex, with its start-up messages: never returns. A listening socket
 * that cannot be created ends the process with exit code 1. */
void AceitaPdvEvento(void);
/* The accept loop on a listening socket already created for `porta`, with SaidaRespostaTcp
 * installed as the way out of the TCP replies: accepts until *parar (checked at least every
 * 100 ms; null never stops) is nonzero, then returns the listening socket in use (recreated
 * after accept failures). */
int AtendeEscutaEvento(int escuta, uint16_t porta, const volatile int *parar);

/* A new connection (already in the connection registry): console line, IP admission and
 * RegistraConexaoEvento. 0 admitted; nonzero refused (the caller closes it). */
int AceitaConexaoEvento(int socket, uint32_t ip, const char *ip_texto, uint16_t sequencia);

/* Gives the connection to the receive thread with the fewest connections: 0, or 1 when no item
 * could be had. */
int RegistraConexaoEvento(int socket, int reservado, const char *empresa, const char *terminal,
                          uint32_t ip, uint16_t sequencia, int limite_primeira_msg);

/* "Close the connection" of the event server: flags the connection with that socket and
 * sequence and wakes its receive thread, which closes it (at once, or when a worker hands it
 * back), and stops its sends at once. */
void MarcaFechamentoConexao(int socket, uint16_t sequencia);

/* The server's counters as "%d/%d|" (queue count, high-water mark), then per receive thread, in
 * list order, "%d:%d;%d;%d|" (position, items, free items, connections), stopping before the
 * text would exceed 4,096 characters: its length (0 when no server runs). */
int MontaEstatisticaConexoes(char *saida, size_t tamanho);
/* Writes the counters as audit event 84, at most once per interval: 1 when written, 0 when no
 * server runs or the interval has not passed since the last record. */
int GravaEstatisticaConexoes(void);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_LINK_EVENTO_H */
