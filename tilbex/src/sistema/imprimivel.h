/* imprimivel: bytes of a message or a code made fit for a console line, an operator message or
 * an event record: every byte outside 32..126 becomes '?'. */
#ifndef TILBEX_IMPRIMIVEL_H
#define TILBEX_IMPRIMIVEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `tamanho` bytes from `origem` to `destino`, each byte outside 32..126 replaced by '?'.
 * Adds no terminator. Nothing for a null pointer. */
void CopiaImprimivel(void *destino, const void *origem, size_t tamanho);

#ifdef __cplusplus
}
#endif

#endif /* TILBEX_IMPRIMIVEL_H */
