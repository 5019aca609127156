/* x25unidade: the units a stand-in X.25 library and the fake X.25 host exchange over one
 * loopback TCP connection per call ([16-bit big-endian length][kind][body], see x25abi.h). */
#ifndef X25UNIDADE_H
#define X25UNIDADE_H

#include <stddef.h>
#include <stdint.h>

#include "x25abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct X25Unidade {
  char tipo;
  size_t tamanho; /* body bytes */
  uint8_t corpo[X25_MAX_UNIDADE];
} X25Unidade;

/* Connects to the fake host named by MORVO_X25_FAKE ("host:port"). 0 with *fd, ENOENT when the
 * variable is not set, EINVAL when it does not parse, else the errno of the connect. */
int X25UnidConecta(int *fd);
/* Writes one unit. 0, EMSGSIZE for a body too large, else the errno of the write. */
int X25UnidEnvia(int fd, char tipo, const uint8_t *corpo, size_t tamanho);
/* Waits at most `ms` (-1: no limit) for a unit to start, then reads it whole. 0 with the unit,
 * EAGAIN when none started in time, ECONNRESET when the peer closed, EPROTO for a bad length,
 * else the errno of the read. */
int X25UnidRecebe(int fd, int ms, X25Unidade *unidade);

/* Call unit body: four fields, each [16-bit length][bytes]. */
typedef struct X25Campo {
  const uint8_t *bytes;
  size_t tamanho;
} X25Campo;
/* Builds the body into `corpo` (room `cap`); the length, or 0 when it does not fit. */
size_t X25UnidMontaChamada(uint8_t *corpo, size_t cap, const X25Campo campos[4]);
/* Splits a call body into its four fields (pointing into `corpo`). 0 or EPROTO. */
int X25UnidLeChamada(const uint8_t *corpo, size_t tamanho, X25Campo campos[4]);

#ifdef __cplusplus
}
#endif

#endif
