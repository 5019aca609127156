/* The growable byte buffer every message is assembled in. A zeroed WS_BUFFER is empty and
 * valid (no limit, default growth step). */
#ifndef WS_BUFFER_H
#define WS_BUFFER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WS_BUFFER_PASSO_PADRAO 2048 /* growth step of answers and XML/JSON texts */

typedef struct WS_BUFFER {
  char *dados;      /* the bytes; null until the first growth */
  size_t alocado;   /* allocated size */
  size_t tamanho;   /* bytes in use */
  size_t limite;    /* most bytes it may hold (0 = no limit) */
  size_t passo;     /* least growth (0 = WS_BUFFER_PASSO_PADRAO) */
  int erro;         /* a growth failed: later appends do nothing */
} WS_BUFFER;

/* Empty buffer with the given limit and step. */
void WS_BufferInicia(WS_BUFFER *buffer, size_t limite, size_t passo);
/* Room for extra more bytes beyond tamanho (the new part zero-filled): 0, 13 past the limit
 * (nothing allocated), 14 out of memory; either failure sets the error flag. */
int WS_BufferReserva(WS_BUFFER *buffer, size_t extra);
/* Appends length bytes: 0, 13, 14 (as WS_BufferReserva), or 14 when the error flag was set. */
int WS_BufferAcrescenta(WS_BUFFER *buffer, const void *dados, size_t length);
/* Drops the first n bytes (all when n >= tamanho), moving the rest to the front. */
void WS_BufferConsome(WS_BUFFER *buffer, size_t n);
/* Keeps the bytes, empties the buffer and clears the error flag. */
void WS_BufferLimpa(WS_BUFFER *buffer);
/* Wipes and frees the bytes; the buffer is empty again, limit and step kept. */
void WS_BufferLibera(WS_BUFFER *buffer);

#ifdef __cplusplus
}
#endif

#endif /* WS_BUFFER_H */
