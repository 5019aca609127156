/* descritores: the process's file descriptors as a resource the PDV listeners must not run out
 * of.
 *
 * At start the soft limit on open files goes up to the hard one (PLAT_ElevaLimiteDescritores,
 * plat_limits.h). A few descriptors are held
 * back (opens of /dev/null): when an accept fails because the process, or the system, has no
 * descriptor left, the connection stays in the listener's backlog and the PDV would wait there
 * for nothing while every later PDV queued behind it. One reserve is then given up for the
 * moment it takes to accept that connection and close it at once, and to report the refusal
 * (an operator message needs a descriptor of its own), and taken again; the listener stays
 * open. Another thread may take the freed place meanwhile and keep it: the other reserves
 * still serve, and the lost one is taken back at a later refusal. */
#ifndef TILBEX_DESCRITORES_H
#define TILBEX_DESCRITORES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptors held back. */
#define TLX_RESERVAS_DESCRITOR 4

/* Takes every reserve descriptor not held already: 0 when at least one is held, or the errno
 * of the open. */
int TomaDescritorReserva(void);

/* Called by RecusaConexaoSemDescritor once the refused connection is closed and before the
 * reserve is taken again, so that a descriptor is free for the report's writes. `ip_texto` is
 * the peer's address as "%d.%d.%d.%d". */
typedef void (*TLX_RELATO_RECUSA_FN)(void *contexto, const char *ip_texto);

/* After an accept on the listening socket `escuta` failed with EMFILE or ENFILE: takes the
 * reserves lost earlier back where it can, then gives one up, accepts the waiting connection and
 * closes it at once (the peer gets a reset), calls `relato` (may be null) and takes the reserves
 * back. A place taken by another thread before the accept makes it give up the next reserve. 0
 * when a connection was refused so; EAGAIN when none is waiting (nothing is done); otherwise the
 * errno that kept the connection from being taken (EMFILE when not one reserve could be had),
 * with the connection left waiting. Listeners of several threads may call it; one call runs at
 * a time. */
int RecusaConexaoSemDescritor(int escuta, TLX_RELATO_RECUSA_FN relato, void *contexto);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_DESCRITORES_H */
