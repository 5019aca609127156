/* The connection pool: connections kept open after a request so the next request to the same
 * place skips the connect and the TLS handshake. A manager thread closes the ones left idle
 * longer than the pool's lifetime. A connection is only handed out for the place (scheme, host,
 * port and proxy) it was opened to. */
#ifndef WS_POOL_H
#define WS_POOL_H

#include "ws_conexao.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WS_POOL WS_POOL;

/* A pool of MaxCnxs connections idle at most TempoDeVida seconds, with its manager thread
 * started: 1 and *pool, or 0 (traced). */
int WS_PoolCria(WS_POOL **pool, int MaxCnxs, int TempoDeVida);
/* Stops the manager, closes every connection the pool holds and frees it. No request may be
 * using the pool any more. */
void WS_PoolDestroi(WS_POOL *pool);

/* Takes an idle connection to `destino` used less than TempoDeVida seconds ago and still open
 * (one the server closed meanwhile is closed and forgotten, and the next is looked at): 1 with
 * its socket and TLS session (now in use), or 0. */
int WS_PoolObtem(WS_POOL *pool, const char *destino, int *socket, WS_SESSAO_TLS **tls);
/* Gives a connection back (idle from now): 1, or 0 when the pool has no room (the caller
 * closes it). */
int WS_PoolDevolve(WS_POOL *pool, const char *destino, int socket, WS_SESSAO_TLS *tls);
/* Forgets the connection on this socket before the caller closes it. */
void WS_PoolRemove(WS_POOL *pool, int socket);

#ifdef __cplusplus
}
#endif

#endif /* WS_POOL_H */
